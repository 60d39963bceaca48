// What the library's reader and builder share: its errors, its record conversions, its staged host files.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "archive/archive_format.h"
#include "ixo/archive.h"
#include "support/platform/program_stop.h"
#include "support/platform/staged_file.h"

namespace ixo {

// Throws the library's error.
[[noreturn]] void fail(ErrorCode code, const std::string& message, int system_error = 0, std::string path = {});

// A failed host operation on `path`: the message names it and the host's reason.
[[noreturn]] void fail_on_host(const std::string& what, const std::string& path, int system_error);

// Runs `work`, turning memory shortage and a helper thread that could not start into
// ArchiveError.
template <typename Work>
auto guard_host_errors(const char* operation, Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    fail(ErrorCode::out_of_memory, std::string(operation) + ": out of memory");
  } catch (const std::system_error& error) {
    fail(ErrorCode::out_of_memory, std::string(operation) + ": " + error.what(), error.code().value());
  }
}

// guard_host_errors for the builder, which runs the engine: the engine's stop for memory
// it could not get is out_of_memory; any other stop names the operation and file that
// failed, as the platform layer described them.
template <typename Work>
auto guarded(const char* operation, Work&& work) -> decltype(work()) {
  return guard_host_errors(operation, [&]() -> decltype(work()) {
    try {
      return work();
    } catch (const OutOfMemoryStop&) {
      fail(ErrorCode::out_of_memory, std::string(operation) + ": out of memory");
    } catch (const ProgramStop& stop) {
      std::string failed = stop.console_text;
      while (!failed.empty() && (failed.back() == '\n' || failed.back() == '\r')) failed.pop_back();
      fail(ErrorCode::io_error, std::string(operation) + ": " + failed);
    }
  });
}

ArchiveEntry entry_from_record(const std::string& path, const EntryRecord& record, uint64_t offset);
EntryRecord record_from_entry(const ArchiveEntry& entry);

// Makes the staged file that becomes the host file `path`; a link, a directory or a
// read-only file at that name is refused before anything is written.
void open_staged(StagedFile& file, const std::string& path);
// Puts a complete staged file in place of the host file `path`.
void commit_staged(StagedFile& file, const std::string& path);
// Writes `bytes` as the host file `path`, put in place only when all of it is written.
void write_host_file(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace ixo
