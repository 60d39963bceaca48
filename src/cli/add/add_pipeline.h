// Worker threads that prepare Add's files ahead of the writer, under a memory budget.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "archive/add_prepare.h"
#include "support/file_table.h"
#include "support/platform/source_files.h"

namespace ixo {

// Prepares files on `workers` threads while collection still adds them, in table order
// except that the largest files are started before their turn, so that each is done when
// the writer gets there. A file is taken ahead only while the bytes held by files in work
// and by prepared, not yet released files stay under the budget (half of it until
// collection is done); a prepared file holds only what the writer needs of it. An empty
// file and one too large for a share of the budget are left to the writer; the files
// below LARGE_FILE after a streamed one are read once the writer has begun it, as on one
// CPU. Each worker opens files through an opener of its own, below its own copy of the
// directory records the files were given with.
class AddPipeline {
 public:
  AddPipeline(bool no_multimedia, int workers, int64_t budget_bytes);
  ~AddPipeline();
  AddPipeline(const AddPipeline&) = delete;
  AddPipeline& operator=(const AddPipeline&) = delete;

  // Appends the next file collected, in table order; it stays where it is in the table
  // until the pipeline ends. `directories` holds every directory record its location
  // names (the collection's records so far). The workers see the files a batch at a
  // time, so that a wake-up is paid once per batch.
  void add(const FileTableEntry& file, const std::vector<SourceDirectory>& directories);
  // No file follows: the files still held back are handed over, and workers that run out
  // of files leave.
  void collection_done(const std::vector<SourceDirectory>& directories);
  // Waits for file `index` (added before) and hands it over; null when the writer must
  // stream it. `done_with`, the file the writer has finished (or null), is freed by a
  // worker, so that the writer does not wait for the workers' allocator.
  std::unique_ptr<PreparedFile> take(std::size_t index, std::unique_ptr<PreparedFile> done_with = nullptr);

 private:
  // Where a file is: not taken yet, being prepared, prepared, or left to the writer.
  enum class FileState : uint8_t { waiting, in_work, done, stream };
  // Bytes added to every file's estimate: the buffers of a small file.
  static constexpr int64_t ESTIMATE_SLACK = 4096;
  // Bytes a prepared file holds besides its buffers: its record and the allocator's share.
  static constexpr int64_t PREPARED_OVERHEAD = 256;
  // A worker takes consecutive files up to this many, or until their estimates reach BATCH_BYTES.
  static constexpr std::size_t BATCH_FILES = 32;
  static constexpr int64_t BATCH_BYTES = int64_t{256} << 10;
  // Bytes of finished files that may wait for a worker to free them; beyond, or when no
  // worker will come, the writer frees them itself.
  static constexpr int64_t FINISHED_BYTES = int64_t{1} << 20;

  // What a worker does next: wait, leave, or prepare a batch.
  enum class Pick : uint8_t { none, leave, batch };
  // Files of at least this size are started before their turn, the largest first.
  static constexpr int32_t LARGE_FILE = 512 << 10;
  // A file started before its turn may bring the bytes held up to this share of the room.
  static constexpr int64_t OUT_OF_ORDER_SHARE = 2;

  void work();
  // Picks what the calling worker does next; with `batch`, marks the files it takes in
  // work and lists their indices there, else reserves nothing and only tells whether it
  // could (either way, files met on the way that are left to the writer are handed to it).
  // The caller holds mutex_.
  Pick pick(std::vector<std::size_t>* batch);
  // The largest file still waiting among those of at least LARGE_FILE bytes, or
  // files_.size(); the caller holds mutex_.
  std::size_t largest_waiting();
  // Marks file `index` in work with `need` bytes of the budget; the caller holds mutex_.
  void reserve(std::size_t index, int64_t need);
  // Hands the files held back over to the workers.
  void publish(const std::vector<SourceDirectory>& directories, bool last);
  // While collection goes on, the file table still grows: files prepared ahead may then
  // hold this share of the budget only.
  static constexpr int64_t COLLECTING_SHARE = 2;
  // The bytes prepared files may hold now; the caller holds mutex_.
  int64_t room() const;
  // Bytes a file of `size` bytes holds while prepared.
  static int64_t estimate(int32_t size);
  // A file that would hold more than this share of the budget while prepared is left to
  // the writer's streaming path, which spreads its match search over the CPUs: prepared
  // on one worker it would hold the budget, and so the other workers, for long.
  static constexpr int64_t STREAMED_SHARE = 4;
  // Whether the writer streams a non-empty file of `size` bytes.
  bool streamed(int32_t size) const;

  std::vector<const FileTableEntry*> files_;  // the files, in table order
  std::vector<SourceDirectory> directories_;  // where they were collected
  std::vector<const FileTableEntry*> held_back_;  // added, not yet seen by the workers (collection's thread only)
  int64_t held_back_bytes_ = 0;      // their estimates
  bool no_multimedia_;               // /MM
  int64_t budget_;                   // bytes that prepared files may hold at once
  std::mutex mutex_;                 // guards everything below
  std::condition_variable work_ready_;    // budget was released, or the pipeline stops
  std::condition_variable result_ready_;  // a file was prepared or left to the writer
  int budget_waiters_ = 0;                // workers waiting for budget or files
  bool writer_waiting_ = false;           // the writer waits for a file
  std::size_t next_ = 0;             // next file a worker takes in order
  // Sizes and negated indices of the large files not streamed: the largest on top, of two
  // alike the earlier; taken ones leave it as they come up.
  std::priority_queue<std::pair<int32_t, int64_t>> large_files_;
  std::size_t writer_next_ = 0;      // the file after the one the writer took last
  int64_t held_ = 0;                 // bytes reserved by files taken and not handed over
  std::vector<std::unique_ptr<PreparedFile>> results_;  // prepared files not yet handed over
  std::vector<std::unique_ptr<PreparedFile>> finished_;  // files the writer is done with
  int64_t finished_bytes_ = 0;       // what they hold
  std::vector<int64_t> reserved_;    // bytes reserved per file
  std::vector<FileState> state_;     // per file
  bool collected_ = false;           // every file has been added
  bool stopping_ = false;            // the writer is gone: workers finish and leave
  std::vector<std::thread> threads_; // the workers
};

}  // namespace ixo
