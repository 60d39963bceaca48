// The library's builder (ixo/archive.h): each method chosen as Add chooses it, entries appended to an image in memory or to the archive file; compress and decompress.
#include <algorithm>
#include <cerrno>
#include <utility>

#include "archive/add_prepare.h"
#include "archive/archive_format.h"
#include "archive/entry_names.h"
#include "archive/extract_safety.h"
#include "archive/library_internal.h"
#include "engine/decompressor.h"
#include "engine/memory_compression.h"
#include "ixo/archive.h"
#include "support/directory_walk.h"
#include "support/memory_byte_stream.h"
#include "support/platform/console.h"
#include "support/platform/cpu_count.h"
#include "support/platform/dir_search.h"
#include "support/platform/directory_handle.h"
#include "support/platform/dos.h"
#include "support/platform/dos_names.h"
#include "support/platform/host_file.h"
#include "support/platform/source_files.h"
#include "support/upper_copy.h"

namespace ixo {
namespace {

std::vector<uint8_t> read_host_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  bool opened = false;
  const int error = read_whole_file(path, bytes, static_cast<uint64_t>(MAX_ENTRY_SIZE), opened);
  if (error == EFBIG) fail(ErrorCode::invalid_argument, "file over 2^31 - 1 bytes: " + path, 0, path);
  if (error != 0) fail_on_host(opened ? "cannot read" : "cannot open", path, error);
  return bytes;
}

}  // namespace

// The archive file of a builder of create(): entries are appended at its end.
struct ArchiveBuilder::OutputFile {
  explicit OutputFile(int descriptor) : file(descriptor) {}
  HostFile file;     // the archive, open for writing
  std::string path;  // its name, for messages
  uint64_t size = 0; // bytes of complete entries (and the header) written

  // Writes `parts` one after another at the end; on a failure cuts the file back to its
  // complete entries and fails.
  void append(std::initializer_list<std::span<const uint8_t>> parts) {
    uint64_t at = size;
    for (const std::span<const uint8_t> part : parts) {
      if (const int error = file.write_at(part, at); error != 0) {
        if (file.truncate(size) != 0) {
          // The cut failing too leaves a partial entry; the write's reason is the one reported.
        }
        fail_on_host("cannot write", path, error);
      }
      at += part.size();
    }
    size = at;
  }
};

// What the builder keeps from one add to the next.
struct ArchiveBuilder::State {
  EntryNames names;   // the names given so far, directory by directory
  Compressor engine;  // the serial compressor's tables, reset lazily for each entry
  PrepareScratch scratch;  // the filters and buffers kept from entry to entry
};

ArchiveBuilder::ArchiveBuilder(BuildOptions options) : options_(options), state_(std::make_unique<State>()) {
  const auto header = encode_archive_header();
  archive_.assign(header.begin(), header.end());
}

ArchiveBuilder::~ArchiveBuilder() = default;
ArchiveBuilder::ArchiveBuilder(ArchiveBuilder&& other) noexcept = default;
ArchiveBuilder& ArchiveBuilder::operator=(ArchiveBuilder&& other) noexcept = default;

ArchiveBuilder ArchiveBuilder::create(const std::string& path, BuildOptions options) {
  return guarded("create", [&] {
    std::string leaf;
    const DirectoryHandle directory = DirectoryHandle::open_parent(path, leaf);
    if (!directory.is_open()) fail_on_host("cannot create", path, errno);
    auto file = std::make_unique<OutputFile>(directory.create_file(leaf));
    if (!file->file.is_open()) fail_on_host("cannot create", path, errno);
    file->path = path;
    const auto header = encode_archive_header();
    file->append({header});
    ArchiveBuilder builder(options);
    builder.archive_.clear();
    builder.file_ = std::move(file);
    return builder;
  });
}

void ArchiveBuilder::close() {
  if (!file_) return;
  const std::unique_ptr<OutputFile> file = std::move(file_);
  if (const int error = file->file.close(); error != 0) fail_on_host("cannot write", file->path, error);
}

