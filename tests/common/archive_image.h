// Test helper: archive images built entry by entry as Add writes each method, with the
// offsets of every entry's parts so that tests can cut or damage them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/cli_runner.h"
#include "archive/archive_format.h"
#include "engine/memory_compression.h"
#include "filters/delta_filter.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"
#include "support/crc32.h"

namespace ixo::test {

class ArchiveImage {
 public:
  using Bytes = std::vector<uint8_t>;

  // Offsets of one entry's parts.
  struct Parts {
    std::size_t start = 0;    // the path length byte
    std::size_t record = 0;   // the 33-byte record
    std::size_t side = 0;     // the side data
    std::size_t payload = 0;  // the payload
    std::size_t end = 0;      // the next entry
  };

  ArchiveImage() {
    const auto header = encode_archive_header();
    bytes_.assign(header.begin(), header.end());
  }

  // The record Add writes for `file`, before the sizes of its payload and side data.
  static EntryRecord record_for(const std::string& name, const Bytes& file, uint8_t method, uint8_t attributes = 0x20) {
    EntryRecord r;
    r.set_name(name);
    r.orig_size = static_cast<int32_t>(file.size());
    r.crc32 = crc32_of(file);
    r.timestamp = 0x276F6000;
    r.attributes = attributes;
    r.method = method;
    r.last_byte = file.empty() ? 0 : file.back();
    return r;
  }

  // Method 0; `side` stands for the distance bytes of a data file that did not shrink.
  ArchiveImage& raw(const std::string& path, const std::string& name, const Bytes& file, const Bytes& side = {},
                    uint8_t attributes = 0x20) {
    EntryRecord r = record_for(name, file, METHOD_RAW, attributes);
    r.comp_size = r.orig_size;
    r.side_length = static_cast<uint16_t>(side.size());
    return entry(path, r, side, file);
  }
  // Method 1 through the delta filter, with its side data.
  ArchiveImage& data(const std::string& path, const std::string& name, const Bytes& file, uint8_t attributes = 0x20) {
    const DeltaEncoded encoded = delta_encode(file, true);
    EntryRecord r = record_for(name, file, METHOD_DATA, attributes);
    r.side_length = static_cast<uint16_t>(encoded.side.size());
    return compressed(path, r, encoded.side, encoded.filtered);
  }
  // Method 1 without the delta filter, as /MM writes it.
  ArchiveImage& plain(const std::string& path, const std::string& name, const Bytes& file, uint8_t attributes = 0x20) {
    return compressed(path, record_for(name, file, METHOD_DATA, attributes), {}, file);
  }
  ArchiveImage& text(const std::string& path, const std::string& name, const Bytes& file) {
    return compressed(path, record_for(name, file, METHOD_TEXT), {}, text_encode(file));
  }
  ArchiveImage& transposed(const std::string& path, const std::string& name, const Bytes& file) {
    return compressed(path, record_for(name, file, METHOD_DATA), {}, transpose_encode(file));
  }
  ArchiveImage& compressed(const std::string& path, EntryRecord r, const Bytes& side, const Bytes& filtered) {
    const Bytes stream = compress_bytes(filtered);
    r.comp_size = static_cast<int32_t>(stream.size());
    return entry(path, r, side, stream);
  }
  ArchiveImage& entry(const std::string& path, const EntryRecord& r, const Bytes& side, const Bytes& payload) {
    Parts parts;
    parts.start = bytes_.size();
    parts.record = parts.start + 1 + path.size();
    parts.side = parts.record + RECORD_SIZE;
    parts.payload = parts.side + side.size();
    parts.end = parts.payload + payload.size();
    parts_.push_back(parts);
    append_entry(bytes_, path, r, side, payload);
    return *this;
  }

  const Parts& parts(std::size_t k) const { return parts_.at(k); }
  std::size_t entries() const { return parts_.size(); }
  std::size_t size() const { return bytes_.size(); }
  Bytes& bytes() { return bytes_; }
  // Writes the image, or its first `length` bytes.
  void save(const std::filesystem::path& file, std::size_t length = SIZE_MAX) const {
    write_file(file, std::string(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(std::min(length, bytes_.size()))));
  }

 private:
  Bytes bytes_;               // header and entries so far
  std::vector<Parts> parts_;  // where each entry lies
};

}  // namespace ixo::test
