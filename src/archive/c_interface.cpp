// The C interface (ixo/ixo.h) over the C++ library: handles, statuses and messages.
#include "ixo/ixo.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "ixo/archive.h"
#include "support/platform/host_file.h"

// Puts a C face on the library: opaque handles own a C++ reader or builder, and failures come back
// as a status instead of an exception. A call checks its pointers first, then runs the C++ work
// inside guarded, which maps exceptions to a status and fills the caller's ixo_error through
// report. A reader lives from an open call to ixo_reader_close, a builder from ixo_builder_create
// to ixo_builder_close. Verdict, count and error outputs may be null, but the place for a new
// handle may not.
struct ixo_reader {
  explicit ixo_reader(ixo::ArchiveReader opened) : archive(std::move(opened)) {
    for (const ixo::ArchiveEntry& entry : archive.entries()) {
      // Both lists follow the order of entries(), so one index serves all three. They are filled
      // once and not changed afterwards, which keeps the c_str() pointers given out in ixo_entry
      // valid until the reader is closed.
      dos_names.push_back(entry.dos_name());
      host_names.push_back(entry.host_name());
    }
  }
  ixo::ArchiveReader archive;
  std::vector<std::string> dos_names;   // the strings ixo_entry points to
  std::vector<std::string> host_names;
};

struct ixo_builder {
  explicit ixo_builder(ixo::ArchiveBuilder created) : archive(std::move(created)) {}
  ixo::ArchiveBuilder archive;
};

namespace {

ixo_status status_of(ixo::ErrorCode code) {
  switch (code) {
    case ixo::ErrorCode::io_error: return IXO_IO_ERROR;
    case ixo::ErrorCode::not_archive: return IXO_NOT_ARCHIVE;
    case ixo::ErrorCode::wrong_version: return IXO_WRONG_VERSION;
    case ixo::ErrorCode::damaged_archive: return IXO_DAMAGED_ARCHIVE;
    case ixo::ErrorCode::unknown_method: return IXO_UNKNOWN_METHOD;
    case ixo::ErrorCode::invalid_argument: return IXO_INVALID_ARGUMENT;
    case ixo::ErrorCode::out_of_memory: return IXO_OUT_OF_MEMORY;
    case ixo::ErrorCode::cancelled: return IXO_CANCELLED;
    case ixo::ErrorCode::output_limit: return IXO_OUTPUT_LIMIT;
  }
  // Reached for a value outside the enumerators; with no default above, a compiler can still warn
  // about an unhandled code.
  return IXO_IO_ERROR;
}

// Returns the status it was given, so a caller can fill the error and return in one statement. A
// null `error` loses the details but not the status.
ixo_status report(ixo_error* error, ixo_status status, int system_error, const char* message) {
  if (error != nullptr) {
    error->status = status;
    error->system_error = system_error;
    std::strncpy(error->message, message, sizeof error->message - 1);
    // strncpy writes no terminator when the message fills the space, so a long message is cut and
    // ended here.
    error->message[sizeof error->message - 1] = '\0';
  }
  return status;
}

// Runs `work`, turning every exception into a status; no exception leaves the C interface.
template <typename Work>
ixo_status guarded(ixo_error* error, Work&& work) {
  try {
    work();
    // Success overwrites whatever an earlier call left in the caller's error.
    if (error != nullptr) *error = ixo_error{IXO_OK, 0, {}};
    return IXO_OK;
  } catch (const ixo::ArchiveError& failure) {
    return report(error, status_of(failure.code()), failure.system_error(), failure.what());
  } catch (const std::bad_alloc&) {
    // Handlers are tried in order: below the std::exception handler this one would never run, and
    // a lack of memory would be reported as an I/O error.
    return report(error, IXO_OUT_OF_MEMORY, 0, "out of memory");
  } catch (const std::exception& failure) {
    return report(error, IXO_IO_ERROR, 0, failure.what());
  }
}

void put_verdict(ixo_verdict* out, const ixo::RestoreVerdict& verdict) {
  // Runs only after a restore has returned; when it throws, the caller's verdict keeps its old
  // contents.
  if (out != nullptr) *out = ixo_verdict{verdict.size, verdict.crc32, verdict.crc_ok ? 1 : 0};
}

ixo_status invalid(ixo_error* error, const char* what) { return report(error, IXO_INVALID_ARGUMENT, 0, what); }

// Counts of an extraction's entries: put in place, skipped as unsafe, failed their check.
void count(const std::vector<ixo::ExtractedEntry>& entries, size_t* extracted, size_t* skipped, size_t* failed) {
  size_t placed = 0, unsafe = 0, damaged = 0;
  for (const ixo::ExtractedEntry& entry : entries) {
    // Tested before the verdict, so a skipped entry counts as unsafe whatever its crc_ok says.
    // Each entry lands in exactly one count.
    if (entry.skipped_unsafe) {
      ++unsafe;
    } else if (entry.verdict.crc_ok) {
      ++placed;
    } else {
      ++damaged;
    }
  }
  if (extracted != nullptr) *extracted = placed;
  if (skipped != nullptr) *skipped = unsafe;
  if (failed != nullptr) *failed = damaged;
}

}  // namespace

