// What Add read of a source in the one pass whose bytes go into its entry.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "filters/text_filter.h"
#include "support/crc32.h"
#include "support/file_table.h"
#include "support/platform/dos.h"

namespace ixo {

// What Add read of a source in the pass whose bytes go into the archive: their CRC-32,
// count and last byte, and the file's state when that pass closed it. The entry is made
// from these, so it restores to exactly what was read even if the file changed.
class SourceTally : public ReadObserver {
 public:
  void on_read(const uint8_t* bytes, int32_t count) override {
    crc32_update(crc_, {bytes, static_cast<std::size_t>(count)});
    bytes_ += count;
    last_byte_ = bytes[count - 1];
    all_text_ = all_text_ && is_text(std::span<const uint8_t>(bytes, static_cast<std::size_t>(count)));
  }
  void on_close(int64_t size, int64_t modified_ns) override {
    closed_size_ = size;
    closed_modified_ns_ = modified_ns;
  }

  uint32_t crc32() const { return crc32_final(crc_); }
  int64_t bytes() const { return bytes_; }
  uint8_t last_byte() const { return last_byte_; }
  bool all_text() const { return all_text_; }
  // Whether the file is no longer as it was collected or as this pass read it.
  bool changed_since(const FileTableEntry& file) const {
    return bytes_ != file.size || closed_size_ != bytes_ || closed_modified_ns_ != file.modified_ns;
  }

 private:
  uint32_t crc_ = 0xFFFFFFFFu;      // running CRC-32 state
  int64_t bytes_ = 0;               // bytes delivered
  uint8_t last_byte_ = 0;           // the last of them
  bool all_text_ = true;            // every byte is a text byte
  int64_t closed_size_ = -1;        // size when closed, -1 before
  int64_t closed_modified_ns_ = -1; // modification time when closed
};

// Watches the reads of one source name for as long as it lives.
class ReadWatch {
 public:
  ReadWatch(Dos& dos, const std::string& name, SourceTally& tally) : dos_(dos) { dos.watch_reads(name, &tally); }
  ~ReadWatch() { dos_.watch_reads({}, nullptr); }
  ReadWatch(const ReadWatch&) = delete;
  ReadWatch& operator=(const ReadWatch&) = delete;

 private:
  Dos& dos_;  // whose watch this is
};

}  // namespace ixo
