// The look-ahead of Extract and Test: positioned reads of entries, a budget of bytes held, workers that restore in memory.
//
// Algorithm: a worker that is free takes the lock, reads the layout of the next entry
// (path length, path, record: a few bytes by positioned reads) and decides what the main
// thread will do with it. An entry to be restored in memory first waits until the bytes
// it may need fit the budget next to those already held; budget is granted in archive
// order, so the entry the main thread waits for always has its share and the look-ahead
// cannot deadlock. The worker then reads the entry's side data and payload and restores
// it without the lock. The main thread takes entries from the front of the queue as they
// become ready and gives their bytes back with release().
#include "cli/restore/restore_pipeline.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "archive/extract_safety.h"
#include "filters/text_filter.h"

namespace ixo {
namespace {

// Budget bytes counted for an entry's place in the queue, whatever its data: the entry
// itself, its path and its progress reports.
constexpr int64_t ENTRY_OVERHEAD = 512;

// Budget the main thread gives back at once.
constexpr int64_t RELEASE_BATCH = int64_t{1} << 20;

// A worker takes consecutive entries up to this many, or until their budget reaches
// BATCH_HELD, and publishes them together: small entries cost one wake-up per batch.
constexpr std::size_t BATCH_ENTRIES = 32;
constexpr int64_t BATCH_HELD = int64_t{1} << 20;

// Archive bytes read at once for the heads of entries (path length, path, record): the
// heads of small entries that follow one another come from one read.
constexpr std::size_t HEAD_WINDOW = std::size_t{16} << 10;

}  // namespace

RestorePipeline::RestorePipeline(const ArchiveSource& source, RestoreCommand command, int workers, int64_t budget)
    : source_(source),
      command_(command),
      budget_(budget) {
  reading_done_ = next_offset_ >= source_.size();
  threads_.reserve(static_cast<std::size_t>(workers));
  try {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // The system gives no more threads: the ones started do the work.
  }
}

RestorePipeline::~RestorePipeline() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  entry_ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

std::unique_ptr<PreparedEntry> RestorePipeline::next() {
  std::vector<std::unique_ptr<PreparedEntry>> to_free;  // freed after the lock is let go
  if (taken_.empty()) {
    std::unique_lock lock(mutex_);
    // Budget the main thread kept back goes back before it waits, so the entry it waits
    // for can always be admitted.
    give_back(lock, to_free);
    entry_ready_.wait(lock, [this] {
      return (!queue_.empty() && queue_.front().ready) || (queue_.empty() && reading_done_ && !waiting_);
    });
    // Every ready entry at the front at once: one lock for many entries.
    while (!queue_.empty() && queue_.front().ready) {
      taken_.push_back(std::move(queue_.front().entry));
      queue_.pop_front();
    }
    if (taken_.empty()) return nullptr;
  }
  std::unique_ptr<PreparedEntry> entry = std::move(taken_.front());
  taken_.pop_front();
  return entry;
}

void RestorePipeline::release(std::unique_ptr<PreparedEntry> entry) {
  released_ += entry->held;
  finished_.push_back(std::move(entry));
  if (released_ < std::min(RELEASE_BATCH, budget_ / 8)) return;
  std::vector<std::unique_ptr<PreparedEntry>> to_free;  // freed after the lock is let go
  std::unique_lock lock(mutex_);
  give_back(lock, to_free);
  lock.unlock();
}

int64_t RestorePipeline::peak_held() {
  std::lock_guard lock(mutex_);
  return peak_held_;
}

void RestorePipeline::give_back(std::unique_lock<std::mutex>&, std::vector<std::unique_ptr<PreparedEntry>>& to_free) {
  if (released_ == 0) return;
  held_ -= released_;
  released_ = 0;
  // The workers free the entries the main thread is done with, so that it does not wait
  // for their allocator; once no worker will read ahead again, it frees them itself.
  if (reading_done_ && !waiting_) {
    to_free.swap(finished_);
  } else {
    for (std::unique_ptr<PreparedEntry>& done : finished_) for_workers_to_free_.push_back(std::move(done));
  }
  finished_.clear();
  if (waiting_ && may_read_ahead()) work_ready_.notify_one();
}

void RestorePipeline::work() {
  // The worker's decompressor tables, kept from entry to entry.
  Decompressor engine;
  std::vector<Admitted> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || may_read_ahead(); });
    if (stopping_) return;
    if (!for_workers_to_free_.empty()) {
      std::vector<std::unique_ptr<PreparedEntry>> to_free;
      to_free.swap(for_workers_to_free_);
      lock.unlock();
      to_free.clear();
      lock.lock();
      continue;  // others went on meanwhile: what this worker may do is asked again
    }
    admit_batch(batch);
    // One more worker may go on at once: each one wakes the next, never all of them.
    if (may_read_ahead()) work_ready_.notify_one();
    if (batch.empty()) continue;
    // The slots stay where they are while the worker prepares them: the deque moves no
    // other element when one is added or the front one taken, and the main thread takes
    // none before it is ready.
    lock.unlock();
    for (const Admitted& admitted : batch) {
      if (admitted.slot->entry->disposition == Disposition::restored) prepare(*admitted.slot->entry, engine);
    }
    lock.lock();
    // The batch is published at once: one lock and at most one wake-up for all its entries.
    for (const Admitted& admitted : batch) {
      held_ += admitted.slot->entry->held - admitted.granted;
      admitted.slot->ready = true;
    }
    if (waiting_ && may_read_ahead()) work_ready_.notify_one();
    // The main thread waits for the front entry only, or for the end.
    if (&queue_.front() == batch.front().slot || reading_done_) entry_ready_.notify_one();
  }
}