ArchiveEntry ArchiveBuilder::add_file(const std::string& host_path, std::string_view archive_dir,
                                      const ProgressCallback& progress) {
  return guarded("add", [&] {
    if (!state_) fail(ErrorCode::invalid_argument, "add to a closed archive builder");
    const std::size_t split = host_path.find_last_of('/');
    const std::string host_dir = split == std::string::npos ? std::string() : host_path.substr(0, split + 1);
    const std::string host_name = split == std::string::npos ? host_path : host_path.substr(split + 1);
    bool regular = false;
    if (const int error = regular_file_status(host_path, regular); error != 0) fail_on_host("cannot open", host_path, error);
    if (host_name.empty() || !regular) {
      fail(ErrorCode::invalid_argument, "not a regular file: " + host_path, 0, host_path);
    }

    // The directory search names the file as Add sees it; the exact name finds it even
    // when it is shown under an alias.
    Console quiet(-1, false);
    Dos dos(quiet);
    const bool wildcards = host_name.find_first_of("*?") != std::string::npos;
    const uint8_t files = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;
    const SearchResult* match = nullptr;
    const std::string dos_dir = dos_path_from_host(host_dir);
    const std::vector<SearchResult> found =
        find_files(dos, dos_dir + (wildcards ? "*.*" : dos_path_from_host(host_name)), files);
    for (const SearchResult& result : found) {
      const std::string resolved = dos.host_path(dos_dir + result.name);
      if (resolved.substr(resolved.find_last_of('/') + 1) == host_name) match = &result;
    }
    if (match == nullptr) fail(ErrorCode::invalid_argument, "not a regular file: " + host_path, 0, host_path);
    if (match->size > MAX_ENTRY_SIZE) {
      fail(ErrorCode::invalid_argument, "file over 2^31 - 1 bytes: " + host_path, 0, host_path);
    }
    const EntryNames::Plan plan = state_->names.plan_searched(archive_dir, host_name, match->name);
    const std::vector<uint8_t> data = read_host_file(host_path);
    ArchiveEntry added = add_entry(plan.path, plan.name, data, match->timestamp, match->attributes, progress);
    state_->names.commit(plan);
    return added;
  });
}

std::vector<ArchiveEntry> ArchiveBuilder::add_tree(const std::string& directory, bool recurse,
                                                   const ProgressCallback& progress) {
  return guarded("add", [&] {
    if (!state_) fail(ErrorCode::invalid_argument, "add to a closed archive builder");
    Console quiet(-1, false);
    Dos dos(quiet);
    // Collection: the walk `ixo a` makes in `directory`, files before subdirectories.
    std::vector<SourceDirectory> directories(1);
    directories[0].host_name = directory;
    if (!DirectoryHandle::open(directory).identity(directories[0].identity)) {
      fail_on_host("cannot open", directory, errno);
    }
    const std::string search_dir = dos_path_from_host(directory.ends_with('/') ? directory : directory + "/");
    struct Collected {
      SearchResult file;
      std::string stored_path;
      int32_t directory;
    };
    std::vector<Collected> collected;
    walk_directory(dos, search_dir, ".\\", "*.*", recurse, directories, 0,
                   [&](const std::string& found_dir, const std::string& dir_path, int32_t found_in,
                       const SearchResult& file) {
                     if (file.size > MAX_ENTRY_SIZE) return;
                     if (file_ && file_->file.is_same_file(dos.host_path(found_dir + file.name))) return;
                     collected.push_back({file, dir_path.substr(2), found_in});
                   });
    SourceOpener opener(directories);
    std::vector<ArchiveEntry> added;
    for (const Collected& found : collected) {
      const EntryNames::Plan plan = state_->names.plan_walked(found.stored_path, found.file.host_name, found.file.name);
      std::vector<uint8_t> data;
      bool changed = false;
      int dos_error = 0;
      if (!opener.read_once({found.directory, found.file.host_name, found.file.link}, static_cast<int32_t>(found.file.size),
                            found.file.modified_ns, data, changed, dos_error)) {
        fail(ErrorCode::io_error, "cannot read " + directory + "/" + found.stored_path + found.file.host_name +
                                      " (DOS error " + std::to_string(dos_error) + ")", 0, directory);
      }
      added.push_back(add_entry(plan.path, plan.name, data, found.file.timestamp, found.file.attributes, progress));
      state_->names.commit(plan);
    }
    return added;
  });
}

ArchiveEntry ArchiveBuilder::add_bytes(std::string_view entry_name, std::span<const std::uint8_t> data,
                                       std::uint32_t dos_time, std::uint8_t attributes,
                                       const ProgressCallback& progress) {
  return guarded("add", [&] {
    const std::size_t split = entry_name.find_last_of("\\/");
    const std::string_view dir = split == std::string_view::npos ? std::string_view() : entry_name.substr(0, split + 1);
    const std::string_view name = split == std::string_view::npos ? entry_name : entry_name.substr(split + 1);
    if (static_cast<uint64_t>(data.size()) > static_cast<uint64_t>(MAX_ENTRY_SIZE)) {
      fail(ErrorCode::invalid_argument, "data over 2^31 - 1 bytes for " + std::string(entry_name));
    }
    if (!state_) fail(ErrorCode::invalid_argument, "add to a closed archive builder");
    const EntryNames::Plan plan = state_->names.plan(dir, name);
    ArchiveEntry added = add_entry(plan.path, plan.name, data, dos_time, attributes, progress);
    state_->names.commit(plan);
    return added;
  });
}

