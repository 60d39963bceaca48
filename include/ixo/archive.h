// The IXO library: read, restore and build IXO archives, and the engine's compression in memory.
//
// Quick tour:
//
//   ixo::ArchiveReader archive = ixo::ArchiveReader::open("docs.ixo");
//   for (std::size_t i = 0; i < archive.entries().size(); ++i) {
//     ixo::RestoredEntry file = archive.restore(i);   // bytes and CRC verdict
//     std::cout << archive.entries()[i].host_name() << (file.crc_ok ? " OK\n" : " CRC failed\n");
//   }
//   ixo::ArchiveBuilder builder;
//   builder.add_file("notes/readme.txt");              // stored as README.TXT
//   builder.add_bytes("SUB/HELLO.TXT", {data, size});  // stored as SUB\HELLO.TXT
//   builder.save("new.ixo");
//
// Archives written here are byte for byte what `ixo a` writes for the same files. The
// library never prints and never ends the program: every failure is an ArchiveError.
// Objects are independent of each other; one object must not be used by two threads at
// once unless every use is const (an ArchiveReader's restore is const and thread-safe).
// Link with ixo::ixo (CMake: find_package(ixo)) or `pkg-config --cflags --libs ixo`;
// C++20 is required.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Everything declared here is the library's interface: exported from libixo.so, whatever
// visibility the rest of the library (or the program including this) is compiled with.
#pragma GCC visibility push(default)

namespace ixo {

// The version of the library, for example "0.9.0".
const char* library_version() noexcept;

// What went wrong; ArchiveError carries one.
enum class ErrorCode {
  io_error,          // a file could not be opened, read or written
  not_archive,       // the first three bytes are not "IXO"
  wrong_version,     // the format version byte is not 9
  damaged_archive,   // an entry is cut short or holds impossible sizes
  unknown_method,    // an entry's method is none of raw, data and text
  invalid_argument,  // a name, path or size the archive format cannot hold
  out_of_memory,     // memory ran out
};

// The one exception type of the library. what() says what failed and where.
class ArchiveError : public std::runtime_error {
 public:
  ArchiveError(ErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
  ErrorCode code() const noexcept { return code_; }

 private:
  ErrorCode code_;  // the kind of failure
};

// How an entry's file is stored (ArchiveEntry::method).
enum class EntryMethod : std::uint8_t {
  raw = 0,   // unchanged
  data = 1,  // delta filter or column transposition, then the compressor
  text = 2,  // text preprocessor, then the compressor
};

// DOS attribute bits (ArchiveEntry::attributes).
inline constexpr std::uint8_t kAttributeReadOnly = 0x01;
inline constexpr std::uint8_t kAttributeHidden = 0x02;
inline constexpr std::uint8_t kAttributeSystem = 0x04;
inline constexpr std::uint8_t kAttributeArchive = 0x20;

// A DOS date and time split into its fields (seconds are even: DOS keeps them halved).
struct DateTime {
  int year = 1980;  // 1980 to 2107
  int month = 1;    // 1 to 12
  int day = 1;      // 1 to 31
  int hour = 0;     // 0 to 23
  int minute = 0;   // 0 to 59
  int second = 0;   // 0 to 58
};

// The fields of a packed DOS date and time (date in the high 16 bits, time in the low).
DateTime to_date_time(std::uint32_t dos_time) noexcept;
// The packed DOS date and time of the fields; the year is clamped to 1980..2107 and an odd
// second rounded down.
std::uint32_t to_dos_time(const DateTime& fields) noexcept;

// One entry of an archive, as its record stores it.
struct ArchiveEntry {
  std::string path;                 // directory inside the archive: "" or names each followed by '\' ("SUB\DEEP\")
  std::string name;                 // DOS name up to its first zero byte; "README." for a file without extension
  std::int32_t original_size = 0;   // bytes of the archived file
  std::int32_t stored_size = 0;     // bytes of the payload
  std::uint32_t crc32 = 0;          // CRC-32 of the archived file
  std::uint32_t dos_time = 0;       // modification time, packed DOS date and time
  std::uint8_t attributes = 0;      // DOS attribute bits (kAttribute...)
  std::uint8_t method = 0;          // an EntryMethod value; other values mean a damaged entry
  std::uint8_t last_byte = 0;       // the file's final byte
  std::uint16_t side_length = 0;    // bytes of delta-filter side data
  std::uint64_t offset = 0;         // where the entry starts in the archive

