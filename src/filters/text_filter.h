// Text preprocessor: text detection, dictionary encoding and decoding, in memory and file to file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "support/byte_stream.h"

namespace ixo {

class Dos;
class DosFile;

// The encoder codes blocks of this many bytes independently.
constexpr int32_t TEXT_ENCODE_BLOCK = 10000;
// The decoder reads blocks of this many bytes; each expands at most fourfold.
constexpr int32_t TEXT_DECODE_BLOCK = 5000;
// The decoder's output buffer.
constexpr int32_t TEXT_DECODE_OUTPUT = 50000;
// Text detection reads blocks of this many bytes.
constexpr int32_t TEXT_SCAN_BLOCK = 5000;
static_assert(4 * TEXT_DECODE_BLOCK <= TEXT_DECODE_OUTPUT, "a decoded block must fit the output buffer");

// True when no byte is one the decoder would read as a code (14-25, 27-30, 128-255):
// text holds only the values 0-13, 26 and 31-127. An empty span is text.
bool is_text(std::span<const uint8_t> bytes);

// Codes blocks of at most TEXT_ENCODE_BLOCK bytes with three greedy passes (four
// letters, three letters, two characters). Holds the buffers of one encoder call; the
// lookup tables are compile-time data.
class TextEncoder {
 public:
  TextEncoder();
  // Codes one block (at most TEXT_ENCODE_BLOCK bytes of text) and returns the coded
  // bytes, valid until the next call; never longer than the block.
  std::span<const uint8_t> encode_block(std::span<const uint8_t> block);
  // The encoder's own block buffer of TEXT_ENCODE_BLOCK bytes: fill it with n bytes and
  // call encode_buffered(n) to code them without a copy.
  uint8_t* block_buffer() { return work_.get(); }
  std::span<const uint8_t> encode_buffered(int32_t n);

 private:
  // Runs pass 1, 2 or 3 over in[0..n) (zero padded) into out; returns the output length.
  int32_t run_pass(int pass, const uint8_t* in, int32_t n, uint8_t* out);

  // Bytes after each buffer's last byte: zeros that a pass may read past the end of its
  // block (zero is in no entry, so it never completes a match), and room for copies in
  // chunks of 16 bytes.
  static constexpr int32_t PADDING = 16;
  std::unique_ptr<uint8_t[]> work_;    // current block between passes, plus padding
  std::unique_ptr<uint8_t[]> output_;  // output of the pass that is running, plus padding
  std::unique_ptr<uint8_t[]> codes_;   // code matching at each position of the pass's input
};

// Expands one coded block of any length into `out`, which must hold 4 * block.size()
// + 3 bytes (each value is written as a 4-byte group); returns the decoded length.
int32_t text_decode_block(std::span<const uint8_t> block, uint8_t* out);

// Codes what `source` delivers in blocks of TEXT_ENCODE_BLOCK bytes into `coded`, up to
// the first block of 0 bytes (the end, or a failed read).
void text_encode(ByteSource& source, ByteSink& coded);
// Decodes what `coded` delivers in blocks of TEXT_DECODE_BLOCK bytes into `text`, up to
// the first block of 0 bytes. At most `output_limit` bytes are written; false when the
// text would have been longer.
bool text_decode(ByteSource& coded, ByteSink& text, int64_t output_limit = INT64_MAX);

// The same into `coded` (replacing what it held) with the caller's encoder, so that a
// caller coding many texts allocates nothing per text.
void text_encode(std::span<const uint8_t> source, TextEncoder& encoder, std::vector<uint8_t>& coded);
// The whole coded form of a text, block by block of TEXT_ENCODE_BLOCK bytes.
std::vector<uint8_t> text_encode(std::span<const uint8_t> source);
// The text restored from its coded form.
std::vector<uint8_t> text_decode(std::span<const uint8_t> coded);

// True when the file holds only text bytes (see is_text). `source` is open; the scan
// seeks to its start, reads blocks of TEXT_SCAN_BLOCK bytes and leaves the position
// anywhere. Seek, reads and end tests are checked: a failure stops the program.
bool is_text_file(Dos& dos, DosFile& source);

// Encodes the whole source file (which is_text_file called text) into a newly created
// destination, in blocks of TEXT_ENCODE_BLOCK bytes. The source is opened with
// open_for_reading; every other file operation is unchecked, so a failure stays the
// pending I/O error.
void text_encode_file(Dos& dos, std::string_view source, std::string_view destination);

}  // namespace ixo