ArchiveEntry ArchiveBuilder::add_entry(std::string path, std::string name, std::span<const std::uint8_t> data,
                                       std::uint32_t dos_time, std::uint8_t attributes,
                                       const ProgressCallback& progress) {
  if (!file_ && archive_.empty()) fail(ErrorCode::invalid_argument, "add to a closed archive builder");
  EntryRecord record;
  record.set_name(name);
  record.orig_size = static_cast<int32_t>(data.size());
  record.timestamp = dos_time;
  record.attributes = attributes;
  record.method = METHOD_RAW;
  std::vector<uint8_t> side;
  std::vector<uint8_t> stream;
  std::span<const uint8_t> payload;
  if (!data.empty()) {
    // The compressor's input blocks are the progress (the coded form of a text is
    // shorter than the text: its last report comes after compression).
    const uint64_t total = data.size();
    uint64_t consumed = 0;
    auto report = [&](uint64_t done) {
      if (!progress(std::min(done, total), total)) fail(ErrorCode::cancelled, "add of " + path + name + " cancelled");
    };
    EngineHooks hooks;
    if (progress) {
      hooks.on_input_block = [&](int32_t count, uint8_t) {
        consumed += static_cast<uint64_t>(count);
        report(consumed);
      };
    }
    // The source name Add hands the filters decides the delta filter's candidates.
    // One entry at a time: its match search may take every CPU (the same stream), except
    // under an address-space limit, where the search's memory could make a build fail.
    const int32_t search_workers = address_space_limited() ? 0 : usable_cpu_count() - 1;
    PreparedFile prepared = prepare_bytes(data, ".\\" + path + name, !options_.delta_filter, state_->scratch,
                                           search_workers, hooks, &state_->engine);
    if (progress && consumed < total) report(total);
    record.crc32 = prepared.crc32;
    record.last_byte = prepared.last_byte;
    record.method = method_of(prepared.path);
    side = std::move(prepared.side);
    stream = std::move(prepared.stream);
    // Raw only when the stream is strictly longer; the side data stays in the entry.
    if (prepared.raw) {
      record.method = METHOD_RAW;
      payload = data;
    } else {
      payload = stream;
    }
    record.side_length = static_cast<uint16_t>(side.size());
  }
  record.comp_size = static_cast<int32_t>(payload.size());
  if (file_) {
    const uint64_t offset = file_->size;
    std::vector<uint8_t> head;
    append_entry(head, path, record, side, {});
    file_->append({head, payload});
    entries_.push_back(entry_from_record(path, record, offset));
    return entries_.back();
  }
  const std::size_t offset = archive_.size();
  try {
    append_entry(archive_, path, record, side, payload);
    entries_.push_back(entry_from_record(path, record, offset));
  } catch (...) {
    archive_.resize(offset);  // a failed add leaves the archive as it was
    throw;
  }
  return entries_.back();
}

void ArchiveBuilder::save(const std::string& path) const {
  if (file_) fail(ErrorCode::invalid_argument, "a builder writing " + file_->path + " holds no image to save");
  if (archive_.empty()) fail(ErrorCode::invalid_argument, "a closed archive builder holds no image to save");
  write_host_file(path, archive_);
}

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> data) {
  return guarded("compress", [&] { return compress_bytes(data); });
}

std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> stream, std::size_t max_output) {
  return guarded("decompress", [&] {
    MemorySource source(stream);
    MemorySink sink;
    const std::size_t limit = std::min<std::size_t>(max_output, static_cast<std::size_t>(INT64_MAX));
    sink.bytes().reserve(std::min(limit, stream.size() * 3 + 16));
    BoundedSink bounded(sink, static_cast<int64_t>(limit));
    bool reached_end_symbol = false;
    decompress_stream(source, bounded, EngineHooks{}, &reached_end_symbol);
    if (bounded.exceeded()) {
      fail(ErrorCode::output_limit, "stream restores to more than " + std::to_string(max_output) + " bytes");
    }
    if (!reached_end_symbol) fail(ErrorCode::damaged_archive, "stream ends without its end mark");
    // The reader takes the stream block by block and none after the one with the end mark.
    uint8_t probe = 0;
    if (source.read_block(&probe, 1) != 0) fail(ErrorCode::damaged_archive, "stream goes on after its end mark");
    return std::move(sink.bytes());
  });
}
}  // namespace ixo
