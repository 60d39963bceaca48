// Block-level byte source and sink the engine reads its input from and writes its output to.
#pragma once

#include <cstdint>

namespace ixo {

// Delivers input in blocks. The engine never compares counts with what it asked for
// beyond treating a short block as the end of the data.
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
};

}  // namespace ixo
