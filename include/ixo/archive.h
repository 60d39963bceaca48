// The IXO library: read, restore, extract and build IXO archives, and the engine's compression in memory.
//
// Quick tour:
//
//   ixo::ArchiveReader archive = ixo::ArchiveReader::open("docs.ixo");
//   for (std::size_t i = 0; i < archive.entries().size(); ++i) {
//     ixo::RestoredEntry file = archive.restore(i);   // bytes and CRC verdict
//     std::cout << archive.entries()[i].host_name() << (file.crc_ok ? " OK\n" : " CRC failed\n");
//   }
//   archive.extract_to("out");                         // every entry below out/, as `ixo x` makes it
//   if (auto found = archive.find("sub/readme.txt")) archive.restore_to_file(*found, "readme.txt");
//   ixo::ArchiveBuilder builder = ixo::ArchiveBuilder::create("new.ixo");  // written as it goes
//   builder.add_file("notes/readme.txt");              // stored as README.TXT
//   builder.add_bytes("sub/hello.txt", {data, size});  // stored as SUB\HELLO.TXT
//
// Archives written here are byte for byte what `ixo a` writes for the same files. The
// library never prints, never ends the program and never changes the process's current
// directory: every failure is an ArchiveError.
//
// Threads: objects are independent of each other; one object must not be used by two
// threads at once unless every use is const. An ArchiveReader's const members (restore,
// restore_to, restore_to_file, extract_to, find) may run on many threads at once; each
// calls its sink and progress callback on the calling thread only (restore_to decodes on
// one helper thread of its own besides).
//
// Memory: an ArchiveReader holds its table (about 150 bytes per entry) and, from
// from_memory, a copy of the archive. restore() holds the whole restored file; restore_to,
// restore_to_file and extract_to hold a few MB whatever the entry's size (the engine's
// window, a bounded buffer of 256 KB between decoder and filter, blocks of at most 64 KB).
// The in-memory ArchiveBuilder holds the whole archive; one made by create() holds only the
// entry being added (its bytes, the filter's output and the compressed stream). Both keep
// the compressor's tables (about 0.7 MB) from their first entry on, so that adding many
// small entries does not set them up for each.
//
// Link with ixo::ixo (CMake: find_package(ixo)) or `pkg-config --cflags --libs ixo`;
// C++20 is required.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The version of this header; library_version() gives the version of the library that
// runs, which can be a later one of the same major version.
#define IXO_VERSION_MAJOR 0
#define IXO_VERSION_MINOR 9
#define IXO_VERSION_PATCH 0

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
  cancelled,         // a progress callback returned false
  output_limit,      // decompress: the stream restores to more than its max_output bytes
};

// The code's name as written here ("damaged_archive"); "unknown" for a value outside the list.
const char* to_string(ErrorCode code) noexcept;

// The one exception type of the library. what() says what failed and where.
class ArchiveError : public std::runtime_error {
 public:
  ArchiveError(ErrorCode code, const std::string& message, int system_error = 0, std::string path = {})
      : std::runtime_error(message), code_(code), system_error_(system_error), path_(std::move(path)) {}
  ErrorCode code() const noexcept { return code_; }
  // The host's errno of the failed operation (ENOENT, EACCES, ENOSPC...); 0 when the
  // failure was not the host's.
  int system_error() const noexcept { return system_error_; }
  // The host file or directory the failure concerns; empty when none.
  const std::string& path() const noexcept { return path_; }

 private:
  ErrorCode code_;     // the kind of failure
  int system_error_;   // errno, or 0
  std::string path_;   // the file concerned, or empty
};

// Reports progress while a restore, extraction or add runs: `done` of `total` bytes (of
// the restored files; of the file being added). Called on the calling thread after each
// block of at most 64 KB; returning false stops the work within that block with an
// ArchiveError of ErrorCode::cancelled. An empty callback reports nothing.
using ProgressCallback = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// How an entry's file is stored (ArchiveEntry::method).
enum class EntryMethod : std::uint8_t {
  raw = 0,   // unchanged
  data = 1,  // delta filter or column transposition, then the compressor
  text = 2,  // text preprocessor, then the compressor
};

