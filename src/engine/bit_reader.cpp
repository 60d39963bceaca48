// BitReader: block reads, word loading and the end of the stream.
#include "engine/bit_reader.h"

namespace ixo {

bool BitReader::refill() {
  if (next_word_ == word_count_) {
    // A block that was not full ended the data: the words after it are not stream.
    if (!last_block_full_) return false;
    int32_t delivered = source_->read_block(buffer_, BLOCK_BYTES);
    if (delivered <= 0) {
      last_block_full_ = false;
      word_count_ = next_word_ = 0;
      return false;
    }
    if (delivered > BLOCK_BYTES) delivered = BLOCK_BYTES;
    if (*on_input_block_) (*on_input_block_)(delivered, 1);
    last_block_full_ = delivered == BLOCK_BYTES;
    // An odd last byte is half a word whose leading bits were never delivered: dropped.
    word_count_ = delivered / 2;
    next_word_ = 0;
    if (word_count_ == 0) return false;
  }
  const uint8_t* p = buffer_ + 2 * next_word_;
  if (word_count_ - next_word_ >= 4) {
    // Word k holds stream bits from its high byte (p[2k+1]) down to its low byte (p[2k]).
    bits_ = (uint64_t{p[1]} << 56) | (uint64_t{p[0]} << 48) | (uint64_t{p[3]} << 40) |
            (uint64_t{p[2]} << 32) | (uint64_t{p[5]} << 24) | (uint64_t{p[4]} << 16) |
            (uint64_t{p[7]} << 8) | uint64_t{p[6]};
    available_ = 64;
    next_word_ += 4;
    return true;
  }
  bits_ = 0;
  for (int shift = 48; next_word_ < word_count_; shift -= 16, p += 2) {
    bits_ |= ((uint64_t{p[1]} << 8) | p[0]) << shift;
    available_ += 16;
    ++next_word_;
  }
  return true;
}

int32_t BitReader::get_bits_slowly(int n) {
  int32_t value = 0;
  for (int i = 0; i < n; ++i) {
    const int bit = get_bit();
    if (bit == END_OF_DATA) return END_OF_DATA;
    value |= bit << i;
  }
  return value;
}

}  // namespace ixo
