// ByteSource and ByteSink over an open DosFile, with unchecked operations.
#pragma once

#include <cstdint>

#include "engine/byte_stream.h"
#include "support/platform/dos_file.h"

namespace ixo {

// Reads blocks from an open file. A failed read delivers what it got (usually nothing)
// and leaves the platform's pending I/O error set for the caller's next checked step.
class DosFileSource : public ByteSource {
 public:
  explicit DosFileSource(DosFile& file) : file_(&file) {}
  int32_t read_block(uint8_t* buffer, int32_t max) override { return file_->read(buffer, max, Check::unchecked); }

 private:
  DosFile* file_;  // the open input file
};

// Writes blocks to an open file; a failed write is left pending the same way.
class DosFileSink : public ByteSink {
 public:
  explicit DosFileSink(DosFile& file) : file_(&file) {}
  int32_t write_block(const uint8_t* data, int32_t count) override {
    return file_->write(data, count, Check::unchecked);
  }

 private:
  DosFile* file_;  // the open output file
};

}  // namespace ixo
