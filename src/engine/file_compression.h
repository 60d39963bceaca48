// compress_file and decompress_file: the engine's file-to-file operations for the driver.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/engine_hooks.h"
#include "support/byte_stream.h"
#include "engine/parallel_compressor.h"
#include "support/platform/dos.h"

namespace ixo {

// Result of compress_file / decompress_file when the source cannot be opened (nothing
// was created) and when the destination cannot be created (the source was closed again).
constexpr int32_t SOURCE_NOT_OPENED = -1;
constexpr int32_t DESTINATION_NOT_CREATED = -2;
// Result of decompress_file when the stream restores more than its output limit.
constexpr int32_t OUTPUT_LIMIT_EXCEEDED = -3;
// No limit on what decompress_file restores.
constexpr int64_t NO_OUTPUT_LIMIT = INT64_MAX;

// Compresses the file `source` (opened for reading only) into `destination` (created
// new). While it runs, hooks.on_input_block is `progress` (one report per 4096-byte block
// read, mode 0); the previous value is put back afterwards, also when a stop passes
// through. Returns
// the stream length, or SOURCE_NOT_OPENED / DESTINATION_NOT_CREATED. Every file
// operation is unchecked: a failure of the two opens is taken and turned into the result;
// a failure inside the run stays pending for the caller's next checked operation.
// With `search`, the match search is spread as it says (compress_stream_parallel): the
// same reads, writes and reports in the same order; the reads only come earlier.
int32_t compress_file(Dos& dos, EngineHooks& hooks, std::string_view source, std::string_view destination,
                      BlockHook progress, const std::optional<ParallelSearch>& search = std::nullopt);

// The same from `input`, already open (a filter's output on another thread): only the
// destination is created, so the only failure turned into the result is
// DESTINATION_NOT_CREATED, and `input` is not read at all then.
int32_t compress_into_file(Dos& dos, EngineHooks& hooks, ByteSource& input, std::string_view destination,
                           BlockHook progress, const std::optional<ParallelSearch>& search);

// Restores the stream in `source` into `destination`, with hooks.on_output_block set to
// `progress` (one report per block written, mode 1). At most `output_limit` bytes are
// restored: decoding stops once the stream goes beyond them. Returns the number of bytes
// restored, OUTPUT_LIMIT_EXCEEDED, or SOURCE_NOT_OPENED / DESTINATION_NOT_CREATED, as
// compress_file.
int32_t decompress_file(Dos& dos, EngineHooks& hooks, std::string_view source, std::string_view destination,
                        BlockHook progress, int64_t output_limit = NO_OUTPUT_LIMIT);

}  // namespace ixo
