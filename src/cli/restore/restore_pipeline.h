// Look-ahead for Extract and Test: entries read on a descriptor of their own and restored in memory by worker threads, handed out in archive order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_source.h"
#include "cli/restore/restore_prepare.h"

namespace ixo {

// Bytes the look-ahead holds at most: payloads, side data, decompressed and restored bytes
// of the entries read ahead and not yet released, and a few hundred bytes per entry for
// its place in the queue; each worker holds one engine's tables besides. An entry that
// alone would need more is restored in its turn through the work files. 40 MB leaves room
// for the rest of the process within a peak of 64 MB plus 2 MB per worker.
constexpr int64_t RESTORE_MEMORY_BUDGET = int64_t{40} << 20;

enum class RestoreCommand { extract, test };

// Where an entry and its parts lie in the archive.
struct EntryLayout {
  int64_t start = 0;           // offset of the path length byte
  std::string path;            // the EntryPath, its first MAX_DIR_PATH characters
  bool path_too_long = false;  // the length byte was above MAX_DIR_PATH
  EntryRecord record;          // the entry's record
  int64_t side_offset = 0;     // offset of the side data
  bool writes_side_file = false;  // the restore copies the side data into "~~temp$$.out" (maybe none)
  int32_t side_copied = 0;     // side-data bytes it copies there
  int64_t payload_offset = 0;  // offset of the payload
  int64_t next = 0;            // offset of the next entry (at or past the end: none)
};

// What the main thread does with an entry in its turn.
enum class Disposition {
  restored,         // restored in memory: written out from the bytes held
  no_data,          // its data is passed over unread (an empty entry, Test of orig_size 0, or an entry
                    // Extract passes over)
  sequential,       // restored through the work files in its turn; the look-ahead goes on after it
  sequential_rest,  // this entry and every later one through the work files: it is cut short or has a
                    // negative size
};

// One entry as the look-ahead hands it to the main thread.
struct PreparedEntry {
  EntryLayout layout;                            // where it lies, its path and record
  Disposition disposition = Disposition::no_data;  // how the main thread goes on with it
  RestoreKind kind = RestoreKind::raw;           // how its file is restored
  std::vector<uint8_t> restored;                 // Extract: the restored file before last_byte
  ProgressLog progress;                          // decompress_file's progress reports
  RestoreResult result;                          // the verdict's figures, last_byte counted where due
  int64_t held = 0;                              // budget bytes held until release()
};

// Reads entries ahead of the main thread and restores them on `workers` threads, holding
// at most `budget` bytes of entry data. Entries come out of next() in archive order.
class RestorePipeline {
 public:
  RestorePipeline(const ArchiveSource& source, RestoreCommand command, int workers, int64_t budget);
  ~RestorePipeline();  // stops the workers (each finishes its entry) and joins them
  RestorePipeline(const RestorePipeline&) = delete;
  RestorePipeline& operator=(const RestorePipeline&) = delete;

  // False when not even one worker thread could be started: nothing is read ahead.
  bool has_workers() const { return !threads_.empty(); }

  // The next entry, waiting until it is ready; nullptr after the last one (the end of the
  // archive, or after an entry of Disposition::sequential_rest).
  std::unique_ptr<PreparedEntry> next();
  // Gives back the budget an entry from next() holds; the caller is done with its bytes.
  // The entry is freed later, by a worker where one still reads ahead.
  void release(std::unique_ptr<PreparedEntry> entry);
  // The most budget bytes held at once so far; never above the budget.
  int64_t peak_held();

 private:
  // A queue place: the entry and whether its worker is done with it.
  struct Slot {
    std::unique_ptr<PreparedEntry> entry;  // the entry being prepared
    bool ready = false;                    // its worker is done
  };

  // A queue place of the calling worker's batch and the budget it was admitted with.
  struct Admitted {
    Slot* slot;
    int64_t granted;
  };

  void work();
  // Whether a worker may take an entry now: the waiting one fits the budget, or there is
  // one left to read ahead. The caller holds mutex_.
  bool may_read_ahead() const { return waiting_ ? held_ + waiting_->held <= budget_ : !reading_done_; }
  // Takes the waiting entry, then further entries in archive order while each fits the
  // budget, up to BATCH_ENTRIES and BATCH_HELD; each gets its place in the queue. The
  // caller holds mutex_.
  void admit_batch(std::vector<Admitted>& batch);
  // Returns the budget released since the last call; the caller holds mutex_. The
  // released entries go to the workers to free, or to `to_free` once none will work again.
  void give_back(std::unique_lock<std::mutex>& lock, std::vector<std::unique_ptr<PreparedEntry>>& to_free);
  // Reads the layout of the entry at next_offset_ and decides its disposition.
  std::unique_ptr<PreparedEntry> read_entry_ahead();
  // The archive's bytes from `offset` on, up to `wanted` of them and fewer where it ends,
  // from the window of bytes read last where it holds them all.
  std::span<const uint8_t> head_bytes(int64_t offset, std::size_t wanted);
  // Restores the entry in memory with the calling worker's engine.
  void prepare(PreparedEntry& entry, Decompressor& engine) const;

  const ArchiveSource& source_;  // the archive, read by positioned reads only
  RestoreCommand command_;       // Extract or Test: which bytes of an entry are read
  int64_t budget_;               // most bytes of entry data held at once

  std::mutex mutex_;                     // guards everything below
  std::condition_variable work_ready_;   // a worker may read the next entry ahead
  std::condition_variable entry_ready_;  // the front entry may be ready for the main thread
  std::deque<Slot> queue_;                       // entries read ahead, in archive order
  std::vector<std::unique_ptr<PreparedEntry>> for_workers_to_free_;  // released, for a worker to free
  std::unique_ptr<PreparedEntry> waiting_;       // read ahead, waiting for budget to be restored
  int64_t next_offset_ = HEADER_SIZE;    // where the next entry to read ahead starts
  std::vector<uint8_t> window_;          // archive bytes read for the heads of entries
  int64_t window_start_ = 0;             // their offset
  std::size_t window_length_ = 0;        // how many were read
  bool reading_done_ = false;            // no entry is left to read ahead
  int64_t held_ = 0;                     // budget bytes held by queued and unreleased entries
  int64_t peak_held_ = 0;                // the most held_ has been
  bool stopping_ = false;                // the destructor asks the workers to end
  // Main thread only, without the lock:
  std::deque<std::unique_ptr<PreparedEntry>> taken_;  // ready entries taken from the queue, not yet handed out
  int64_t released_ = 0;                              // budget released but not yet given back
  std::vector<std::unique_ptr<PreparedEntry>> finished_;  // released entries whose budget is not yet given back
  std::vector<std::thread> threads_;     // the workers
};

}  // namespace ixo
