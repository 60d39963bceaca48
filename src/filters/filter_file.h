// filter_file: the file forms of a filter, file to file over its block loop.
#pragma once

#include <string_view>
#include <type_traits>

#include "filters/open_for_reading.h"
#include "support/dos_file_byte_stream.h"
#include "support/platform/dos_file.h"

namespace ixo {

// Runs `step`, then closes `file` (unchecked); returns what `step` returns.
template <typename Step>
auto run_then_close(DosFile& file, Step step) {
  if constexpr (std::is_void_v<decltype(step())>) {
    step();
    file.close(Check::unchecked);
  } else {
    const auto result = step();
    file.close(Check::unchecked);
    return result;
  }
}

// Opens `source` with open_for_reading, creates `destination` as `out` (unchecked), runs
// code(reader, writer) from the one into the other and closes the source; `out` is left
// open. The source is read block by block up to its end, every read and write unchecked,
// so a failure stays the pending I/O error. Returns what `code` returns.
template <typename Code>
auto filter_file(Dos& dos, std::string_view source, std::string_view destination, DosFile& out, Code code) {
  DosFile in(dos);
  open_for_reading(dos, in, source);
  out.create(destination, Check::unchecked);
  DosFileSource reader(in, FileReads::counted_to_end);
  DosFileSink writer(out);
  return run_then_close(in, [&] { return code(static_cast<ByteSource&>(reader), static_cast<ByteSink&>(writer)); });
}

// The same into a destination of its own, closed after the source.
template <typename Code>
auto filter_to_new_file(Dos& dos, std::string_view source, std::string_view destination, Code code) {
  DosFile out(dos);
  return run_then_close(out, [&] { return filter_file(dos, source, destination, out, code); });
}

}  // namespace ixo
