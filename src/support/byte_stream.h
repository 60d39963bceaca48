// Block-level byte source and sink that the engine and the filters read their input from and write their output to.
#pragma once

#include <cstdint>

namespace ixo {

// Delivers input in blocks. The engine treats a short block as the end of the data; the
// filters read on until a block of 0 bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies up to `max` bytes into `buffer`; returns the bytes delivered, 0 at the end of
  // the data or on failure (a failure is left for the owner of the source to report).
  virtual int32_t read_block(uint8_t* buffer, int32_t max) = 0;
};

// Accepts output in blocks.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes `count` bytes; returns the bytes written (fewer on failure).
  virtual int32_t write_block(const uint8_t* data, int32_t count) = 0;
  // False once the sink takes no more bytes: the engine's decoder then stops at its next block.
  virtual bool wants_more() const { return true; }
};

// Passes at most `limit` bytes on to another sink and drops the rest. Once a block would
// go beyond the limit, the part within it is passed on, exceeded() becomes true and the
// sink wants no more, so a decoder stops instead of restoring what no entry can hold.
class BoundedSink : public ByteSink {
 public:
  BoundedSink(ByteSink& inner, int64_t limit) : inner_(inner), room_(limit) {}
  int32_t write_block(const uint8_t* data, int32_t count) override {
    if (count <= room_) {
      room_ -= count;
      return inner_.write_block(data, count);
    }
    exceeded_ = true;
    const auto kept = static_cast<int32_t>(room_);
    room_ = 0;
    return kept > 0 ? inner_.write_block(data, kept) : 0;
  }
  bool wants_more() const override { return !exceeded_ && inner_.wants_more(); }
  bool exceeded() const { return exceeded_; }

 private:
  ByteSink& inner_;        // where the bytes within the limit go
  int64_t room_;           // bytes still accepted
  bool exceeded_ = false;  // more than the limit arrived
};

}  // namespace ixo
