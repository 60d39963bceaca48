// filter_file: the file form of a filter, file to file over its block loop.
#pragma once

#include <string_view>
#include <type_traits>

#include "filters/open_for_reading.h"
#include "support/dos_file_byte_stream.h"
#include "support/platform/dos_file.h"

namespace ixo {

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
  ByteSource& blocks = reader;
  ByteSink& sink = writer;
  if constexpr (std::is_void_v<decltype(code(blocks, sink))>) {
    code(blocks, sink);
    in.close(Check::unchecked);
  } else {
    const auto result = code(blocks, sink);
    in.close(Check::unchecked);
    return result;
  }
}

}  // namespace ixo
