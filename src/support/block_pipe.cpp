// BlockPipe: blocks filled by one thread and read by another, recycled through a free list.
#include "support/block_pipe.h"

#include <algorithm>
#include <cstring>

namespace ixo {

// Block indices move between a free list and a filled queue under one mutex, while the bytes are
// copied without it, since an index taken from a queue belongs to one thread until it is put back.
// The sink queues what it fills and the source returns what it has drained. Each waits on the
// shared condition variable when its queue is empty, and closing either end wakes the other.
BlockPipe::BlockPipe(int32_t block_size, int blocks) : block_size_(block_size) {
  blocks_.reserve(static_cast<std::size_t>(blocks));
  for (int i = 0; i < blocks; ++i) {
    blocks_.push_back(std::make_unique<uint8_t[]>(static_cast<std::size_t>(block_size)));
    empty_.push_back(i);
  }
}

bool BlockPipe::pass_filled_block() {
  std::unique_lock lock(mutex_);
  if (writing_ >= 0 && written_ > 0) {
    filled_.push_back({writing_, written_});
    changed_.notify_all();
  } else if (writing_ >= 0) {
    empty_.push_back(writing_);
  }
  // Given up before the wait, so a false return leaves no block that close_sink() could queue
  // twice.
  writing_ = -1;
  written_ = 0;
  changed_.wait(lock, [this] { return !empty_.empty() || source_closed_; });
  if (source_closed_) return false;
  writing_ = empty_.front();
  empty_.pop_front();
  return true;
}

bool BlockPipe::take_filled_block() {
  std::unique_lock lock(mutex_);
  // Returned before the wait: with a single block, both threads would otherwise wait for each
  // other.
  if (reading_ >= 0) {
    empty_.push_back(reading_);
    reading_ = -1;
    changed_.notify_all();
  }
  changed_.wait(lock, [this] { return !filled_.empty() || sink_closed_; });
  // Blocks queued before close_sink() are still delivered; only an empty queue ends the data.
  if (filled_.empty()) return false;
  reading_ = filled_.front().index;
  read_size_ = filled_.front().size;
  read_at_ = 0;
  filled_.pop_front();
  return true;
}

int32_t BlockPipe::Sink::write_block(const uint8_t* data, int32_t count) {
  BlockPipe& p = pipe_;
  int32_t done = 0;
  while (done < count && !p.dropping_) {
    // A full block is passed on only when more bytes come or the sink closes: with new blocks of
    // 4, writing 10 copies 4, 4 and 2 and queues two.
    if (p.writing_ < 0 || p.written_ == p.block_size_) {
      if (!p.pass_filled_block()) {
        p.dropping_ = true;
        break;
      }
    }
    const int32_t part = std::min(count - done, p.block_size_ - p.written_);
    std::memcpy(p.blocks_[static_cast<std::size_t>(p.writing_)].get() + p.written_, data + done,
                static_cast<std::size_t>(part));
    p.written_ += part;
    done += part;
  }
  return count;
}

void BlockPipe::close_sink() {
  std::lock_guard lock(mutex_);
  if (writing_ >= 0 && written_ > 0) filled_.push_back({writing_, written_});
  writing_ = -1;
  written_ = 0;
  sink_closed_ = true;
  changed_.notify_all();
}

int32_t BlockPipe::Source::read_block(uint8_t* buffer, int32_t max) {
  BlockPipe& p = pipe_;
  int32_t done = 0;
  while (done < max && !p.ended_) {
    if (p.reading_ < 0 || p.read_at_ == p.read_size_) {
      if (!p.take_filled_block()) {
        p.ended_ = true;
        break;
      }
    }
    const int32_t part = std::min(max - done, p.read_size_ - p.read_at_);
    std::memcpy(buffer + done, p.blocks_[static_cast<std::size_t>(p.reading_)].get() + p.read_at_,
                static_cast<std::size_t>(part));
    p.read_at_ += part;
    done += part;
  }
  return done;
}

void BlockPipe::close_source() {
  std::lock_guard lock(mutex_);
  source_closed_ = true;
  changed_.notify_all();
}

void BlockPipe::stop_producer() {
  // Stored before close_source() takes the mutex, so a producer that sees the close also sees this
  // flag despite the relaxed order.
  producer_stopped_.store(true, std::memory_order_relaxed);
  close_source();
}

}  // namespace ixo
