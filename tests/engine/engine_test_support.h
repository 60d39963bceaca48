// Shared helpers of the engine tests: token traces of streams, seeded inputs, recording sources and hooks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/test_inputs.h"
#include "engine/bit_reader.h"
#include "engine/engine_hooks.h"
#include "engine/huffman_tree.h"
#include "engine/stream_format.h"
#include "support/byte_stream.h"
#include "support/memory_byte_stream.h"

namespace ixo::test {

inline std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// One decoded token: a literal, a match or the end symbol.
struct Token {
  int32_t symbol = 0;         // token symbol
  int32_t length = 0;         // match length (0 for literals and the end)
  int32_t distance_code = 0;  // match distance code
  bool is_match() const { return symbol > END_SYMBOL; }
  int32_t distance_class() const { return (symbol - FIRST_MATCH_SYMBOL) / MATCH_LENGTH_COUNT; }
};

// The tokens of a stream, up to and including its end symbol (or as far as it goes).
inline std::vector<Token> decode_tokens(std::span<const uint8_t> stream) {
  MemorySource source(stream);
  const BlockHook none;
  BitReader reader(source, none);
  HuffmanTree tree;
  std::vector<Token> tokens;
  for (;;) {
    const int32_t symbol = tree.decode_symbol(reader);
    if (symbol < 0) break;
    Token t{symbol, 0, 0};
    if (t.is_match()) {
      const DistanceClass& c = DISTANCE_CLASSES[t.distance_class()];
      t.length = (symbol - FIRST_MATCH_SYMBOL) % MATCH_LENGTH_COUNT + MIN_MATCH;
      const int32_t extra = reader.get_bits(c.extra_bits);
      if (extra < 0) break;
      t.distance_code = c.base + extra;
    }
    tokens.push_back(t);
    if (symbol == END_SYMBOL) break;
  }
  return tokens;
}

// Seeded inputs of several kinds.
enum class InputKind { random, text, runs, small_alphabet };

inline std::vector<uint8_t> make_input(InputKind kind, size_t size, uint32_t seed) {
  static constexpr std::string_view words[] = {
      "the ",   "of ",   "and ",  "a ",     "to ",   "in ",    "is ",    "you ",  "that ",   "it ",   "he ",
      "was ",   "for ",  "on ",   "are ",   "as ",   "with ",  "his ",   "they ", "I ",      "at ",   "be ",
      "this ",  "have ", "from ", "or ",    "one ",  "had ",   "by ",    "word ", "but ",    "not ",  "what ",
      "all ",   "were ", "we ",   "when ",  "your ", "can ",   "said ",  "there ", "use ",   "an ",   "each ",
      "which ", "she ",  "do ",   "how ",   "their ", "if ",   ".\r\n", ", "};
  if (kind == InputKind::text) return random_words<std::vector<uint8_t>>(size, seed, words);
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  out.reserve(size);
  while (out.size() < size) {
    switch (kind) {
      case InputKind::random:
        out.push_back(static_cast<uint8_t>(rng()));
        break;
      case InputKind::runs: {
        const auto value = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 'x');
        out.insert(out.end(), 1 + rng() % 2000, value);
        break;
      }
      default:  // InputKind::small_alphabet; text was returned above
        out.push_back(static_cast<uint8_t>('a' + rng() % 3));
        break;
    }
  }
  out.resize(size);
  return out;
}

inline const char* kind_name(InputKind kind) {
  switch (kind) {
    case InputKind::random: return "random";
    case InputKind::text: return "text";
    case InputKind::runs: return "runs";
    case InputKind::small_alphabet: return "small_alphabet";
  }
  return "?";
}

// A source over memory that delivers at most `block` bytes a read and remembers how many
// bytes were asked for and delivered.
class RecordingSource : public ByteSource {
 public:
  explicit RecordingSource(std::span<const uint8_t> data, int32_t block = 1 << 30) : data_(data), block_(block) {}
  int32_t read_block(uint8_t* buffer, int32_t max) override {
    ++reads_;
    const auto n = static_cast<int32_t>(std::min<size_t>({data_.size() - delivered_, size_t(max), size_t(block_)}));
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(delivered_), n, buffer);
    delivered_ += static_cast<size_t>(n);
    return n;
  }
  size_t delivered() const { return delivered_; }
  int reads() const { return reads_; }

 private:
  std::span<const uint8_t> data_;  // all the data
  int32_t block_;                  // most bytes one read delivers
  size_t delivered_ = 0;           // bytes delivered so far
  int reads_ = 0;                  // read calls so far
};

// Hooks that record every report as (hook, count, mode); hook 'i' input, 'o' output.
struct ReportLog {
  struct Report {
    char hook;      // 'i' or 'o'
    int32_t count;  // reported byte count
    uint8_t mode;   // reported mode
    bool operator==(const Report&) const = default;
  };
  std::vector<Report> reports;  // every report, in order
  EngineHooks hooks() {
    return EngineHooks{[this](int32_t c, uint8_t m) { reports.push_back({'i', c, m}); },
                       [this](int32_t c, uint8_t m) { reports.push_back({'o', c, m}); }};
  }
};

// An input and how a failure names it.
struct NamedInput {
  std::string label;
  std::vector<uint8_t> bytes;
};

// Inputs in an order that leaves each run's tables as unlike the next run's needs as
// possible: large after small and small after large (the buffer moved, or not), text
// after binary, sizes on both sides of the point where the chains are cleared whole.
inline std::vector<NamedInput> engine_reuse_sequence() {
  std::vector<NamedInput> inputs;
  const auto add = [&](InputKind kind, size_t size, uint32_t seed) {
    inputs.push_back({std::string(kind_name(kind)) + " " + std::to_string(size), make_input(kind, size, seed)});
  };
  add(InputKind::text, 3000, 1);
  add(InputKind::text, 700000, 2);  // moves the buffer
  add(InputKind::text, 2500, 3);
  add(InputKind::random, 4000, 4);
  add(InputKind::small_alphabet, 8191, 5);
  add(InputKind::text, 8192, 6);
  add(InputKind::text, 8195, 7);
  add(InputKind::runs, 1, 8);
  add(InputKind::text, 0, 9);
  add(InputKind::random, 300000, 10);  // moves the buffer, binary
  add(InputKind::runs, 50000, 11);
  add(InputKind::text, 1200, 12);
  add(InputKind::text, 1200, 12);  // the same input again
  add(InputKind::small_alphabet, 20000, 13);
  add(InputKind::text, 4, 14);
  return inputs;
}

}  // namespace ixo::test
