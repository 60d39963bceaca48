// The Add pipeline: workers prepare files in order ahead of the writer within a memory budget.
#include "archive/add_pipeline.h"

namespace ixo {
namespace {

// A file moves from WAITING through IN_WORK to DONE, or ends in STREAM, where it has no result and
// the caller of take gets null.
enum FileState : uint8_t { WAITING = 0, IN_WORK = 1, DONE = 2, STREAM = 3 };

}  // namespace

AddPipeline::AddPipeline(std::vector<PipelineFile> files, const std::vector<SourceDirectory>& directories,
                         bool no_multimedia, int workers, int64_t budget_bytes)
    : files_(std::move(files)),
      directories_(directories),
      no_multimedia_(no_multimedia),
      budget_(budget_bytes),
      results_(files_.size()),
      reserved_(files_.size(), 0),
      state_(files_.size(), WAITING) {
  for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

// Setting the flag under the mutex keeps a worker from missing it between its check and its wait;
// a file already being prepared is finished before join returns.
AddPipeline::~AddPipeline() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

// Source, filtered copy and stream of one file: about three times its size.
int64_t AddPipeline::estimate(std::size_t index) const { return 3 * static_cast<int64_t>(files_[index].size) + 4096; }

void AddPipeline::work() {
  SourceOpener opener(directories_);
  std::unique_lock lock(mutex_);
  for (;;) {
    // Also true at a stop, at the end of the list and for a file larger than the whole budget,
    // since waiting for room would then never end. With a budget of 10000, a 1000-byte file needs
    // 7096, so a second one waits until the first is released.
    const auto may_start = [this] {
      if (stopping_ || next_ >= files_.size()) return true;
      const int64_t need = estimate(next_);
      return need > budget_ || held_ + need <= budget_;
    };
    if (!may_start()) {
      ++budget_waiters_;
      work_ready_.wait(lock, may_start);
      --budget_waiters_;
    }
    if (stopping_ || next_ >= files_.size()) return;
    const std::size_t index = next_++;
    const int64_t need = estimate(index);
    if (files_[index].size <= 0 || need > budget_) {
      state_[index] = STREAM;
      result_ready_.notify_one();
      continue;
    }
    held_ += need;
    reserved_[index] = need;
    state_[index] = IN_WORK;
    // Pass the wake-up on while the budget has room for the next file too.
    if (budget_waiters_ > 0 && may_start()) work_ready_.notify_one();
    // Preparing runs unlocked so that workers overlap; the reservation made above already counts
    // this file's memory.
    lock.unlock();
    auto prepared = std::make_unique<PreparedFile>(
        prepare_file(opener, files_[index].source, files_[index].size, files_[index].modified_ns,
                     files_[index].dos_source_name, no_multimedia_));
    lock.lock();
    if (!prepared->ready) {
      held_ -= reserved_[index];
      reserved_[index] = 0;
      state_[index] = STREAM;
    } else {
      results_[index] = std::move(prepared);
      state_[index] = DONE;
    }
    result_ready_.notify_one();
  }
}

// Blocks until the file is DONE or STREAM. A finished result keeps its reservation until taken
// here, so files must be taken in order: waiting for a later one while earlier results fill the
// budget could block forever.
std::unique_ptr<PreparedFile> AddPipeline::take(std::size_t index) {
  std::unique_lock lock(mutex_);
  result_ready_.wait(lock, [&] { return state_[index] == DONE || state_[index] == STREAM; });
  std::unique_ptr<PreparedFile> prepared = std::move(results_[index]);
  held_ -= reserved_[index];
  reserved_[index] = 0;
  if (budget_waiters_ > 0) work_ready_.notify_one();
  return prepared;
}

}  // namespace ixo
