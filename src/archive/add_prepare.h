// Add's entry encoder: a file's bytes to its filter path, side data, stream and entry.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_format.h"
#include "engine/compressor.h"
#include "engine/engine_hooks.h"
#include "filters/delta_filter.h"
#include "filters/text_filter.h"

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
  std::vector<uint8_t> side;      // distance bytes (delta path)
  std::vector<uint8_t> stream;    // the compressed stream
  bool raw = false;               // stored raw: the stream is strictly longer than the file
  std::vector<uint8_t> source;    // the file itself, kept only when it is stored raw
  int32_t compressed_input = 0;   // bytes the compressor read: its progress reports

  // Bytes held in memory.
  int64_t held_bytes() const {
    return static_cast<int64_t>(side.capacity() + stream.capacity() + source.capacity());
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

// What one thread preparing file after file keeps between them: the filters' encoders and
// the buffers of the filter's output and of the stream, so that a small file costs no
// allocation but its own stream's (taken by the malloc of a thread in a heap several
// threads free into, which is where the workers waited on each other). Buffers that grew
// beyond KEPT_BYTES are given back as soon as they are used: held, they would be memory
// nobody accounts for.
struct PrepareScratch {
  static constexpr std::size_t KEPT_BYTES = std::size_t{1} << 16;
  std::unique_ptr<TextEncoder> text;
  std::unique_ptr<DeltaEncoder> delta;  // with candidates: the rule for nearly every file
  std::vector<uint8_t> filtered;
  std::vector<uint8_t> stream;
  // Gives a buffer's room back when it grew beyond KEPT_BYTES.
  static void keep_small(std::vector<uint8_t>& buffer);
};

// Does what Add does with the bytes of a non-empty file: checksum, filter, stream, with
// the filters and buffers of `scratch`. The stream is left out when the entry is stored raw
// (it is strictly longer than the file). `search_workers` threads beside the coder run the
// match search (the same stream; 0: one thread). `hooks` sees the compressor's input
// blocks; a hook that throws stops the work. The serial compressor runs over `engine`'s
// tables when given. Throws std::bad_alloc when memory runs out.
PreparedFile prepare_bytes(std::span<const uint8_t> bytes, const std::string& dos_source_name, bool no_multimedia,
                           PrepareScratch& scratch, int32_t search_workers = 0, const EngineHooks& hooks = {},
                           Compressor* engine = nullptr);

// Whether an entry is stored raw (method 0): only when its stream is strictly longer than
// the bytes it was made from.
constexpr bool stored_raw(int64_t stream_length, int64_t source_length) { return stream_length > source_length; }

// An entry's bytes after its record, as the encoder makes them.
struct EncodedEntry {
  std::span<const uint8_t> side;     // side data (the delta path's; kept when stored raw)
  std::span<const uint8_t> payload;  // the stream, or the file itself when stored raw
};

// The entry of a prepared file made from `source` (its bytes; needed only when stored
// raw): sets the record's method, side_length, orig_size, crc32, last_byte and comp_size.
EncodedEntry encode_entry(const PreparedFile& prepared, std::span<const uint8_t> source, EntryRecord& record);

}  // namespace ixo
