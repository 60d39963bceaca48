// The compressor run: start-up literals, lookahead fill, the parse loop and the end symbol.
//
// Algorithm: positions 0, 1 and 2 are coded as literals, then up to LOOKAHEAD_SIZE bytes
// are read ahead. At each coding position the position three back is linked into its
// chain and, unless the position lies inside the last match, the longest match here is
// sought (400 candidates, 200 for input with bytes above 127); it is coded when at least
// 3 bytes long and no strictly longer match starts at the next position (64 or 32
// candidates), else the byte is coded as a literal. One input byte enters per position.
//
// Input lives in one linear buffer: positions are offsets into it, and the window is its
// last WINDOW_SIZE bytes. When the buffer is full its tail is moved to the front by a
// multiple of the chain ring, so chain slots stay where they are.
//
// The tables outlive a run (Compressor): the tree is reset from its initial image, and the
// chains of a short previous input are emptied by hashing that input again, which the
// buffer still holds, instead of clearing every chain head.
#include "engine/compressor.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/bit_writer.h"
#include "engine/huffman_tree.h"
#include "engine/input_stage.h"
#include "engine/match_finder.h"
#include "engine/stream_format.h"
#include "engine/token_coding.h"
#include "support/platform/io_errors.h"

namespace ixo {
namespace {

constexpr int32_t INPUT_BLOCK = InputStage::INPUT_BLOCK;
// Input buffer size; each move keeps at least the window and drops a multiple of
// CHAIN_RING. Larger means fewer moves, smaller keeps it closer in cache.
constexpr int32_t BUFFER_SIZE = 1 << 18;
static_assert(BUFFER_SIZE >= WINDOW_SIZE + LOOKAHEAD_SIZE + INPUT_BLOCK + 2 * MatchFinder::CHAIN_RING);
// A move keeps at least the window, so after one the finder never rehashes the input.
static_assert(WINDOW_SIZE > MatchFinder::REHASH_LIMIT);

}  // namespace

struct Compressor::Tables {
  HuffmanTree tree;
  MatchFinder finder;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(BUFFER_SIZE + MatchFinder::READ_MARGIN, 0);
  // The three bytes of every position the last run linked lie below this one, and the
  // buffer still holds them; NOT_KNOWN before the first run and while a run is under way
  // (one that stops half-way leaves the chains unknown). A run that moved the buffer ends
  // with more input than the finder rehashes, so its chains are cleared whole.
  int32_t linked_end = MatchFinder::NOT_KNOWN;
};

namespace {

// One stream through the tables: the tables must have been reset for it.
class CompressorRun {
 public:
  CompressorRun(Compressor::Tables& tables, ByteSource& input, ByteSink& output, const EngineHooks& hooks)
      : input_(input),
        hooks_(hooks),
        writer_(output, hooks.on_output_block),
        tree_(tables.tree),
        finder_(tables.finder),
        buffer_(tables.buffer) {}

  int32_t run();
  // Every position linked has its three bytes below input_end().
  int32_t input_end() const { return input_end_; }

 private:
  // Reads the next block at input_end_, moving the buffer down first when it is full.
  // Returns how far positions moved down.
  int32_t read_block(int32_t lookahead_end);

