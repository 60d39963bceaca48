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
