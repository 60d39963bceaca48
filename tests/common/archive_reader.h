// Test helper: splits an archive image into its entries by the reader rule.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_format.h"

namespace ixo::test {

struct ParsedEntry {
  std::string path;              // EntryPath characters
  EntryRecord record;            // the 33-byte record
  std::vector<uint8_t> side;     // side data
  std::vector<uint8_t> payload;  // payload
  std::size_t offset = 0;        // offset of the path length byte in the archive
};

// Entries of a well-formed archive image; stops at the first entry that does not fit.
inline std::vector<ParsedEntry> parse_archive(const std::string& bytes) {
  std::vector<ParsedEntry> entries;
  std::size_t at = HEADER_SIZE;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  while (at < bytes.size()) {
    ParsedEntry entry;
    entry.offset = at;
    const std::size_t length = data[at++];
    if (at + length + RECORD_SIZE > bytes.size()) break;
    entry.path.assign(bytes, at, length);
    at += length;
    entry.record = decode_entry_record(std::span<const uint8_t, RECORD_SIZE>(data + at, RECORD_SIZE));
    at += RECORD_SIZE;
    const std::size_t side = has_side_data(entry.record) ? entry.record.side_length : 0;
    const std::size_t payload = static_cast<std::size_t>(entry.record.comp_size);
    if (at + side + payload > bytes.size()) break;
    entry.side.assign(data + at, data + at + side);
    at += side;
    entry.payload.assign(data + at, data + at + payload);
    at += payload;
    entries.push_back(std::move(entry));
  }
  return entries;
}

inline std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace ixo::test
