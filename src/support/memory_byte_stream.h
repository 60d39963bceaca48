// ByteSource over a span of memory and ByteSink into a growing vector.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "support/byte_stream.h"

namespace ixo {

// Delivers the bytes of a span; the span must outlive the source.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> data) : data_(data) {}
  int32_t read_block(uint8_t* buffer, int32_t max) override;

 private:
  std::span<const uint8_t> data_;  // bytes not yet delivered
};

// Appends every block to a vector.
class MemorySink : public ByteSink {
 public:
  int32_t write_block(const uint8_t* data, int32_t count) override;
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;  // everything written so far
};

}  // namespace ixo
