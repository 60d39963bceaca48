// The Add pipeline: workers prepare files in order ahead of the writer within a memory budget.
#include "cli/add/add_pipeline.h"

#include <new>

namespace ixo {
namespace {

// Reads the collected file once through `opener`, at most `size` bytes (its size when
// collected), and does what Add does with what it read; `changed` tells whether the
// file's size or modification time (`modified_ns` when collected) differed. Not ready
// when the file could not be read whole or memory ran out: the writer's streaming path
// then meets the same failure. Thread-safe with an opener of the calling thread.
PreparedFile prepare_file(SourceOpener& opener, const SourceLocation& source, int32_t size, int64_t modified_ns,
                          const std::string& dos_source_name, bool no_multimedia) {
  if (size <= 0) return PreparedFile{};
  try {
    std::vector<uint8_t> bytes;
    bool changed = false;
    int error = 0;
    if (!opener.read_once(source, size, modified_ns, bytes, changed, error)) return PreparedFile{};
    PreparedFile prepared;
    if (!bytes.empty()) {
      prepared = prepare_bytes(bytes, dos_source_name, no_multimedia);
      // The file itself is kept only for an entry stored raw.
      if (stored_raw(static_cast<int64_t>(prepared.stream.size()), static_cast<int64_t>(bytes.size())))
        prepared.source = std::move(bytes);
    }
    prepared.ready = true;
    prepared.changed = changed;
    return prepared;
  } catch (const std::bad_alloc&) {
    return PreparedFile{};  // the streaming path meets the shortage in its turn
  }
}


}  // namespace

AddPipeline::AddPipeline(std::vector<PipelineFile> files, const std::vector<SourceDirectory>& directories,
                         bool no_multimedia, int workers, int64_t budget_bytes)
    : files_(std::move(files)),
      directories_(directories),
      no_multimedia_(no_multimedia),
      budget_(budget_bytes),
      results_(files_.size()),
      reserved_(files_.size(), 0),
      state_(files_.size(), FileState::waiting) {
  for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

AddPipeline::~AddPipeline() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

// Source, filtered copy and stream of one file: about three times its size.
int64_t AddPipeline::estimate(std::size_t index) const {
  return 3 * static_cast<int64_t>(files_[index].size) + ESTIMATE_SLACK;
}

void AddPipeline::work() {
  SourceOpener opener(directories_);
  std::unique_lock lock(mutex_);
  for (;;) {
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
      state_[index] = FileState::stream;
      result_ready_.notify_one();
      continue;
    }
    held_ += need;
    reserved_[index] = need;
    state_[index] = FileState::in_work;
    // Pass the wake-up on while the budget has room for the next file too.
    if (budget_waiters_ > 0 && may_start()) work_ready_.notify_one();
    lock.unlock();
    auto prepared = std::make_unique<PreparedFile>(
        prepare_file(opener, files_[index].source, files_[index].size, files_[index].modified_ns,
                     files_[index].dos_source_name, no_multimedia_));
    lock.lock();
    if (!prepared->ready) {
      held_ -= reserved_[index];
      reserved_[index] = 0;
      state_[index] = FileState::stream;
    } else {
      results_[index] = std::move(prepared);
      state_[index] = FileState::done;
    }
    result_ready_.notify_one();
  }
}

std::unique_ptr<PreparedFile> AddPipeline::take(std::size_t index) {
  std::unique_lock lock(mutex_);
  result_ready_.wait(lock, [&] { return state_[index] == FileState::done || state_[index] == FileState::stream; });
  std::unique_ptr<PreparedFile> prepared = std::move(results_[index]);
  held_ -= reserved_[index];
  reserved_[index] = 0;
  if (budget_waiters_ > 0) work_ready_.notify_one();
  return prepared;
}

}  // namespace ixo
