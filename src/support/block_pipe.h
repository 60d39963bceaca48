// BlockPipe: a bounded queue of byte blocks from one producer thread to one consumer thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "support/byte_stream.h"

namespace ixo {

// The producer writes through sink(), the consumer reads through source(). Bytes travel
// in blocks of `block_size`, and at most `blocks` of them exist: a producer that finds
// every block full waits for the consumer, so the pipe holds block_size * blocks bytes
// for any amount of data. The lock is taken once per block, not per write or read.
class BlockPipe {
 public:
  BlockPipe(int32_t block_size, int blocks);
  BlockPipe(const BlockPipe&) = delete;
  BlockPipe& operator=(const BlockPipe&) = delete;

  // Producer side. Writes always take every byte: once the consumer has closed its end,
  // they are dropped.
  ByteSink& sink() { return sink_; }
  // Producer: no more bytes; the block being filled is passed on.
  void close_sink();
  // Consumer side. Reads fill the buffer up to `max` bytes; fewer only at the end, after
  // which every read gives 0.
  ByteSource& source() { return source_; }
  // Consumer: reads no more; the producer's bytes from now on are dropped.
  void close_source();
  // Consumer: reads no more, and the producer's sink wants no more from now on, so a
  // decoder writing into it stops at its next block.
  void stop_producer();

 private:
  struct Filled {
    int index = 0;     // which block
    int32_t size = 0;  // bytes in it
  };

  class Sink : public ByteSink {
   public:
    explicit Sink(BlockPipe& pipe) : pipe_(pipe) {}
    int32_t write_block(const uint8_t* data, int32_t count) override;
    bool wants_more() const override { return !pipe_.producer_stopped_.load(std::memory_order_relaxed); }

   private:
    BlockPipe& pipe_;
  };

  class Source : public ByteSource {
   public:
    explicit Source(BlockPipe& pipe) : pipe_(pipe) {}
    int32_t read_block(uint8_t* buffer, int32_t max) override;

   private:
    BlockPipe& pipe_;
  };

  // Producer: hands the block being filled to the consumer and takes an empty one; false
  // once the consumer has closed its end.
  bool pass_filled_block();
  // Consumer: gives back the block it read and waits for the next filled one; false at the end.
  bool take_filled_block();

  int32_t block_size_;                             // bytes per block
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;  // every block, allocated once
  Sink sink_{*this};
  Source source_{*this};

  std::mutex mutex_;                  // guards the members below it
  std::condition_variable changed_;   // a block was filled or emptied, or an end closed
  std::deque<int> empty_;             // blocks free for the producer
  std::deque<Filled> filled_;         // blocks waiting for the consumer, in order
  bool sink_closed_ = false;          // the producer is done
  bool source_closed_ = false;        // the consumer is done
  std::atomic<bool> producer_stopped_{false};  // the consumer asked the producer to stop

  // Producer only, without the lock:
  int writing_ = -1;        // the block being filled, -1 when none
  int32_t written_ = 0;     // bytes in it
  bool dropping_ = false;   // the consumer is gone: writes are dropped
  // Consumer only, without the lock:
  int reading_ = -1;        // the block being read, -1 when none
  int32_t read_size_ = 0;   // bytes in it
  int32_t read_at_ = 0;     // bytes of it already delivered
  bool ended_ = false;      // the producer's last byte was delivered
};

}  // namespace ixo
