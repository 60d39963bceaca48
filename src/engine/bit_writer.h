// Packs code bits into 16-bit words and writes them to a ByteSink in blocks of 8192 bytes.
//
// Algorithm: bits enter a 64-bit accumulator, newest in bit 0; whenever 16 or more are
// held, the oldest 16 leave as one word. The first bit of a word is its bit 15, and each
// word is stored least significant byte first. A block is written as soon as its 4096th
// word is complete; flush_bits pads the last word with zero bits and writes the rest.
#pragma once

#include <cstdint>

#include "engine/engine_hooks.h"
#include "support/byte_stream.h"

namespace ixo {

class BitWriter {
 public:
  static constexpr int32_t BLOCK_WORDS = 4096;
  static constexpr int32_t BLOCK_BYTES = 2 * BLOCK_WORDS;
  // Longest code put_code accepts in one call.
  static constexpr int MAX_CODE_BITS = 48;

  // Writes to `sink` and reports every block write to `on_output_block` with mode 0.
  // Both must outlive the writer.
  BitWriter(ByteSink& sink, const BlockHook& on_output_block)
      : sink_(&sink), on_output_block_(&on_output_block) {}
  BitWriter(const BitWriter&) = delete;
  BitWriter& operator=(const BitWriter&) = delete;

  // Appends one bit; any non-zero value counts as 1.
  void put_bit(int bit) { put_code(bit != 0 ? 1u : 0u, 1); }

  // Appends the low n bits of `value`, least significant first; n <= 0 appends nothing.
  void put_bits(uint32_t value, int n);

  // Appends the low n bits of `code`, most significant first (n = 0..MAX_CODE_BITS, the
  // bits above n must be clear).
  void put_code(uint64_t code, int n) {
    acc_ = (acc_ << n) | code;
    count_ += n;
    while (count_ >= 16) {
      count_ -= 16;
      store_word(static_cast<uint16_t>(acc_ >> count_));
    }
  }

  // Appends a code of any length held in words: code bit k, counted from the code's last
  // bit, is bit k % 64 of words[k / 64]; the code's first bit goes first.
  void put_long_code(const uint64_t* words, int32_t length);

  // Completes the last word with zero bits, writes what the buffer holds (possibly
  // nothing) and reports that count, also when it is 0. Call once, at the end.
  void flush_bits();

  // Bytes of stream produced so far: 2 per completed word (modulo 2^32 beyond 2 GB).
  int32_t produced() const { return static_cast<int32_t>(produced_); }

 private:
  void store_word(uint16_t word) {
    buffer_[2 * index_] = static_cast<uint8_t>(word);
    buffer_[2 * index_ + 1] = static_cast<uint8_t>(word >> 8);
    ++index_;
    produced_ += 2;
    if (index_ == BLOCK_WORDS) write_buffer();
  }
  // Writes index_ words, reports the count written and empties the buffer.
  void write_buffer();

  ByteSink* sink_;                            // where blocks go
  const BlockHook* on_output_block_;   // block report hook (may be empty)
  uint64_t acc_ = 0;                          // pending bits, newest in bit 0
  int count_ = 0;                             // pending bits in acc_, 0..15 between calls
  int32_t index_ = 0;                         // completed words in buffer_
  int64_t produced_ = 0;                      // stream bytes produced: 2 per completed word
  uint8_t buffer_[BLOCK_BYTES];               // completed words, low byte first
};

}  // namespace ixo
