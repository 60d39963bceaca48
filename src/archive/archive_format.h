// The archive file layout: header, entry paths and entry records, written and read byte for byte.
//
// On-disk layout (all integers little-endian):
//
//   ArchiveHeader, 9 bytes
//     0  3  magic        "IXO"
//     3  1  version      9
//     4  1  header_size  9
//     5  2  reserved1    0
//     7  1  reserved2    0
//     8  1  reserved3    0
//   then entries up to the end of the file, each:
//     EntryPath    1 + L bytes: L (0..79), then the directory, each name followed by "\"
//     EntryRecord  33 bytes:
//        0 12  name         DOS name, "." appended when it has none, zero-padded
//       12  4  comp_size    payload bytes (signed)
//       16  4  orig_size    size of the archived file (signed)
//       20  4  crc32        CRC-32 of the file before any filter
//       24  4  timestamp    DOS packed date (high) and time (low)
//       28  1  attributes   DOS attribute byte
//       29  1  method       0 raw, 1 data, 2 text
//       30  1  last_byte    the file's final byte, 0 for an empty file
//       31  2  side_length  side-data bytes, 0 when none
//     side data    side_length bytes, only when method is 0 or 1 and orig_size != 513216
//     payload      comp_size bytes
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/platform/io_errors.h"

namespace ixo {

class DosFile;

inline constexpr uint8_t ARCHIVE_VERSION = 9;
inline constexpr int32_t TRANSPOSE_SIZE = 513216;
inline constexpr std::size_t MAX_DIR_PATH = 79;
inline constexpr std::size_t HEADER_SIZE = 9;
inline constexpr std::size_t RECORD_SIZE = 33;
inline constexpr std::size_t NAME_SIZE = 12;
// Most side-data bytes a record's 16-bit side_length holds.
inline constexpr int64_t MAX_SIDE_LENGTH = 0xFFFF;
// The largest file an entry holds: its sizes are signed 32-bit.
inline constexpr int64_t MAX_ENTRY_SIZE = std::numeric_limits<int32_t>::max();

enum Method : uint8_t { METHOD_RAW = 0, METHOD_DATA = 1, METHOD_TEXT = 2 };

struct EntryRecord {
  std::array<char, NAME_SIZE> name{};  // name characters from offset 0, zero bytes after
  int32_t comp_size = 0;               // payload bytes
  int32_t orig_size = 0;               // size of the archived file
  uint32_t crc32 = 0;                  // CRC-32 of the archived file
  uint32_t timestamp = 0;              // DOS packed date and time
  uint8_t attributes = 0;              // DOS attribute byte
  uint8_t method = 0;                  // 0 raw, 1 data, 2 text
  uint8_t last_byte = 0;               // final byte of the archived file
  uint16_t side_length = 0;            // side-data bytes

  // Sets `name` from text: its first 12 characters, then zero bytes.
  void set_name(std::string_view text);
  // The name as a file name: up to the first zero byte.
  std::string file_name() const;
};

// Whether side data stands between the record and the payload (the reader rule).
inline bool has_side_data(const EntryRecord& record) {
  return (record.method == METHOD_RAW || record.method == METHOD_DATA) && record.orig_size != TRANSPOSE_SIZE;
}

// The bytes that follow an entry's record and that every reader consumes before the
// next entry: side data (where the entry has some), then the payload, whatever the
// entry's sizes. A negative payload size is returned as it stands.
struct EntryData {
  int64_t side = 0;     // side-data bytes
  int64_t payload = 0;  // payload bytes
};
EntryData entry_data(const EntryRecord& record);

// An entry's path as the readers keep it: its first MAX_DIR_PATH characters, and whether
// the stored path was longer.
struct StoredPath {
  std::string path;       // at most MAX_DIR_PATH characters
  bool too_long = false;  // the length byte was above MAX_DIR_PATH
};
StoredPath stored_path_of(std::span<const uint8_t> characters);

enum class HeaderVerdict { ok, not_archive, wrong_version };

std::array<uint8_t, HEADER_SIZE> encode_archive_header();
// Judges the header bytes present (missing bytes count as zero); magic before version.
HeaderVerdict check_archive_header(std::span<const uint8_t> present);

std::array<uint8_t, RECORD_SIZE> encode_entry_record(const EntryRecord& record);
EntryRecord decode_entry_record(std::span<const uint8_t, RECORD_SIZE> bytes);

// Appends a whole entry (path, record, side data, payload) to an archive image in memory.
void append_entry(std::vector<uint8_t>& archive, std::string_view path, const EntryRecord& record,
                  std::span<const uint8_t> side_data, std::span<const uint8_t> payload);

// Writer side, on an open archive file.
void write_archive_header(DosFile& archive, Check check);
void write_entry_path(DosFile& archive, std::string_view path, Check check);
void write_entry_record(DosFile& archive, const EntryRecord& record, Check check);

// Reader side: reads 9 header bytes (checked, with a count result) and judges them.
HeaderVerdict read_archive_header(DosFile& archive);
// Reads L and the L path characters (checked, no count result).
StoredPath read_entry_path(DosFile& archive);
// Reads the 33-byte record (checked, no count result).
EntryRecord read_entry_record(DosFile& archive);

}  // namespace ixo