// DOS attribute bits (ArchiveEntry::attributes).
inline constexpr std::uint8_t ATTRIBUTE_READ_ONLY = 0x01;
inline constexpr std::uint8_t ATTRIBUTE_HIDDEN = 0x02;
inline constexpr std::uint8_t ATTRIBUTE_SYSTEM = 0x04;
inline constexpr std::uint8_t ATTRIBUTE_ARCHIVE = 0x20;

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
  std::uint8_t attributes = 0;      // DOS attribute bits (ATTRIBUTE...)
  EntryMethod method = EntryMethod::raw;  // other values than raw, data and text mean a damaged entry
  std::uint8_t last_byte = 0;       // the file's final byte
  std::uint16_t side_length = 0;    // bytes of delta-filter side data
  std::uint64_t offset = 0;         // where the entry starts in the archive

  // Path and name together, as the archive stores them ("SUB\README."); the same as dos_name().
  std::string full_name() const { return dos_name(); }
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
  bool crc_ok = false;             // crc32 equals the entry's stored CRC-32 and `data` holds
                                   // exactly the entry's original_size bytes
};

// A restore into a sink or a file: what was delivered and its CRC verdict.
struct RestoreVerdict {
  std::uint64_t size = 0;   // bytes delivered
  std::uint32_t crc32 = 0;  // CRC-32 of the bytes delivered
  bool crc_ok = false;      // crc32 equals the entry's stored CRC-32, and the entry's data
                            // restored to exactly its original_size bytes
};

// One entry of an extract_to, in archive order.
struct ExtractedEntry {
  std::string name;             // the entry's dos_name()
  std::string host_path;        // the file put in place, `directory` + '/' + its host name; empty when
                                // skipped or when it failed its check (nothing was put in place)
  bool skipped_unsafe = false;  // passed over: its path or name could lead outside, or it is the archive
  RestoreVerdict verdict;       // what was written (all zero when skipped)
};

// What extract_to throws when it stops before its end (a failure or a cancel): the
// ArchiveError of the stop, with the entries finished before it and the index of the one
// it stopped in, of which nothing was put in place.
class ExtractError : public ArchiveError {
 public:
  ExtractError(const ArchiveError& stop, std::vector<ExtractedEntry> done, std::size_t stopped_entry)
      : ArchiveError(stop), done_(std::move(done)), stopped_entry_(stopped_entry) {}
  // The entries finished, in archive order: extracted, skipped, or failed their check.
  const std::vector<ExtractedEntry>& done() const noexcept { return done_; }
  // The index of the entry being extracted when the stop came.
  std::size_t stopped_entry() const noexcept { return stopped_entry_; }

 private:
  std::vector<ExtractedEntry> done_;  // the entries before the stop
  std::size_t stopped_entry_;         // the entry of the stop
};

// Receives restored bytes in blocks of at most 64 KB; the span is valid during the call.
using RestoreSink = std::function<void(std::span<const std::uint8_t> block)>;

// An archive opened for reading: its table of entries, read once, and restores on demand.
class ArchiveReader {
 public:
  // Opens an archive file and reads its whole table, as `ixo l` reads it. Throws
  // ArchiveError: io_error (cannot open or read; with errno and the path), not_archive,
  // wrong_version, damaged_archive (an entry's path, record, side data or payload runs
  // past the end of the archive, a size is negative, or a raw entry's payload is not the
  // size of its file; the message names the entry's offset). The file stays open for
  // restores.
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
  // Restores entry `index` as restore() does, streamed: the payload is read and decoded
  // block by block and the restored bytes go to `sink` in blocks of at most 64 KB, at most
  // the entry's original_size in all (an entry whose data would give more, or gives
  // fewer, fails its verdict). Throws as restore() does, ErrorCode::cancelled when
  // `progress` returns false, and whatever `sink` throws; either stops the restore within
  // one block.
  RestoreVerdict restore_to(std::size_t index, const RestoreSink& sink, const ProgressCallback& progress = {}) const;
  // Streams entry `index` into the host file `destination` (the entry's time and
  // attributes are not applied). The bytes go to a new file under a temporary name in the
  // destination's directory, which takes the destination's place only when the restore
  // is complete and its verdict OK: a failed, cancelled or killed restore, or one that
  // fails its check, leaves the destination as it was. The file that was there is
  // replaced, never written (its other hard links keep its contents). A symbolic link, a
  // directory or a read-only file at the destination is refused (io_error, EACCES) before
  // anything is written; the directories of the path are the caller's and may be links.
  // Throws as restore_to() does; io_error with errno and the path when the file cannot be
  // created, written or put in place.
  RestoreVerdict restore_to_file(std::size_t index, const std::string& destination,
                                 const ProgressCallback& progress = {}) const;

