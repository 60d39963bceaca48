// The work of Add for one file done in memory, ahead of the writer: checksum, filter, stream.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_hooks.h"
#include "support/platform/source_files.h"

namespace ixo {

// Which filter path a file takes, as Add chooses it.
enum class AddPath : uint8_t {
  transposed,  // 513216 bytes: column transposition, method 1
  text,        // text preprocessor, method 2
  delta,       // delta filter with side data, method 1
  direct,      // method 1 without filter (/MM, or side data beyond 16 bits)
};

// Everything the writer needs to append a file's entry without touching the file again.
struct PreparedFile {
  bool ready = false;             // false: the file could not be read whole; the writer
                                  // takes the streaming path, which meets the same failure
  int32_t size = 0;               // bytes read: the entry's orig_size (0: the file became empty)
  bool changed = false;           // the file's size or time changed since it was collected
  uint32_t crc32 = 0;             // CRC-32 of the bytes read
  uint8_t last_byte = 0;          // the file's final byte
  AddPath path = AddPath::direct; // the filter path
  std::vector<uint8_t> filtered;  // the filter's output (empty for the direct path)
  std::vector<uint8_t> side;      // distance bytes (delta path)
  std::vector<uint8_t> stream;    // the compressed stream
  std::vector<uint8_t> source;    // the file itself, kept only when it is stored raw
  int32_t compressed_input = 0;   // bytes the compressor read: its progress reports

  // Bytes held in memory.
  int64_t held_bytes() const {
    return static_cast<int64_t>(filtered.size() + side.size() + stream.size() + source.size());
  }
};

// Side data a delta-filtered file of `size` bytes carries: one distance byte per block,
// none for a last block of at most 16 bytes unless the filter has no candidates.
int64_t delta_side_length(int64_t size, bool with_candidates);
// The path Add takes for a non-empty file of `size` bytes with its text verdict; the
// source name decides the delta filter's candidates and so the side data's length.
AddPath choose_add_path(int64_t size, bool text, bool no_multimedia, std::string_view dos_source_name);

// The method of an entry on `path` before the raw fallback: 2 for text, else 1.
uint8_t method_of(AddPath path);

// Does what Add does with the bytes of a non-empty file: checksum, filter, stream.
// `source`, when not null, receives the bytes for the raw fallback (kept only when the
// stream is strictly longer). `search_workers` threads beside the coder run the match
// search (the same stream; 0: one thread). `hooks` sees the compressor's input blocks; a
// hook that throws stops the work. Throws std::bad_alloc when memory runs out.
PreparedFile prepare_bytes(std::span<const uint8_t> bytes, const std::string& dos_source_name, bool no_multimedia,
                           int32_t search_workers = 0, const EngineHooks& hooks = {});

// Reads the collected file once through `opener`, at most `size` bytes (its size when
// collected), and does what Add does with what it read; `changed` tells whether the
// file's size or modification time (`modified_ns` when collected) differed. `dos_source_name` is the name Add gives
// the filters (.\DIR\NAME), which decides the delta filter's candidates.
// Thread-safe with an opener of the calling thread: touches nothing but the file, the
// opener and its own memory.
PreparedFile prepare_file(SourceOpener& opener, const SourceLocation& source, int32_t size, int64_t modified_ns,
                          const std::string& dos_source_name, bool no_multimedia);

}  // namespace ixo