void RestorePipeline::admit_batch(std::vector<Admitted>& batch) {
  batch.clear();
  int64_t batch_held = 0;
  for (;;) {
    std::unique_ptr<PreparedEntry> entry;
    if (waiting_) {
      if (!batch.empty()) return;  // it waits for budget in turn
      entry = std::move(waiting_);
    } else {
      entry = read_entry_ahead();
      if (held_ + entry->held > budget_) {
        waiting_ = std::move(entry);
        return;
      }
    }
    Slot* const slot = &queue_.emplace_back();
    slot->entry = std::move(entry);
    held_ += slot->entry->held;
    peak_held_ = std::max(peak_held_, held_);
    batch.push_back({slot, slot->entry->held});
    batch_held += slot->entry->held;
    // An entry the main thread streams in its turn goes out without waiting for others.
    const Disposition disposition = slot->entry->disposition;
    if (reading_done_ || disposition == Disposition::sequential || disposition == Disposition::sequential_rest ||
        batch.size() >= BATCH_ENTRIES || batch_held >= BATCH_HELD) {
      return;
    }
  }
}

std::span<const uint8_t> RestorePipeline::head_bytes(int64_t offset, std::size_t wanted) {
  const int64_t end = std::min(offset + static_cast<int64_t>(wanted), source_.size());
  const bool held = offset >= window_start_ && end <= window_start_ + static_cast<int64_t>(window_length_);
  if (!held) {
    // A short read keeps what it got: the heads beyond it are cut short as the archive is.
    window_.resize(std::max(HEAD_WINDOW, wanted));
    int error = 0;
    window_start_ = offset;
    window_length_ = source_.read_at(static_cast<uint64_t>(offset), window_, error);
  }
  const auto from = static_cast<std::size_t>(offset - window_start_);
  if (from >= window_length_) return {};
  return std::span<const uint8_t>(window_).subspan(from, std::min(wanted, window_length_ - from));
}