  // Restores every entry below the host directory `directory` (which must exist) as
  // `ixo x` does there: the entry's directories are made as needed, each reached from the
  // one before it with no link followed. Each file is written new under a temporary name
  // in its directory and takes its name, with the entry's time and attributes, only when
  // it is complete and its check passed: a failed, cancelled or killed extraction never
  // leaves a partial file at an entry's name nor removes the file that was there (a link,
  // a directory or a read-only file at the name is refused). An entry whose path or name
  // could lead outside `directory` (absolute, a drive, "." or ".." components, control
  // bytes, a work file's name, a path over 79 characters), or that would replace the
  // archive itself, is skipped and reported. `progress` counts the bytes of all entries
  // extracted. Throws ExtractError, an ArchiveError as restore_to() throws, or io_error
  // with errno and the path when a directory or file cannot be made or written; it carries
  // the entries finished before the stop, which stay extracted.
  std::vector<ExtractedEntry> extract_to(const std::string& directory, const ProgressCallback& progress = {}) const;

  // The first entry named `name`: its DOS path and name ("SUB\README.TXT", either
  // separator, ASCII letters in any case, as DOS compares names) or its host_name()
  // ("SUB/README"); nullopt when there is none.
  std::optional<std::size_t> find(std::string_view name) const;

 private:
  struct Source;
  // extract_to's work; `results` holds the entries begun, the last one unfinished on a throw.
  void extract_entries(const std::string& directory, const ProgressCallback& progress,
                       std::vector<ExtractedEntry>& results) const;
  ArchiveReader(std::shared_ptr<const Source> source, std::vector<ArchiveEntry> entries);

  std::shared_ptr<const Source> source_;  // the archive bytes, in a file or in memory
  std::vector<ArchiveEntry> entries_;     // the table, in archive order
};

// Settings of an ArchiveBuilder.
struct BuildOptions {
  bool delta_filter = true;  // false: like `ixo a /MM`, non-text files are compressed unfiltered
};

// Builds a new archive entry by entry, choosing each method as `ixo a` does: in memory
// (the constructor), or into a file as it goes (create()). An add that fails or is
// cancelled leaves the archive as it was.
class ArchiveBuilder {
 public:
  explicit ArchiveBuilder(BuildOptions options = {});
  // A builder that writes the archive to the host file `path` as it goes: the header at
  // once, each entry when it is added, so that after every add the file is a complete
  // archive of the entries so far. The file is new: one that was at `path` is removed
  // first, never written (its other hard links keep its contents); a symbolic link, a
  // directory or a read-only file there is refused (io_error, EACCES) with nothing
  // written. The directories of the path are the caller's and may be links. Throws
  // ArchiveError io_error (with errno and the path).
  static ArchiveBuilder create(const std::string& path, BuildOptions options = {});
  ~ArchiveBuilder();
  ArchiveBuilder(ArchiveBuilder&& other) noexcept;
  ArchiveBuilder& operator=(ArchiveBuilder&& other) noexcept;