  // Path and name together, as the archive stores them ("SUB\README."); the same as dos_name().
  std::string full_name() const { return path + name; }
  // Path and name in code page 437, the bytes the archive holds ("SUB\R\x82SUM\x82.TXT").
  std::string dos_name() const { return path + name; }
  // The file `ixo x` makes for the entry, relative to where it runs: UTF-8, '/' between
  // components, a trailing dot dropped ("SUB/RéSUMé.TXT", "README").
  std::string host_name() const;
  DateTime time() const noexcept { return to_date_time(dos_time); }
};

// A restored file and its CRC verdict.
struct RestoredEntry {
  std::vector<std::uint8_t> data;  // the restored bytes
  std::uint32_t crc32 = 0;         // CRC-32 of `data`
  bool crc_ok = false;             // crc32 equals the entry's stored CRC-32
};

// A restore into a file: what was written and its CRC verdict.
struct RestoreVerdict {
  std::uint64_t size = 0;   // bytes written
  std::uint32_t crc32 = 0;  // CRC-32 of the bytes written
  bool crc_ok = false;      // crc32 equals the entry's stored CRC-32
};

// An archive opened for reading: its table of entries, read once, and restores on demand.
class ArchiveReader {
 public:
  // Opens an archive file and reads its table. Throws ArchiveError: io_error (cannot
  // open or read), not_archive, wrong_version, damaged_archive (an entry's path or
  // record is cut short, or a size is negative). The file stays open for restores.
  static ArchiveReader open(const std::string& path);
  // The same over an archive image in memory (the bytes are copied).
  static ArchiveReader from_memory(std::span<const std::uint8_t> bytes);

  // The entries in archive order.
  const std::vector<ArchiveEntry>& entries() const noexcept { return entries_; }

  // Restores entry `index` (decompress, undo the filter, append the last byte when the
  // result is one short) and checks its CRC-32. A CRC mismatch is a verdict, not an
  // error. Throws ArchiveError: invalid_argument (no such entry), damaged_archive (side
  // data or payload cut short), unknown_method, io_error, out_of_memory.
  RestoredEntry restore(std::size_t index) const;
  // Restores entry `index` into the host file `destination` (created or replaced; the
  // entry's time and attributes are not applied). Throws as restore() does.
  RestoreVerdict restore_to_file(std::size_t index, const std::string& destination) const;

 private:
  struct Source;
  ArchiveReader(std::shared_ptr<const Source> source, std::vector<ArchiveEntry> entries);

  std::shared_ptr<const Source> source_;  // the archive bytes, in a file or in memory
  std::vector<ArchiveEntry> entries_;     // the table, in archive order
};

// Settings of an ArchiveBuilder.
struct BuildOptions {
  bool delta_filter = true;  // false: like `ixo a /MM`, non-text files are compressed unfiltered
};

// Builds a new archive in memory, entry by entry, choosing each method as `ixo a` does.
class ArchiveBuilder {
 public:
  explicit ArchiveBuilder(BuildOptions options = {});

  // Adds the host file `host_path` under `archive_dir` ("" or "SUB\" or "sub/deep"),
  // named, dated and attributed as a directory search shows it to `ixo a` (a long name
  // gets its alias, MEETIN~1.TXT; résumé.txt is R\x82SUM\x82.TXT). The directory is in
  // code page 437, as dos_name() reports it, upper-cased and stored with '\'.
  // Throws ArchiveError: io_error (missing or unreadable file), invalid_argument (not a
  // regular file, over 2^31 - 1 bytes, or a path the format cannot hold).
  ArchiveEntry add_file(const std::string& host_path, std::string_view archive_dir = {});
  // Adds `data` as `entry_name`, a name of at most 12 characters after an optional
  // directory ("SUB/HELLO.TXT", "SUB\HELLO.TXT"), in code page 437 as dos_name() reports
  // it; letters a-z are upper-cased, '/' becomes '\',
  // and a name without a dot gets one ("README" -> "README."). Throws ArchiveError
  // invalid_argument for a name or directory that could not be extracted safely, a
  // directory over 79 characters, or data over 2^31 - 1 bytes.
  ArchiveEntry add_bytes(std::string_view entry_name, std::span<const std::uint8_t> data,
                         std::uint32_t dos_time = kEarliestDosTime, std::uint8_t attributes = kAttributeArchive);

  // The archive so far: the header and every entry added.
  const std::vector<std::uint8_t>& bytes() const noexcept { return archive_; }
  const std::vector<ArchiveEntry>& entries() const noexcept { return entries_; }
  // Writes the archive to the host file `path` (created or replaced). Throws ArchiveError
  // io_error.
  void save(const std::string& path) const;

  // 1980-01-01 00:00:00, the earliest DOS time.
  static constexpr std::uint32_t kEarliestDosTime = 0x00210000;

 private:
  ArchiveEntry add_entry(std::string path, std::string name, std::span<const std::uint8_t> data,
                         std::uint32_t dos_time, std::uint8_t attributes);

  BuildOptions options_;                // filter settings for every entry
  std::vector<std::uint8_t> archive_;   // the archive image: header, then the entries
  std::vector<ArchiveEntry> entries_;   // the entries added, in order
};

// The engine's compressed stream of `data`: what an entry of method data or text holds
// after the filter. Throws ArchiveError out_of_memory.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> data);
// The bytes a compressed stream restores to, up to its end mark. A damaged stream restores
// wrong bytes or stops early, without reading or writing out of bounds; only a CRC-32 can
// tell. Throws ArchiveError out_of_memory.
std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> stream);

}  // namespace ixo

#pragma GCC visibility pop
