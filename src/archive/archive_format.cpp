// Byte-exact writing and reading of the archive header, entry paths and entry records.
#include "archive/archive_format.h"

#include <algorithm>
#include <cstring>

#include "support/platform/dos_file.h"

namespace ixo {
namespace {

// Writes the low `bytes` bytes of value, lowest first, and drops higher ones: 0x1234 with bytes =
// 2 gives 0x34, 0x12. The shifts make the result independent of the host's byte order.
void put_le(uint8_t* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_le(const uint8_t* in, int bytes) {
  uint32_t value = 0;
  // The cast comes before the shift because a uint8_t would otherwise promote to signed int, and a
  // top byte of 0x80 or more shifted by 24 would reach the sign bit.
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(in[i]) << (8 * i);
  return value;
}

}  // namespace

void EntryRecord::set_name(std::string_view text) {
  // Clearing first keeps the tail of a longer earlier name from surviving behind a shorter one.
  name.fill('\0');
  std::copy_n(text.begin(), std::min(text.size(), NAME_SIZE), name.begin());
}

std::string EntryRecord::file_name() const {
  // A name of the full 12 characters has no zero byte; find then returns end() and all 12 are
  // kept.
  const auto end = std::find(name.begin(), name.end(), '\0');
  return std::string(name.begin(), end);
}

std::array<uint8_t, HEADER_SIZE> encode_archive_header() {
  return {'I', 'X', 'O', ARCHIVE_VERSION, static_cast<uint8_t>(HEADER_SIZE), 0, 0, 0, 0};
}

HeaderVerdict check_archive_header(std::span<const uint8_t> present) {
  // The zeroed copy lets a short input be compared without reading past it: "IXO" alone yields
  // version 0 and so wrong_version, while an empty span yields not_archive.
  uint8_t header[HEADER_SIZE] = {};
  std::copy_n(present.begin(), std::min(present.size(), HEADER_SIZE), header);
  if (header[0] != 'I' || header[1] != 'X' || header[2] != 'O') return HeaderVerdict::not_archive;
  if (header[3] != ARCHIVE_VERSION) return HeaderVerdict::wrong_version;
  return HeaderVerdict::ok;
}

// Fields go to fixed offsets one by one, so struct padding never reaches the archive.
// decode_entry_record must mirror any change here.
std::array<uint8_t, RECORD_SIZE> encode_entry_record(const EntryRecord& record) {
  std::array<uint8_t, RECORD_SIZE> bytes{};
  std::memcpy(bytes.data(), record.name.data(), NAME_SIZE);
  put_le(&bytes[12], static_cast<uint32_t>(record.comp_size), 4);
  put_le(&bytes[16], static_cast<uint32_t>(record.orig_size), 4);
  put_le(&bytes[20], record.crc32, 4);
  put_le(&bytes[24], record.timestamp, 4);
  bytes[28] = record.attributes;
  bytes[29] = record.method;
  bytes[30] = record.last_byte;
  put_le(&bytes[31], record.side_length, 2);
  return bytes;
}

// Only unpacks: negative sizes and unknown methods come through unchanged, and callers such as
// read_table and restore_to test for them.
EntryRecord decode_entry_record(std::span<const uint8_t, RECORD_SIZE> bytes) {
  EntryRecord record;
  std::memcpy(record.name.data(), bytes.data(), NAME_SIZE);
  record.comp_size = static_cast<int32_t>(get_le(&bytes[12], 4));
  record.orig_size = static_cast<int32_t>(get_le(&bytes[16], 4));
  record.crc32 = get_le(&bytes[20], 4);
  record.timestamp = get_le(&bytes[24], 4);
  record.attributes = bytes[28];
  record.method = bytes[29];
  record.last_byte = bytes[30];
  record.side_length = static_cast<uint16_t>(get_le(&bytes[31], 2));
  return record;
}

void append_entry(std::vector<uint8_t>& archive, std::string_view path, const EntryRecord& record,
                  std::span<const uint8_t> side_data, std::span<const uint8_t> payload) {
  archive.push_back(static_cast<uint8_t>(path.size()));
  archive.insert(archive.end(), path.begin(), path.end());
  const auto bytes = encode_entry_record(record);
  archive.insert(archive.end(), bytes.begin(), bytes.end());
  archive.insert(archive.end(), side_data.begin(), side_data.end());
  archive.insert(archive.end(), payload.begin(), payload.end());
}

void write_archive_header(DosFile& archive, Check check) {
  const auto header = encode_archive_header();
  archive.write(header.data(), static_cast<int32_t>(header.size()), check);
}

void write_entry_path(DosFile& archive, std::string_view path, Check check) {
  uint8_t bytes[1 + 255];
  // Capped at what the length byte can express, so the byte and the characters written agree: a
  // 300-character path is stored as 255.
  const std::size_t length = std::min<std::size_t>(path.size(), 255);
  bytes[0] = static_cast<uint8_t>(length);
  std::memcpy(bytes + 1, path.data(), length);
  archive.write(bytes, static_cast<int32_t>(1 + length), check);
}

void write_entry_record(DosFile& archive, const EntryRecord& record, Check check) {
  const auto bytes = encode_entry_record(record);
  archive.write(bytes.data(), static_cast<int32_t>(bytes.size()), check);
}

HeaderVerdict read_archive_header(DosFile& archive) {
  uint8_t header[HEADER_SIZE];
  const int32_t got = archive.read(header, HEADER_SIZE, Check::checked);
  // Passing on the count read lets a file shorter than the header get a verdict too.
  return check_archive_header(std::span<const uint8_t>(header, static_cast<std::size_t>(got)));
}

EntryData entry_data(const EntryRecord& record) {
  // A text entry or one of TRANSPOSE_SIZE reports 0 whatever its side_length says, so its payload
  // starts right after the record.
  return {has_side_data(record) ? record.side_length : 0, record.comp_size};
}

StoredPath stored_path_of(std::span<const uint8_t> characters) {
  StoredPath stored;
  // 79 characters still fit; 80 set the flag and lose the last one.
  stored.too_long = characters.size() > MAX_DIR_PATH;
  stored.path.assign(reinterpret_cast<const char*>(characters.data()), std::min<std::size_t>(characters.size(), MAX_DIR_PATH));
  return stored;
}

StoredPath read_entry_path(DosFile& archive) {
  uint8_t length = 0;
  archive.read_exact(&length, 1, Check::checked);
  uint8_t path[255];
  // All stored characters are consumed, even those stored_path_of drops, so the file position ends
  // up on the record.
  archive.read_exact(path, length, Check::checked);
  return stored_path_of(std::span<const uint8_t>(path, length));
}

EntryRecord read_entry_record(DosFile& archive) {
  std::array<uint8_t, RECORD_SIZE> bytes;
  archive.read_exact(bytes.data(), RECORD_SIZE, Check::checked);
  return decode_entry_record(bytes);
}

}  // namespace ixo