  // Adds the host file `host_path` under `archive_dir` ("" or "sub/deep", host names in
  // UTF-8, either separator), named, dated and attributed as a directory search shows it
  // to `ixo a` (a long name gets its alias, MEETIN~1.TXT; résumé.txt is R\x82SUM\x82.TXT).
  // Each directory of `archive_dir` gets its DOS name as add_bytes() gives it. Throws
  // ArchiveError: io_error (missing or unreadable file), invalid_argument (not a regular
  // file, over 2^31 - 1 bytes, a path the format cannot hold, or a name already given in
  // its directory), cancelled (`progress` returned false), and io_error when a builder of
  // create() cannot write.
  ArchiveEntry add_file(const std::string& host_path, std::string_view archive_dir = {},
                        const ProgressCallback& progress = {});
  // Adds the files of the host directory `directory`, and with `recurse` those of every
  // directory below it, exactly as `ixo a` (`ixo a /r`) run there collects and stores them:
  // the same order, DOS names, times, attributes and methods, so the archive's bytes are
  // those of the program's. As there, a file over 2^31 - 1 bytes, a directory whose path
  // would exceed 79 characters and one that cannot be read are skipped, and so is the
  // archive this builder writes; each file is opened below `directory` one directory at a
  // time with no link followed, and read to at most its listed size. Returns the entries
  // added. Throws as add_file(); a file that cannot be opened or read stops the add with
  // io_error, the entries before it kept.
  std::vector<ArchiveEntry> add_tree(const std::string& directory, bool recurse = true,
                                     const ProgressCallback& progress = {});
  // Adds `data` as `entry_name`, a host path in UTF-8 ("sub/Meeting notes.txt", either
  // separator). Each component gets the DOS name `ixo a` gives a host file of that name
  // among the names given before it in its directory: a valid 8.3 name upper-cased in code
  // page 437 ("café.txt" -> "CAF\x82.TXT"), any other its alias ("MEETIN~1.TXT"); a
  // directory given again in any ASCII case is the same directory, and a name without a
  // dot is stored with one ("README" -> "README."). Throws ArchiveError invalid_argument,
  // naming it, for a name that cannot be stored (empty, ".", "..", a drive, a path over 79
  // characters) or that was given before in its directory, ignoring ASCII case, or for
  // data over 2^31 - 1 bytes; cancelled and io_error as add_file.
  ArchiveEntry add_bytes(std::string_view entry_name, std::span<const std::uint8_t> data,
                         std::uint32_t dos_time = EARLIEST_DOS_TIME, std::uint8_t attributes = ATTRIBUTE_ARCHIVE,
                         const ProgressCallback& progress = {});

  // The archive so far, the header and every entry added; empty for a builder of
  // create(), which holds no image.
  const std::vector<std::uint8_t>& bytes() const noexcept { return archive_; }
  const std::vector<ArchiveEntry>& entries() const noexcept { return entries_; }
  // Writes the archive to the host file `path`, as restore_to_file() writes a file: under
  // a temporary name, put in place of the file at `path` only when all of it is written;
  // a symbolic link, a directory or a read-only file at `path` is refused. Throws
  // ArchiveError io_error, invalid_argument for a builder of create() (its file is the
  // archive) or one closed or moved from.
  void save(const std::string& path) const;
  // Closes the file of a builder of create(), reporting a failure as io_error; the
  // destructor closes it silently. No add is possible afterwards.
  void close();

  // 1980-01-01 00:00:00, the earliest DOS time.
  static constexpr std::uint32_t EARLIEST_DOS_TIME = 0x00210000;

 private:
  struct OutputFile;
  struct State;
  ArchiveEntry add_entry(std::string path, std::string name, std::span<const std::uint8_t> data,
                         std::uint32_t dos_time, std::uint8_t attributes, const ProgressCallback& progress);

  BuildOptions options_;                // filter settings for every entry
  std::vector<std::uint8_t> archive_;   // the archive image: header, then the entries (in memory only)
  std::vector<ArchiveEntry> entries_;   // the entries added, in order
  std::unique_ptr<OutputFile> file_;    // the archive file of a builder of create(), else null
  std::unique_ptr<State> state_;        // names given so far, compressor tables; null when moved from
};

// The DOS name `ixo a` gives the host file `host_name` (UTF-8) in a directory whose files
// and directories are `directory_names` (host names; `host_name` among them or not): its
// 8.3 name upper-cased in code page 437 when it is valid and no name before it in byte
// order took it, else its alias ("Meeting notes.txt" -> "MEETIN~1.TXT").
std::string dos_name_among(std::string_view host_name, const std::vector<std::string>& directory_names);

// The engine's compressed stream of `data`: what an entry of method data or text holds
// after the filter. Throws ArchiveError out_of_memory.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> data);
// The bytes a compressed stream restores to, at most `max_output` of them. Decoding never
// reads or writes out of bounds. Throws ArchiveError output_limit when the stream would
// restore more than `max_output` bytes (decoding stops there); damaged_archive when it
// ends without its end mark or goes on in blocks after it; out_of_memory. (A damaged stream can still restore wrong bytes up to a chance
// end mark: only a CRC-32 tells.)
std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> stream,
                                     std::size_t max_output = static_cast<std::size_t>(-1));

}  // namespace ixo

#pragma GCC visibility pop
