// Takes code bits from 16-bit words read from a ByteSource in blocks of 8192 bytes.
//
// Algorithm: whole words of the current block are loaded, four at a time when they are
// there, into a 64-bit register whose bit 63 is the next bit. A new block is read only
// when a bit is needed and every word of the current block has been taken, so nothing
// after the word that holds the end symbol is ever read. Only the whole words a read
// delivered belong to the stream: once they are used up after a short read, or a read
// delivers nothing, the stream has ended and no further bit is produced.
#pragma once

#include <cstdint>

#include "engine/bit_order.h"
#include "engine/engine_hooks.h"
#include "support/byte_stream.h"

namespace ixo {

class BitReader {
 public:
  static constexpr int32_t BLOCK_BYTES = 8192;
  // Returned by get_bit and get_bits once the stream has ended.
  static constexpr int END_OF_DATA = -1;

  // Reads from `source` and reports every block that delivered bytes to
  // `on_input_block` with mode 1. Both must outlive the reader.
  BitReader(ByteSource& source, const BlockHook& on_input_block)
      : source_(&source), on_input_block_(&on_input_block) {}
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  // The next bit, 0 or 1, or END_OF_DATA.
  int get_bit() {
    if (available_ == 0 && !refill()) return END_OF_DATA;
    const int bit = static_cast<int>(bits_ >> 63);
    bits_ <<= 1;
    --available_;
    return bit;
  }

  // Hands bits one by one to `step(bit)` until it returns false, with the register in
  // locals rather than members across the calls (the walk down a code tree stores to
  // memory at every bit). Returns END_OF_DATA when the stream ends first, else 0; the bits
  // taken are those get_bit would have taken.
  template <typename Step>
  int take_bits_while(Step&& step) {
    uint64_t bits = bits_;
    int available = available_;
    for (;;) {
      if (available == 0) {
        available_ = 0;
        if (!refill()) return END_OF_DATA;
        bits = bits_;
        available = available_;
      }
      const int bit = static_cast<int>(bits >> 63);
      bits <<= 1;
      --available;
      if (!step(bit)) {
        bits_ = bits;
        available_ = available;
        return 0;
      }
    }
  }

  // What a step of take_bit_pairs_while did with the two bits it was shown.
  static constexpr int ONE_BIT_LAST = 1;   // took the first and is done
  static constexpr int TWO_BITS = 2;       // took both and goes on
  static constexpr int TWO_BITS_LAST = 3;  // took both and is done

  // As take_bits_while, two bits at a time: `pair_step(pair)` sees the next two bits (the
  // first in bit 1) and says how many it took; where only one bit is left before a new
  // block must be read, `bit_step(bit)` takes it alone. The bits taken are those get_bit
  // would have taken, and a block is read only when get_bit would read it.
  template <typename PairStep, typename BitStep>
  int take_bit_pairs_while(PairStep&& pair_step, BitStep&& bit_step) {
    uint64_t bits = bits_;
    int available = available_;
    for (;;) {
      if (available >= 2) {
        const int step = pair_step(static_cast<uint32_t>(bits >> 62));
        const int taken = step == ONE_BIT_LAST ? 1 : 2;
        bits <<= taken;
        available -= taken;
        if (step != TWO_BITS) {
          bits_ = bits;
          available_ = available;
          return 0;
        }
        continue;
      }
      bits_ = bits;
      available_ = available;
      if (available == 1) {
        top_up();
        if (available_ >= 2) {
          bits = bits_;
          available = available_;
          continue;
        }
        // The last bit of the block's words: on its own, before the next block is read.
        const int bit = static_cast<int>(bits >> 63);
        bits_ = 0;
        available_ = 0;
        if (!bit_step(bit)) return 0;
      }
      if (!refill()) return END_OF_DATA;
      bits = bits_;
      available = available_;
    }
  }

  // Takes n bits (0..16); bit i-1 of the result is the i-th bit taken. END_OF_DATA when
  // the stream ends before n bits were taken.
  int32_t get_bits(int n) {
    if (n <= 0) return 0;
    if (available_ < n) top_up();
    if (available_ >= n) {
      const auto taken = static_cast<uint32_t>(bits_ >> (64 - n));
      bits_ <<= n;
      available_ -= n;
      return static_cast<int32_t>(reverse_low_bits(taken, n));
    }
    return get_bits_slowly(n);
  }

 private:
  // Loads words into the empty register, reading a block when none is left. False when
  // the stream has ended.
  bool refill();
  // Adds whole words of the current block below the loaded bits while they fit.
  void top_up() {
    for (const uint8_t* p = buffer_ + 2 * next_word_; available_ <= 48 && next_word_ < word_count_; p += 2) {
      bits_ |= ((uint64_t{p[1]} << 8) | p[0]) << (48 - available_);
      available_ += 16;
      ++next_word_;
    }
  }
  int32_t get_bits_slowly(int n);

  ByteSource* source_;                      // where blocks come from
  const BlockHook* on_input_block_;  // block report hook (may be empty)
  uint64_t bits_ = 0;                       // loaded bits, next one in bit 63
  int available_ = 0;                       // bits loaded and not taken, 0..64
  int32_t next_word_ = 0;                   // next word of buffer_ to load
  int32_t word_count_ = 0;                  // whole words the last read delivered
  bool last_block_full_ = true;             // the last read delivered a whole block
  uint8_t buffer_[BLOCK_BYTES];             // last block read
};

}  // namespace ixo