std::unique_ptr<PreparedEntry> RestorePipeline::read_entry_ahead() {
  auto entry = std::make_unique<PreparedEntry>();
  entry->held = ENTRY_OVERHEAD;
  EntryLayout& layout = entry->layout;
  layout.start = next_offset_;
  // Whatever follows an entry of this disposition is read by the main thread itself.
  reading_done_ = true;
  entry->disposition = Disposition::sequential_rest;

  // Path length, path and record in one read of the most they can take.
  const std::span<const uint8_t> head =
      layout.start < 0 ? std::span<const uint8_t>() : head_bytes(layout.start, 1 + 255 + RECORD_SIZE);
  const std::size_t got = head.size();
  if (got < 1) return entry;
  const uint8_t length = head[0];
  if (got < 1 + std::size_t{length} + RECORD_SIZE) return entry;
  const StoredPath stored = stored_path_of(std::span<const uint8_t>(head.data() + 1, length));
  layout.path = stored.path;
  layout.path_too_long = stored.too_long;
  std::array<uint8_t, RECORD_SIZE> record;
  std::copy_n(head.begin() + 1 + length, RECORD_SIZE, record.begin());
  layout.record = decode_entry_record(record);
  const EntryRecord& r = layout.record;
  entry->kind = restore_kind(r);
  const int64_t data = layout.start + 1 + length + static_cast<int64_t>(RECORD_SIZE);
  layout.side_offset = data;
  layout.payload_offset = data;
  layout.next = data;

  const EntryData consumed = entry_data(r);
  // An entry with orig_size 0 restores nothing, except the raw payload that Extract writes.
  const bool restores_nothing = r.orig_size == 0 && (command_ == RestoreCommand::test || r.method != METHOD_RAW);
  const bool passed_over =
      command_ == RestoreCommand::extract && !is_extractable({layout.path, layout.path_too_long}, r.file_name());
  // A negative payload size stops the program at this entry.
  if (consumed.payload < 0) return entry;
  layout.writes_side_file = consumed.side > 0 && r.method == METHOD_DATA;
  layout.side_copied = layout.writes_side_file ? r.side_length : 0;
  layout.payload_offset = data + consumed.side;
  layout.next = layout.payload_offset + consumed.payload;
  reading_done_ = layout.next >= source_.size();
  next_offset_ = layout.next;
  if (restores_nothing || passed_over) {
    // Passing over only moves the position, which may go past the end.
    entry->disposition = Disposition::no_data;
    return entry;
  }
  const int64_t size = source_.size();
  if ((layout.side_copied > 0 && layout.side_offset + layout.side_copied > size) ||
      (r.comp_size > 0 && layout.payload_offset + r.comp_size > size)) {
    // Cut short: the copy meets the end of the archive and stops the program.
    reading_done_ = true;
    entry->disposition = Disposition::sequential_rest;
    return entry;
  }
  entry->disposition = Disposition::sequential;
  if (entry->kind == RestoreKind::unknown || (entry->kind != RestoreKind::raw && r.orig_size < 0)) return entry;
  // The most bytes the restore holds at once: payload and side data, the decompressed
  // bytes (at most orig_size) and the restored ones (the text decoder writes ahead).
  int64_t needed = r.comp_size;
  if (entry->kind != RestoreKind::raw) {
    needed += layout.side_copied + 2 * static_cast<int64_t>(r.orig_size) + 4 * TEXT_DECODE_BLOCK + 3;
  }
  if (ENTRY_OVERHEAD + needed > budget_) return entry;
  entry->disposition = Disposition::restored;
  entry->held = ENTRY_OVERHEAD + needed;
  return entry;
}

void RestorePipeline::prepare(PreparedEntry& entry, Decompressor& engine) const {
  const EntryLayout& layout = entry.layout;
  try {
    std::vector<uint8_t> side(static_cast<std::size_t>(layout.side_copied));
    std::vector<uint8_t> payload(static_cast<std::size_t>(layout.record.comp_size));
    if (source_.read_exact_at(layout.side_offset, side) && source_.read_exact_at(layout.payload_offset, payload)) {
      MemoryRestore restored = restore_in_memory(layout.record, side, std::move(payload), engine);
      if (restored.exact) {
        entry.progress = std::move(restored.progress);
        entry.result = restored.result;
        entry.held = ENTRY_OVERHEAD;
        if (command_ == RestoreCommand::extract) {
          entry.restored = std::move(restored.restored);
          entry.held += static_cast<int64_t>(entry.restored.capacity());
        }
        return;
      }
    }
  } catch (...) {
    // Memory ran short, or the engine stopped: the work files path meets the same in its turn.
  }
  entry.disposition = Disposition::sequential;
  entry.restored = std::vector<uint8_t>();
  entry.progress.clear();
  entry.held = ENTRY_OVERHEAD;
}

}  // namespace ixo
