// ByteSource and ByteSink over an open DosFile, with unchecked operations.
#pragma once

#include <cstdint>

#include "support/byte_stream.h"
#include "support/platform/dos_file.h"

namespace ixo {

// How a DosFileSource asks the file for each block.
enum class FileReads {
  counted,         // DosFile::read: the block is short only at the end of the file
  counted_to_end,  // DosFile::at_end first, then DosFile::read: at the end nothing is read
  exact,           // DosFile::read_exact: a short block leaves the read error 100 pending
};

// Reads blocks from an open file. A failed read delivers what it got (usually nothing)
// and leaves the platform's pending I/O error set for the caller's next checked step.
class DosFileSource : public ByteSource {
 public:
  explicit DosFileSource(DosFile& file, FileReads reads = FileReads::counted) : file_(&file), reads_(reads) {}
  int32_t read_block(uint8_t* buffer, int32_t max) override {
    switch (reads_) {
      case FileReads::counted_to_end:
        if (file_->at_end(Check::unchecked)) return 0;
        return file_->read(buffer, max, Check::unchecked);
      case FileReads::exact: return file_->read_exact(buffer, max, Check::unchecked);
      case FileReads::counted: break;
    }
    return file_->read(buffer, max, Check::unchecked);
  }

 private:
  DosFile* file_;     // the open input file
  FileReads reads_;  // which file operations deliver a block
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
