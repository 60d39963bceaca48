// Column transposition: blocks of 100 rows of 216 bytes written column by column, in memory and file to file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "support/byte_stream.h"

namespace ixo {

class Dos;
class DosFile;

constexpr int32_t TRANSPOSE_COLUMNS = 216;
constexpr int32_t TRANSPOSE_ROWS = 100;
// Bytes per block; only the last block of a file can be shorter.
constexpr int32_t TRANSPOSE_BLOCK = TRANSPOSE_ROWS * TRANSPOSE_COLUMNS;

// Writes a block of up to TRANSPOSE_BLOCK bytes column by column (column 1 first, rows in
// increasing order). With n = q * 216 + s, columns 1..s hold q + 1 bytes, the others q.
// `out` holds block.size() bytes, distinct from the block.
void transpose_encode_block(std::span<const uint8_t> block, uint8_t* out);
// The inverse of transpose_encode_block for a block of the same length.
void transpose_decode_block(std::span<const uint8_t> block, uint8_t* out);

// Codes what `source` delivers in blocks of TRANSPOSE_BLOCK bytes into `coded` (of the
// same length), up to the first block of 0 bytes (the end, or a failed read).
void transpose_encode(ByteSource& source, ByteSink& coded);
void transpose_decode(ByteSource& coded, ByteSink& restored);

// A whole file, block by block of TRANSPOSE_BLOCK bytes; the result has the same length.
std::vector<uint8_t> transpose_encode(std::span<const uint8_t> source);
std::vector<uint8_t> transpose_decode(std::span<const uint8_t> coded);

// Transposes the source file into a newly created destination, block by
// block. The source is opened with open_for_reading (before the destination is
// created); every other file operation is unchecked, so a failure stays the pending
// I/O error.
void transpose_encode_file(Dos& dos, std::string_view source, std::string_view destination);

}  // namespace ixo
