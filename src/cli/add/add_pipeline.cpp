// The Add pipeline: workers prepare files in order ahead of the writer within a memory budget.
#include "cli/add/add_pipeline.h"

#include <new>

namespace ixo {
namespace {

// Reads the collected file once through `opener`, at most `size` bytes (its size when
// collected), and does what Add does with what it read; `changed` tells whether the
// file's size or modification time (`modified_ns` when collected) differed. Not ready
// when the file could not be read whole or memory ran out: the writer's streaming path
// then meets the same failure. Thread-safe with an opener and an engine of the calling thread.
PreparedFile prepare_file(SourceOpener& opener, Compressor& engine, const SourceLocation& source, int32_t size,
                          int64_t modified_ns, const std::string& dos_source_name, bool no_multimedia) {
  if (size <= 0) return PreparedFile{};
  try {
    std::vector<uint8_t> bytes;
    bool changed = false;
    int error = 0;
    if (!opener.read_once(source, size, modified_ns, bytes, changed, error)) return PreparedFile{};
    PreparedFile prepared;
    if (!bytes.empty()) {
      prepared = prepare_bytes(bytes, dos_source_name, no_multimedia, 0, {}, &engine);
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

AddPipeline::AddPipeline(bool no_multimedia, int workers, int64_t budget_bytes)
    : no_multimedia_(no_multimedia), budget_(budget_bytes) {
  for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

void AddPipeline::add(const FileTableEntry& file, const std::vector<SourceDirectory>& directories) {
  held_back_bytes_ += estimate(file.size);
  held_back_.push_back(&file);
  if (held_back_.size() >= BATCH_FILES || held_back_bytes_ >= BATCH_BYTES) publish(directories, false);
}

void AddPipeline::collection_done(const std::vector<SourceDirectory>& directories) { publish(directories, true); }

void AddPipeline::publish(const std::vector<SourceDirectory>& directories, bool last) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    directories_.insert(directories_.end(), directories.begin() + static_cast<std::ptrdiff_t>(directories_.size()),
                        directories.end());
    files_.insert(files_.end(), held_back_.begin(), held_back_.end());
    results_.resize(files_.size());
    reserved_.resize(files_.size(), 0);
    state_.resize(files_.size(), FileState::waiting);
    collected_ = last;
    wake = budget_waiters_ > 0;
  }
  held_back_.clear();
  held_back_bytes_ = 0;
  // One worker is woken; it wakes the next while files and budget remain. The last
  // hand-over wakes every worker, so that those without work leave.
  if (last) {
    work_ready_.notify_all();
  } else if (wake) {
    work_ready_.notify_one();
  }
}

AddPipeline::~AddPipeline() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

int64_t AddPipeline::room() const { return collected_ ? budget_ : budget_ / COLLECTING_SHARE; }

// Source, filtered copy and stream of one file: about three times its size.
int64_t AddPipeline::estimate(int32_t size) { return 3 * static_cast<int64_t>(size) + ESTIMATE_SLACK; }

void AddPipeline::work() {
  // The worker's own copy of the records, extended between batches: its opener reads it
  // while collection adds to the pipeline's.
  std::vector<SourceDirectory> directories;
  SourceOpener opener(directories);
  std::vector<const FileTableEntry*> batch_files;
  // The worker's compressor tables, kept from file to file.
  Compressor engine;
  std::vector<std::unique_ptr<PreparedFile>> batch;
  std::vector<std::unique_ptr<PreparedFile>> to_free;  // the writer's finished files
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto may_start = [this] {
      if (stopping_) return true;
      if (next_ >= files_.size()) return collected_;
      const int64_t need = estimate(files_[next_]->size);
      return need > budget_ || held_ + need <= room();
    };
    if (!may_start()) {
      ++budget_waiters_;
      work_ready_.wait(lock, may_start);
      --budget_waiters_;
    }
    if (stopping_ || next_ >= files_.size()) return;
    // Small files are taken in a run of consecutive ones, so that the lock and the
    // writer's wake-up are paid once per batch rather than once per file.
    const std::size_t first = next_;
    int64_t batch_bytes = 0;
    while (next_ < files_.size() && next_ - first < BATCH_FILES && batch_bytes < BATCH_BYTES) {
      const std::size_t index = next_;
      const int64_t need = estimate(files_[index]->size);
      if (files_[index]->size <= 0 || need > budget_) {
        if (index != first) break;  // handed over on its own, as the first of its batch
        ++next_;
        state_[index] = FileState::stream;
        break;
      }
      if (held_ + need > room()) break;
      ++next_;
      held_ += need;
      reserved_[index] = need;
      state_[index] = FileState::in_work;
      batch_bytes += need;
    }
    const std::size_t end = next_;
    if (state_[first] == FileState::stream) {
      result_ready_.notify_one();
      continue;
    }
    // Pass the wake-up on while the budget has room for the next file too.
    if (budget_waiters_ > 0 && may_start() && next_ < files_.size()) work_ready_.notify_one();
    directories.insert(directories.end(), directories_.begin() + static_cast<std::ptrdiff_t>(directories.size()),
                       directories_.end());
    batch_files.clear();
    batch_files.assign(files_.begin() + static_cast<std::ptrdiff_t>(first), files_.begin() + static_cast<std::ptrdiff_t>(end));
    to_free.swap(finished_);
    finished_bytes_ = 0;
    lock.unlock();
    to_free.clear();
    batch.clear();
    for (const FileTableEntry* file : batch_files) {
      batch.push_back(std::make_unique<PreparedFile>(prepare_file(opener, engine, file->source, file->size,
                                                                  file->modified_ns, file->source_name(),
                                                                  no_multimedia_)));
    }
    lock.lock();
    for (std::size_t index = first; index < end; ++index) {
      std::unique_ptr<PreparedFile>& prepared = batch[index - first];
      if (!prepared->ready) {
        held_ -= reserved_[index];
        reserved_[index] = 0;
        state_[index] = FileState::stream;
      } else {
        results_[index] = std::move(prepared);
        state_[index] = FileState::done;
      }
    }
    if (writer_waiting_) result_ready_.notify_one();
  }
}

std::unique_ptr<PreparedFile> AddPipeline::take(std::size_t index, std::unique_ptr<PreparedFile> done_with) {
  std::vector<std::unique_ptr<PreparedFile>> to_free;  // freed here, after the lock is let go
  std::unique_lock lock(mutex_);
  if (done_with) {
    finished_bytes_ += done_with->held_bytes();
    finished_.push_back(std::move(done_with));
    if (finished_bytes_ > FINISHED_BYTES || (collected_ && next_ >= files_.size())) {
      to_free.swap(finished_);
      finished_bytes_ = 0;
    }
  }
  const auto ready = [&] { return state_[index] == FileState::done || state_[index] == FileState::stream; };
  if (!ready()) {
    writer_waiting_ = true;
    result_ready_.wait(lock, ready);
    writer_waiting_ = false;
  }
  std::unique_ptr<PreparedFile> prepared = std::move(results_[index]);
  held_ -= reserved_[index];
  reserved_[index] = 0;
  // A waiting worker is woken once a batch fits again, or when nothing is held any more.
  if (budget_waiters_ > 0 && (held_ + BATCH_BYTES <= budget_ || held_ == 0)) work_ready_.notify_one();
  return prepared;
}

}  // namespace ixo
