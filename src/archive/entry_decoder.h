// The entry decoder: how an entry's payload becomes its file, for every restore path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "archive/archive_format.h"
#include "engine/decompressor.h"
#include "engine/engine_hooks.h"
#include "support/byte_stream.h"

namespace ixo {

class Dos;
class DosFile;

// How an entry's file is restored from its payload (the reader rule, by method).
enum class RestoreKind {
  raw,         // method 0: the payload is the file
  transposed,  // method 1 with TRANSPOSE_SIZE bytes: decompress, undo the column transposition
  delta,       // method 1 with side data: decompress, undo the delta filter
  plain,       // method 1 without side data: the decompressed payload is the file
  text,        // method 2: decompress, undo the text preprocessor
  unknown,     // any other method: no decoder produces anything
};
RestoreKind restore_kind(const EntryRecord& record);

// Distance bytes the delta decoder reads for `size` filtered bytes: one for every block
// above DELTA_SHORT_BLOCK bytes.
std::size_t distance_blocks(std::size_t size);

// Whether the side data of a delta entry covers every block orig_size can have (the file
// decoder stops the program when its side file runs out). True for the other kinds.
bool side_data_covers(const EntryRecord& record, std::size_t side_size);

// What a restore gives for the entry's verdict.
struct RestoreResult {
  bool within_size = true;  // the stream restored no more than orig_size bytes
  int64_t length = 0;       // bytes of the restored file, last_byte appended where due
  uint32_t crc32 = 0;       // CRC-32 of the restored file, last_byte appended where due

  // Whether the entry restored to what its record claims: exactly orig_size bytes with
  // its CRC-32. A shorter result is damage even when its CRC-32 matches, and so is a raw
  // entry whose payload is not its file (Test's appended last byte would hide one byte).
  bool matches(const EntryRecord& record) const {
    const bool payload_is_file = record.method != METHOD_RAW || record.comp_size == record.orig_size;
    return within_size && payload_is_file && length == record.orig_size && crc32 == record.crc32;
  }
};

// Takes the CRC-32 and length of every byte written and passes them on to `destination`,
// when there is one.
class ChecksumSink : public ByteSink {
 public:
  explicit ChecksumSink(ByteSink* destination);
  int32_t write_block(const uint8_t* data, int32_t count) override;
  bool wants_more() const override { return destination_ == nullptr || destination_->wants_more(); }
  uint32_t crc() const;
  int64_t size() const { return size_; }

 private:
  ByteSink* destination_;  // where the bytes go, or nullptr
  uint32_t value_ = 0;     // running CRC-32
  int64_t size_ = 0;       // bytes written
};

// Decompresses `payload` into `out`, at most orig_size bytes, with `hooks` reporting, over
// `engine`'s tables when given; false when the stream would give more.
bool decompress_payload(ByteSource& payload, ByteSink& out, const EntryRecord& record, const EngineHooks& hooks,
                        Decompressor* engine = nullptr);

// Undoes the filter of `kind` over the decompressed bytes (`distances` gives the delta
// decoder's distance bytes), writing at most orig_size bytes; false when the text decoder
// would write more. The plain kind copies.
bool decode_filter(RestoreKind kind, ByteSource& decompressed, ByteSource& distances, const EntryRecord& record,
                   ByteSink& out);

// The same file to file, as the work files restore an entry of the transposed, delta or
// text kind: opens `source` with open_for_reading, creates `destination` as `out`
// (unchecked, left open), opens the delta decoder's side file DELTA_SIDE_FILE with
// open_for_reading once the destination exists, and reads, writes and closes unchecked,
// so a failure stays the pending I/O error; a side file that ends early leaves the error
// 100 and the blocks without a distance byte unchanged.
bool decode_filter_file(Dos& dos, const EntryRecord& record, std::string_view source, std::string_view destination,
                        DosFile& out);

// Whether last_byte completes a decoded file of `size` bytes: it is exactly one short. A
// raw entry's payload is its whole file.
bool appends_last_byte(const EntryRecord& record, int64_t size);

// The verdict's figures of a file decoded through `checksum` (last_byte not yet written):
// its length and CRC-32 with last_byte appended where due.
RestoreResult decoded_result(const EntryRecord& record, bool within_size, const ChecksumSink& checksum);

// Which threads a whole-entry decode runs on.
enum class DecodeThreads {
  one,  // decompressed bytes held in memory between decompression and the filter
  two,  // decompression on a helper thread, the filter and `out` on the calling thread
};

// Restores the entry of a known kind (not unknown) from its payload into `out`, through
// every stage. The result counts last_byte where due; the caller writes it (it is due
// when the result is one byte longer than what `out` received). Decompression reports to `hooks` (on the helper
// thread with DecodeThreads::two), over `engine`'s tables when given. Throws
// std::system_error when no helper thread starts.
RestoreResult decode_entry(const EntryRecord& record, ByteSource& payload, std::span<const uint8_t> side,
                           ByteSink& out, const EngineHooks& hooks, DecodeThreads threads,
                           Decompressor* engine = nullptr);

// The CRC-32 of some bytes whose CRC-32 is `crc`, followed by one more byte.
uint32_t crc32_append_byte(uint32_t crc, uint8_t byte);

}  // namespace ixo
