// The decompressor run: decode tokens, copy matches, write the restored bytes in blocks.
//
// Algorithm: the restored bytes go into one linear buffer that starts with WINDOW_SIZE
// zero bytes (the window's initial content), so every copy source, which lies at most
// WINDOW_SIZE bytes back, is inside the buffer. A copy's source ends where its
// destination begins at the latest, so copies never overlap and can move several bytes
// at a time. Full blocks of 4096 bytes are written as they complete; when the buffer is
// full its last WINDOW_SIZE bytes move to the front.
//
// The tables outlive a run (Decompressor): the tree is reset from its initial image, and
// the window is cleared again only after a run that moved restored bytes into it.
#include "engine/decompressor.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/bit_reader.h"
#include "engine/huffman_tree.h"
#include "engine/stream_format.h"
#include "support/platform/io_errors.h"

namespace ixo {
namespace {

constexpr int32_t OUTPUT_BLOCK = 4096;
// Restored bytes held beyond the window before the buffer moves down (copying the
// window): larger means fewer moves, smaller keeps the buffer nearer in cache.
constexpr int32_t BUFFER_SPAN = 1 << 18;
// Copies move 16 bytes at a time; one of at most SHORT_COPY bytes (most of them) moves
// SHORT_COPY bytes without a loop, so a copy may write up to SHORT_COPY - 1 bytes past its end.
constexpr int32_t COPY_CHUNK = 16;
constexpr int32_t SHORT_COPY = 2 * COPY_CHUNK;
static_assert(BUFFER_SPAN >= 2 * OUTPUT_BLOCK + MAX_MATCH);

}  // namespace

struct Decompressor::Tables {
  HuffmanTree tree;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(WINDOW_SIZE + BUFFER_SPAN + MAX_MATCH + SHORT_COPY, 0);
  // The window (the buffer's first WINDOW_SIZE bytes) holds zeros: false while a run is
  // under way and after one that moved the buffer down.
  bool window_zero = true;
};

namespace {

// One stream through the tables: the tables must have been reset for it.
class DecompressorRun {
 public:
  DecompressorRun(Decompressor::Tables& tables, ByteSource& input, ByteSink& output, const EngineHooks& hooks)
      : output_(output),
        hooks_(hooks),
        tree_(tables.tree),
        reader_(input, hooks.on_input_block),
        buffer_(tables.buffer) {}

  int32_t run();
  bool reached_end_symbol() const { return reached_end_symbol_; }
  // Bytes restored into the buffer: every byte written out, whatever the sink accepted.
  int64_t restored() const { return restored_; }

 private:
  // Writes the restored bytes from written_to_ up to `end` in blocks of 4096, the last
  // one short only when `final`.
  void write_blocks(int32_t end, bool final);
  void write_block(int32_t count);

  ByteSink& output_;             // where restored bytes go
  const EngineHooks& hooks_;     // progress hooks of the run
  HuffmanTree& tree_;            // the adaptive code
  BitReader reader_;             // code bits from the input
  std::vector<uint8_t>& buffer_; // WINDOW_SIZE bytes of history, then restored bytes
  int32_t written_to_ = WINDOW_SIZE;  // buffer_ offset of the first byte not yet written
  int64_t written_ = 0;          // sum of the counts the block writes returned
  int64_t restored_ = 0;         // sum of the counts handed to the block writes
  bool reached_end_symbol_ = false;  // decoding ended at the end symbol
};

void DecompressorRun::write_block(int32_t count) {
  const int32_t done = output_.write_block(buffer_.data() + written_to_, count);
  written_ += done;
  restored_ += count;
  written_to_ += count;
  if (hooks_.on_output_block) hooks_.on_output_block(done, 1);
}

void DecompressorRun::write_blocks(int32_t end, bool final) {
  while (end - written_to_ >= OUTPUT_BLOCK) write_block(OUTPUT_BLOCK);
  if (final) write_block(end - written_to_);
}

int32_t DecompressorRun::run() {
  uint8_t* const buffer = buffer_.data();
  int32_t position = WINDOW_SIZE;  // where the next restored byte goes
  constexpr int32_t move_at = WINDOW_SIZE + BUFFER_SPAN;
  for (;;) {
    const int32_t symbol = tree_.decode_symbol(reader_);
    if (symbol == END_SYMBOL) {
      reached_end_symbol_ = true;
      break;
    }
    if (symbol == BitReader::END_OF_DATA) break;
    if (symbol < LITERAL_COUNT) {
      buffer[position++] = static_cast<uint8_t>(symbol);
    } else {
      const int32_t v = symbol - FIRST_MATCH_SYMBOL;
      const DistanceClass& c = DISTANCE_CLASSES[v / MATCH_LENGTH_COUNT];
      const int32_t length = v % MATCH_LENGTH_COUNT + MIN_MATCH;
      const int32_t extra = reader_.get_bits(c.extra_bits);
      if (extra == BitReader::END_OF_DATA) break;
      const uint8_t* source = buffer + position - (c.base + extra + length);
      uint8_t* target = buffer + position;
      // The bytes that matter in each chunk lie before the copy's destination; a chunk
      // may still overlap its own destination (short, near copies), hence the staging.
      uint8_t chunk[COPY_CHUNK];
      std::memcpy(chunk, source, COPY_CHUNK);
      std::memcpy(target, chunk, COPY_CHUNK);
      std::memcpy(chunk, source + COPY_CHUNK, COPY_CHUNK);
      std::memcpy(target + COPY_CHUNK, chunk, COPY_CHUNK);
      for (int32_t i = SHORT_COPY; i < length; i += COPY_CHUNK) {
        std::memcpy(chunk, source + i, COPY_CHUNK);
        std::memcpy(target + i, chunk, COPY_CHUNK);
      }
      position += length;
    }
    if (position - written_to_ >= OUTPUT_BLOCK) {
      write_blocks(position, false);
      if (!output_.wants_more()) break;
    }
    if (position >= move_at) {
      // Keep the window; less than a block is pending, so written_to_ stays within it.
      const int32_t shift = position - WINDOW_SIZE;
      std::memmove(buffer, buffer + shift, WINDOW_SIZE);
      position -= shift;
      written_to_ -= shift;
    }
  }
  write_blocks(position, true);
  return static_cast<int32_t>(written_);
}

}  // namespace

Decompressor::Decompressor() = default;
Decompressor::~Decompressor() = default;

int32_t Decompressor::decompress_stream(ByteSource& input, ByteSink& output, const EngineHooks& hooks,
                                        bool* reached_end_symbol) {
  if (!tables_) {
    try {
      tables_ = std::make_unique<Tables>();
    } catch (const std::bad_alloc&) {
      io_error_stop(ERR_OUT_OF_MEMORY, "decompress");
    }
  }
  Tables& tables = *tables_;
  tables.tree.reset();
  if (!tables.window_zero) std::memset(tables.buffer.data(), 0, WINDOW_SIZE);
  tables.window_zero = false;
  DecompressorRun run(tables, input, output, hooks);
  const int32_t written = run.run();
  // Every restored byte is written out, so a run that restored less than the span beyond
  // the window never moved the buffer down: its bytes all lie past the window.
  tables.window_zero = run.restored() < BUFFER_SPAN;
  if (reached_end_symbol != nullptr) *reached_end_symbol = run.reached_end_symbol();
  return written;
}

int32_t decompress_stream(ByteSource& input, ByteSink& output, const EngineHooks& hooks, bool* reached_end_symbol) {
  return Decompressor().decompress_stream(input, output, hooks, reached_end_symbol);
}

}  // namespace ixo
