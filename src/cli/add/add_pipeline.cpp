// The Add pipeline: workers prepare files in order ahead of the writer within a memory budget.
#include "cli/add/add_pipeline.h"

#include <algorithm>
#include <new>

namespace ixo {
namespace {

// Reads the collected file once through `opener`, at most `size` bytes (its size when
// collected), and does what Add does with what it read; `changed` tells whether the
// file's size or modification time (`modified_ns` when collected) differed. Not ready
// when the file could not be read whole or memory ran out: the writer's streaming path
// then meets the same failure. `bytes` holds the file while it is prepared. Thread-safe
// with an opener, an engine, a scratch and a buffer of the calling thread.
PreparedFile prepare_file(SourceOpener& opener, Compressor& engine, PrepareScratch& scratch,
                          std::vector<uint8_t>& bytes, const SourceLocation& source, int32_t size, int64_t modified_ns,
                          const std::string& dos_source_name, bool no_multimedia) {
  if (size <= 0) return PreparedFile{};
  try {
    bool changed = false;
    int error = 0;
    const bool read = opener.read_once(source, size, modified_ns, bytes, changed, error);
    PreparedFile prepared;
    if (read && !bytes.empty()) {
      prepared = prepare_bytes(bytes, dos_source_name, no_multimedia, scratch, 0, {}, &engine);
      // What waits for the writer is only what it writes: the file itself for an entry
      // stored raw, else the stream, which the scratch made at its exact length.
      if (prepared.raw) prepared.source.assign(bytes.begin(), bytes.end());
    }
    PrepareScratch::keep_small(bytes);
    if (!read) return PreparedFile{};
    prepared.ready = true;
    prepared.changed = changed;
    return prepared;
  } catch (const std::bad_alloc&) {
    scratch = PrepareScratch();
    std::vector<uint8_t>().swap(bytes);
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
    for (const FileTableEntry* file : held_back_) {
      if (file->size >= LARGE_FILE && !streamed(file->size)) large_files_.emplace(file->size, -static_cast<int64_t>(files_.size()));
      files_.push_back(file);
    }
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

bool AddPipeline::streamed(int32_t size) const { return size > 0 && estimate(size) > budget_ / STREAMED_SHARE; }

std::size_t AddPipeline::largest_waiting() {
  const auto index_of = [](const std::pair<int32_t, int64_t>& large) { return static_cast<std::size_t>(-large.second); };
  while (!large_files_.empty() && state_[index_of(large_files_.top())] != FileState::waiting) large_files_.pop();
  return large_files_.empty() ? files_.size() : index_of(large_files_.top());
}

void AddPipeline::reserve(std::size_t index, int64_t need) {
  held_ += need;
  reserved_[index] = need;
  state_[index] = FileState::in_work;
}

AddPipeline::Pick AddPipeline::pick(std::vector<std::size_t>* batch) {
  if (stopping_) return Pick::leave;
  // Past the files taken out of order, and past those left to the writer: an empty file at
  // once, a streamed one once the writer has taken it, so that what follows it is read
  // while it is written.
  for (;; ++next_) {
    if (next_ >= files_.size()) return collected_ ? Pick::leave : Pick::none;
    const int32_t size = files_[next_]->size;
    if (state_[next_] == FileState::waiting) {
      if (size > 0 && !streamed(size)) break;
      state_[next_] = FileState::stream;
      if (writer_waiting_) result_ready_.notify_one();
    }
    if (streamed(size) && writer_next_ <= next_) return Pick::none;
  }
  // The largest file waiting is started before its turn while it fits in a share of the
  // room: the writer would otherwise wait for it alone at its turn, with the budget full.
  if (const std::size_t large = largest_waiting(); large < files_.size()) {
    const int64_t need = estimate(files_[large]->size);
    if (held_ + need <= room() / OUT_OF_ORDER_SHARE) {
      if (batch) {
        reserve(large, need);
        batch->assign(1, large);
      }
      return Pick::batch;
    }
  }
  if (held_ + estimate(files_[next_]->size) > room()) return Pick::none;
  if (!batch) return Pick::batch;
  // Small files are taken in a run of consecutive ones, so that the lock and the writer's
  // wake-up are paid once per batch rather than once per file.
  batch->clear();
  int64_t batch_bytes = 0;
  std::size_t index = next_;
  for (; index < files_.size() && batch->size() < BATCH_FILES && batch_bytes < BATCH_BYTES; ++index) {
    if (state_[index] != FileState::waiting) continue;
    const int32_t size = files_[index]->size;
    const int64_t need = estimate(size);
    // A file left to the writer ends a batch; a file of a batch's size or more is
    // prepared on its own, so that the files after it do not hold their reservations
    // while it is compressed.
    if (size <= 0 || streamed(size) || held_ + need > room()) break;
    if (need >= BATCH_BYTES && !batch->empty()) break;
    reserve(index, need);
    batch->push_back(index);
    batch_bytes += need;
  }
  next_ = index;
  return Pick::batch;
}

void AddPipeline::work() {
  // The worker's own copy of the records, extended between batches: its opener reads it
  // while collection adds to the pipeline's.
  std::vector<SourceDirectory> directories;
  SourceOpener opener(directories);
  std::vector<std::size_t> batch_indices;
  std::vector<const FileTableEntry*> batch_files;
  // The worker's compressor tables, filters and buffers, kept from file to file.
  Compressor engine;
  PrepareScratch scratch;
  std::vector<uint8_t> bytes;  // the file being prepared
  std::vector<std::unique_ptr<PreparedFile>> batch;
  std::vector<std::unique_ptr<PreparedFile>> to_free;  // the writer's finished files
  std::unique_lock lock(mutex_);
  for (;;) {
    Pick picked = pick(&batch_indices);
    while (picked == Pick::none) {
      ++budget_waiters_;
      work_ready_.wait(lock);
      --budget_waiters_;
      picked = pick(&batch_indices);
    }
    if (picked == Pick::leave) return;
    // Pass the wake-up on while the budget has room for the next file too.
    if (budget_waiters_ > 0 && pick(nullptr) != Pick::none) work_ready_.notify_one();
    directories.insert(directories.end(), directories_.begin() + static_cast<std::ptrdiff_t>(directories.size()),
                       directories_.end());
    batch_files.clear();
    for (const std::size_t index : batch_indices) batch_files.push_back(files_[index]);
    to_free.swap(finished_);
    finished_bytes_ = 0;
    lock.unlock();
    to_free.clear();
    batch.clear();
    for (const FileTableEntry* file : batch_files) {
      batch.push_back(std::make_unique<PreparedFile>(prepare_file(opener, engine, scratch, bytes, file->source,
                                                                  file->size, file->modified_ns,
                                                                  file->source_name(), no_multimedia_)));
    }
    lock.lock();
    for (std::size_t i = 0; i < batch_indices.size(); ++i) {
      const std::size_t index = batch_indices[i];
      std::unique_ptr<PreparedFile>& prepared = batch[i];
      if (!prepared->ready) {
        held_ -= reserved_[index];
        reserved_[index] = 0;
        state_[index] = FileState::stream;
      } else {
        // From now on the file holds only its stream (and side data, or itself when
        // stored raw): the rest of its reservation goes back to the budget.
        const int64_t kept = std::min(reserved_[index], prepared->held_bytes() + PREPARED_OVERHEAD);
        held_ -= reserved_[index] - kept;
        reserved_[index] = kept;
        results_[index] = std::move(prepared);
        state_[index] = FileState::done;
      }
    }
    if (writer_waiting_) result_ready_.notify_one();
    if (budget_waiters_ > 0 && pick(nullptr) != Pick::none) work_ready_.notify_one();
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
  writer_next_ = index + 1;
  // The files after a streamed file may be read now.
  if (budget_waiters_ > 0 && streamed(files_[index]->size)) work_ready_.notify_one();
  // A waiting worker is woken once a batch fits again, or when nothing is held any more.
  if (budget_waiters_ > 0 && (held_ + BATCH_BYTES <= budget_ || held_ == 0)) work_ready_.notify_one();
  return prepared;
}

}  // namespace ixo