  ByteSource& input_;            // source of the input blocks
  const EngineHooks& hooks_;     // progress hooks of the run
  BitWriter writer_;             // bit packing into the output
  HuffmanTree& tree_;            // the adaptive code
  MatchFinder& finder_;          // hash chains over buffer_
  std::vector<uint8_t>& buffer_; // input read so far, from the window's start on
  int32_t input_end_ = 0;        // bytes of buffer_ holding input
  bool last_block_full_ = true;  // the last read delivered a whole block (more may follow)
};

int32_t CompressorRun::read_block(int32_t lookahead_end) {
  int32_t shift = 0;
  if (input_end_ + INPUT_BLOCK > BUFFER_SIZE) {
    shift = (lookahead_end - WINDOW_SIZE) / MatchFinder::CHAIN_RING * MatchFinder::CHAIN_RING;
    std::memmove(buffer_.data(), buffer_.data() + shift, static_cast<size_t>(input_end_ - shift));
    input_end_ -= shift;
    finder_.rebase(shift);
  }
  int32_t delivered = input_.read_block(buffer_.data() + input_end_, INPUT_BLOCK);
  if (delivered < 0) delivered = 0;
  if (delivered > INPUT_BLOCK) delivered = INPUT_BLOCK;
  input_end_ += delivered;
  last_block_full_ = delivered == INPUT_BLOCK;
  if (hooks_.on_input_block) hooks_.on_input_block(delivered, 0);
  return shift;
}

int32_t CompressorRun::run() {
  read_block(0);
  // Taking a byte advances the lookahead end; a block is read as soon as the previous
  // one is used up, when it was full. The input is exhausted when the lookahead end meets
  // the end of what was read.
  int32_t lookahead_end = 0;
  int32_t coding = 0;
  auto exhausted = [&] { return lookahead_end == input_end_; };
  auto take_byte = [&] {
    ++lookahead_end;
    if (lookahead_end == input_end_ && last_block_full_) {
      const int32_t shift = read_block(lookahead_end);
      lookahead_end -= shift;
      coding -= shift;
    }
  };

  // Positions 0, 1 and 2 are literals, coded without a search.
  while (lookahead_end < STARTUP_LITERALS && !exhausted()) {
    tree_.encode_symbol(buffer_[lookahead_end], writer_);
    take_byte();
  }
  if (lookahead_end == STARTUP_LITERALS) {
    bool high_byte = false;
    for (int32_t i = 0; i < LOOKAHEAD_SIZE && !exhausted(); ++i) {
      high_byte |= buffer_[lookahead_end] > 127;
      take_byte();
    }
    finder_.set_high_byte_flag(high_byte);
    const int32_t search_limit = high_byte ? SEARCH_LIMIT_HIGH_BYTES : SEARCH_LIMIT;
    const int32_t next_limit = high_byte ? NEXT_SEARCH_LIMIT_HIGH_BYTES : NEXT_SEARCH_LIMIT;

    coding = STARTUP_LITERALS;
    int32_t skip = 0;  // positions still covered by the last match
    while (coding != lookahead_end) {
      // The window holds WINDOW_SIZE bytes: the byte at lookahead_end - WINDOW_SIZE is the
      // one the next input byte replaces (after the input ends, it stays unlinked).
      if (lookahead_end >= WINDOW_SIZE) finder_.remove_oldest(lookahead_end - WINDOW_SIZE);
      // Linking trails coding by three, so a copy never overlaps what it codes.
      finder_.insert_position(coding - STARTUP_LITERALS);
      if (skip > 0) {
        --skip;
      } else {
        const int32_t length = finder_.find_match(coding, search_limit, lookahead_end);
        // Lazy step: a strictly longer match at the next position wins over this one.
        if (length >= MIN_MATCH && !finder_.finds_longer_match(coding + 1, next_limit, lookahead_end, length)) {
          encode_match(tree_, writer_, length, finder_.distance_code());
          skip = length - 1;
        } else {
          tree_.encode_symbol(buffer_[coding], writer_);
        }
      }
      ++coding;
      if (!exhausted()) take_byte();
    }
  }
  tree_.encode_symbol(END_SYMBOL, writer_);
  writer_.flush_bits();
  return writer_.produced();
}

}  // namespace

Compressor::Compressor() = default;
Compressor::~Compressor() = default;

int32_t Compressor::compress_stream(ByteSource& input, ByteSink& output, const EngineHooks& hooks) {
  if (!tables_) {
    try {
      tables_ = std::make_unique<Tables>();
    } catch (const std::bad_alloc&) {
      io_error_stop(ERR_OUT_OF_MEMORY, "compress");
    }
  }
  Tables& tables = *tables_;
  tables.tree.reset();
  tables.finder.reset(tables.buffer.data(), tables.linked_end);
  tables.linked_end = MatchFinder::NOT_KNOWN;
  CompressorRun run(tables, input, output, hooks);
  const int32_t length = run.run();
  tables.linked_end = run.input_end();
  return length;
}

int32_t compress_stream(ByteSource& input, ByteSink& output, const EngineHooks& hooks) {
  return Compressor().compress_stream(input, output, hooks);
}

int32_t compress(ByteSource& input, ByteSink& output, const EngineHooks& hooks,
                 const std::optional<ParallelSearch>& search, Compressor* engine) {
  if (search) return compress_stream_parallel(input, output, hooks, *search);
  return engine != nullptr ? engine->compress_stream(input, output, hooks) : compress_stream(input, output, hooks);
}

}  // namespace ixo
