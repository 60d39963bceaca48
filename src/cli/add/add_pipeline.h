// Worker threads that prepare Add's files ahead of the writer, under a memory budget.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/add_prepare.h"
#include "support/file_table.h"
#include "support/platform/source_files.h"

namespace ixo {

// Prepares files in table order on `workers` threads while collection still adds them. A
// file is taken ahead only while the bytes held by prepared, not yet released files stay
// under the budget (half of it until collection is done); a file too large for the
// budget is left to the writer's streaming path. Each worker opens files through an opener of its own, below its own copy of the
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
  // A worker takes consecutive files up to this many, or until their estimates reach BATCH_BYTES.
  static constexpr std::size_t BATCH_FILES = 32;
  static constexpr int64_t BATCH_BYTES = int64_t{256} << 10;
  // Bytes of finished files that may wait for a worker to free them; beyond, or when no
  // worker will come, the writer frees them itself.
  static constexpr int64_t FINISHED_BYTES = int64_t{1} << 20;

  void work();
  // Hands the files held back over to the workers.
  void publish(const std::vector<SourceDirectory>& directories, bool last);
  // While collection goes on, the file table still grows: files prepared ahead may then
  // hold this share of the budget only.
  static constexpr int64_t COLLECTING_SHARE = 2;
  // The bytes prepared files may hold now; the caller holds mutex_.
  int64_t room() const;
  // Bytes a file of `size` bytes holds while prepared.
  static int64_t estimate(int32_t size);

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
  std::size_t next_ = 0;             // next file a worker takes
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