extern "C" {

const char* ixo_version(void) { return ixo::library_version(); }

const char* ixo_status_name(ixo_status status) {
  switch (status) {
    case IXO_OK: return "ok";
    case IXO_IO_ERROR: return "io_error";
    case IXO_NOT_ARCHIVE: return "not_archive";
    case IXO_WRONG_VERSION: return "wrong_version";
    case IXO_DAMAGED_ARCHIVE: return "damaged_archive";
    case IXO_UNKNOWN_METHOD: return "unknown_method";
    case IXO_INVALID_ARGUMENT: return "invalid_argument";
    case IXO_OUT_OF_MEMORY: return "out_of_memory";
    case IXO_CANCELLED: return "cancelled";
    case IXO_OUTPUT_LIMIT: return "output_limit";
  }
  return "unknown";
}

ixo_status ixo_reader_open(const char* path, ixo_reader** reader, ixo_error* error) {
  if (path == nullptr || reader == nullptr) return invalid(error, "ixo_reader_open: a null argument");
  *reader = nullptr;
  // The handle was set to null above and is assigned only once construction succeeds, so after a
  // failure the caller holds null, which ixo_reader_close accepts.
  return guarded(error, [&] { *reader = new ixo_reader(ixo::ArchiveReader::open(path)); });
}

ixo_status ixo_reader_open_memory(const void* bytes, size_t size, ixo_reader** reader, ixo_error* error) {
  // A null `bytes` is accepted with size 0, so an empty image is judged by the library and not
  // refused here as a bad argument.
  if ((bytes == nullptr && size > 0) || reader == nullptr) return invalid(error, "ixo_reader_open_memory: a null argument");
  *reader = nullptr;
  return guarded(error, [&] {
    *reader = new ixo_reader(ixo::ArchiveReader::from_memory({static_cast<const std::uint8_t*>(bytes), size}));
  });
}

void ixo_reader_close(ixo_reader* reader) { delete reader; }

size_t ixo_reader_count(const ixo_reader* reader) { return reader == nullptr ? 0 : reader->archive.entries().size(); }

ixo_status ixo_reader_entry(const ixo_reader* reader, size_t index, ixo_entry* entry) {
  // The null test on `reader` comes first because the index test uses it. With 3 entries, indexes
  // 0 to 2 pass. There is no ixo_error here: the status alone tells.
  if (reader == nullptr || entry == nullptr || index >= reader->archive.entries().size()) return IXO_INVALID_ARGUMENT;
  const ixo::ArchiveEntry& found = reader->archive.entries()[index];
  *entry = ixo_entry{reader->dos_names[index].c_str(), reader->host_names[index].c_str(), found.original_size,
                     found.stored_size,  found.crc32, found.dos_time, found.attributes,
                     static_cast<uint8_t>(found.method)};
  return IXO_OK;
}

ixo_status ixo_reader_find(const ixo_reader* reader, const char* name, size_t* index) {
  if (reader == nullptr || name == nullptr || index == nullptr) return IXO_INVALID_ARGUMENT;
  const std::optional<std::size_t> found = reader->archive.find(name);
  // A name that is not found gives the same status as a null argument, and `*index` stays
  // unchanged.
  if (!found) return IXO_INVALID_ARGUMENT;
  *index = *found;
  return IXO_OK;
}

ixo_status ixo_reader_restore(const ixo_reader* reader, size_t index, ixo_sink sink, void* context,
                              ixo_verdict* verdict, ixo_error* error) {
  if (reader == nullptr || sink == nullptr) return invalid(error, "ixo_reader_restore: a null argument");
  // The index is not checked here but handed to restore_to, inside guarded so that a thrown
  // refusal becomes a status.
  return guarded(error, [&] {
    put_verdict(verdict, reader->archive.restore_to(index, [&](std::span<const std::uint8_t> block) {
      if (sink(context, block.data(), block.size()) != 0) {
        // Throwing is how a nonzero answer from the sink gets out of restore_to; guarded then
        // turns it into IXO_CANCELLED. Blocks the sink already took are not recalled.
        throw ixo::ArchiveError(ixo::ErrorCode::cancelled, "restore cancelled by its sink");
      }
    }));
  });
}

ixo_status ixo_reader_restore_to_fd(const ixo_reader* reader, size_t index, int fd, ixo_verdict* verdict,
                                    ixo_error* error) {
  if (reader == nullptr || fd < 0) return invalid(error, "ixo_reader_restore_to_fd: no reader or descriptor");
  return guarded(error, [&] {
    put_verdict(verdict, reader->archive.restore_to(index, [&](std::span<const std::uint8_t> block) {
      // `failed` serves as an errno value: strerror puts it in the message, and it also travels as
      // the system_error the caller sees. The descriptor stays open and remains the caller's.
      if (const int failed = ixo::write_all(fd, block); failed != 0) {
        throw ixo::ArchiveError(ixo::ErrorCode::io_error, "cannot write to descriptor " + std::to_string(fd) + ": " +
                                                              std::strerror(failed), failed);
      }
    }));
  });
}

ixo_status ixo_reader_restore_to_file(const ixo_reader* reader, size_t index, const char* destination,
                                      ixo_verdict* verdict, ixo_error* error) {
  if (reader == nullptr || destination == nullptr) return invalid(error, "ixo_reader_restore_to_file: a null argument");
  return guarded(error, [&] { put_verdict(verdict, reader->archive.restore_to_file(index, destination)); });
}

ixo_status ixo_reader_extract_to(const ixo_reader* reader, const char* directory, size_t* extracted, size_t* skipped,
                                 size_t* failed, ixo_error* error) {
  if (reader == nullptr || directory == nullptr) return invalid(error, "ixo_reader_extract_to: a null argument");
  // Zeroes the counts before the work starts, so a failure that brings no list of entries still
  // leaves them defined.
  count({}, extracted, skipped, failed);
  try {
    count(reader->archive.extract_to(directory), extracted, skipped, failed);
  } catch (const ixo::ExtractError& stop) {
    // An ExtractError carries the entries dealt with before the stop, so the caller learns how far
    // the extraction got even though the call fails.
    count(stop.done(), extracted, skipped, failed);
    return report(error, status_of(stop.code()), stop.system_error(), stop.what());
  } catch (...) {
    // Rethrows the exception being handled inside guarded, which reuses its mapping to statuses
    // instead of repeating the handlers here.
    return guarded(error, [] { throw; });
  }
  if (error != nullptr) *error = ixo_error{IXO_OK, 0, {}};
  return IXO_OK;
}

ixo_status ixo_builder_create(const char* path, int delta_filter, ixo_builder** builder, ixo_error* error) {
  if (path == nullptr || builder == nullptr) return invalid(error, "ixo_builder_create: a null argument");
  *builder = nullptr;
  return guarded(error, [&] {
    ixo::BuildOptions options;
    // C passes the flag as an int; any nonzero value turns the filter on.
    options.delta_filter = delta_filter != 0;
    *builder = new ixo_builder(ixo::ArchiveBuilder::create(path, options));
  });
}

ixo_status ixo_builder_add_file(ixo_builder* builder, const char* host_path, const char* archive_dir, ixo_error* error) {
  if (builder == nullptr || host_path == nullptr) return invalid(error, "ixo_builder_add_file: a null argument");
  // A null `archive_dir` means the same as an empty one.
  return guarded(error, [&] { builder->archive.add_file(host_path, archive_dir == nullptr ? "" : archive_dir); });
}

ixo_status ixo_builder_add_bytes(ixo_builder* builder, const char* name, const void* data, size_t size,
                                 uint32_t dos_time, uint8_t attributes, ixo_error* error) {
  if (builder == nullptr || name == nullptr || (data == nullptr && size > 0)) {
    return invalid(error, "ixo_builder_add_bytes: a null argument");
  }
  return guarded(error, [&] {
    builder->archive.add_bytes(name, {static_cast<const std::uint8_t*>(data), size}, dos_time, attributes);
  });
}

ixo_status ixo_builder_add_tree(ixo_builder* builder, const char* directory, int recurse, ixo_error* error) {
  if (builder == nullptr || directory == nullptr) return invalid(error, "ixo_builder_add_tree: a null argument");
  return guarded(error, [&] { builder->archive.add_tree(directory, recurse != 0); });
}

ixo_status ixo_builder_close(ixo_builder* builder, ixo_error* error) {
  if (builder == nullptr) return invalid(error, "ixo_builder_close: no builder");
  // close() runs under guarded before the delete, so a failure to finish the archive reaches the
  // caller.
  const ixo_status status = guarded(error, [&] { builder->archive.close(); });
  // The handle is freed whether or not close() succeeded, so the caller must not use it again or
  // retry the close.
  delete builder;
  return status;
}

}  // extern "C"
