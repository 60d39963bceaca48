// BitWriter: reversed extra bits, block writes and the final flush.
#include "engine/bit_writer.h"

#include "engine/bit_order.h"

namespace ixo {

void BitWriter::put_bits(uint32_t value, int n) {
  if (n <= 0) return;
  // The value is 16 bits wide: positions beyond bit 15 append zeros.
  const int low = n < 16 ? n : 16;
  put_code(reverse_low_bits(value & 0xFFFFu, low), low);
  for (int i = low; i < n; ++i) put_code(0, 1);
}

void BitWriter::put_long_code(const uint64_t* words, int32_t length) {
  for (int32_t w = (length - 1) >> 6; w >= 0; --w) {
    const int32_t bits = (w == (length - 1) >> 6) ? length - 64 * w : 64;
    const uint64_t word = words[w];
    if (bits > 32) {
      put_code(word >> 32, bits - 32);
      put_code(word & 0xFFFFFFFFu, 32);
    } else {
      put_code(word, bits);
    }
  }
}

void BitWriter::flush_bits() {
  if (count_ > 0) {
    const auto word = static_cast<uint16_t>(acc_ << (16 - count_));
    count_ = 0;
    // Stored without the block check: a last word that fills the buffer goes out with
    // the final write below, as one block.
    buffer_[2 * index_] = static_cast<uint8_t>(word);
    buffer_[2 * index_ + 1] = static_cast<uint8_t>(word >> 8);
    ++index_;
    produced_ += 2;
  }
  write_buffer();
}

void BitWriter::write_buffer() {
  const int32_t written = sink_->write_block(buffer_, 2 * index_);
  if (*on_output_block_) (*on_output_block_)(written, 0);
  index_ = 0;
}

}  // namespace ixo
