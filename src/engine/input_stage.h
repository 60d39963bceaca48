// The compressor's input, read ahead in blocks of 4096 bytes and held from a low mark the reader raises.
//
// Blocks are read exactly as the compressor reads them (a block shorter than 4096 bytes
// ends the input), only earlier; the reader reports them itself, at the points where the
// compressor would have read them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/byte_stream.h"

namespace ixo {

class InputStage {
 public:
  static constexpr int32_t INPUT_BLOCK = 4096;

  // Holds up to `capacity` bytes: the span from the low mark to the end of what was read
  // must never need more.
  InputStage(ByteSource& source, int32_t capacity) : source_(source), buffer_(static_cast<size_t>(capacity)) {}

  // Reads blocks until at least `end` bytes of the stream are in, or the input ended.
  void ensure(int64_t end) {
    while (!ended_ && read_end_ < end) {
      int32_t delivered = source_.read_block(buffer_.data() + (read_end_ - low_), INPUT_BLOCK);
      if (delivered < 0) delivered = 0;
      if (delivered > INPUT_BLOCK) delivered = INPUT_BLOCK;
      read_end_ += delivered;
      ended_ = delivered < INPUT_BLOCK;
    }
  }

  // Gives up the bytes before stream position `low` (at most the bytes read).
  void drop_below(int64_t low) {
    if (low <= low_) return;
    std::memmove(buffer_.data(), buffer_.data() + (low - low_), static_cast<size_t>(read_end_ - low));
    low_ = low;
  }

  // Bytes of the stream read so far; once ended(), the input's size.
  int64_t read_end() const { return read_end_; }
  bool ended() const { return ended_; }
  // The byte at stream position p (low mark <= p < read_end()).
  const uint8_t* at(int64_t p) const { return buffer_.data() + (p - low_); }

 private:
  ByteSource& source_;
  std::vector<uint8_t> buffer_;  // stream bytes [low_, read_end_)
  int64_t low_ = 0;              // stream position of buffer_[0]
  int64_t read_end_ = 0;         // stream bytes read
  bool ended_ = false;           // a short block has been read
};

}  // namespace ixo
