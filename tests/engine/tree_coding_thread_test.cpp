// Tests of TreeCodingThread: the bits and steps of a serial coder, on its own thread and without one.
#include "engine/tree_coding_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/bit_order.h"
#include "engine/bit_writer.h"
#include "engine/huffman_tree.h"
#include "engine/stream_format.h"
#include "support/memory_byte_stream.h"

namespace ixo {
namespace {

// Symbols that make deep codes: a few symbols counted through many rescales sink the rest,
// whose weights halve to 0, one level per exchange; rare ones, matches with their extra
// bits among them, keep being coded in between.
std::vector<TreeCodingThread::Token> sinking_tokens(uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<TreeCodingThread::Token> tokens;
  for (int32_t s = 0; s < SYMBOL_COUNT; s += 7) tokens.push_back({s, 0, 0, 1});
  for (int32_t round = 0; round < 400; ++round) {
    for (int32_t i = 0; i < 300; ++i) tokens.push_back({static_cast<int32_t>(random() % 3), 0, 0, 1});
    // A rare match with extra bits after its long code.
    const int32_t symbol = FIRST_MATCH_SYMBOL + static_cast<int32_t>(random() % (SYMBOL_COUNT - FIRST_MATCH_SYMBOL));
    const int32_t bits = DISTANCE_CLASSES[(symbol - FIRST_MATCH_SYMBOL) / MATCH_LENGTH_COUNT].extra_bits;
    tokens.push_back({symbol, reverse_low_bits(static_cast<uint32_t>(random()) & ((1u << bits) - 1), bits), bits, 3});
    tokens.push_back({static_cast<int32_t>(3 + random() % 250), 0, 0, 1});
  }
  tokens.push_back({END_SYMBOL, 0, 0, 0});
  return tokens;
}

struct Coded {
  std::vector<uint8_t> bytes;
  std::vector<int32_t> steps;
};

Coded through_thread(const std::vector<TreeCodingThread::Token>& tokens, bool own_thread) {
  HuffmanTree tree;
  MemorySink sink;
  const BlockHook no_report;
  BitWriter writer(sink, no_report);
  Coded coded;
  {
    TreeCodingThread coder(tree, own_thread);
    EXPECT_EQ(coder.has_thread(), own_thread);
    const auto pack = [&](uint64_t code, int bits) { writer.put_code(code, bits); };
    const auto after = [&](int32_t step) { coded.steps.push_back(step); };
    for (const TreeCodingThread::Token& token : tokens) {
      while (!coder.has_room()) {
        coder.publish();
        coder.drain_some(pack, after);
      }
      coder.push(token);
    }
    coder.publish();
    coder.drain_all(pack, after);
  }
  writer.flush_bits();
  coded.bytes = sink.bytes();
  return coded;
}

TEST(TreeCodingThread, GivesTheSerialCodersBitsAndStepsInOrder) {
  const std::vector<TreeCodingThread::Token> tokens = sinking_tokens(5);
  HuffmanTree tree;
  MemorySink sink;
  const BlockHook no_report;
  BitWriter writer(sink, no_report);
  int32_t longest = 0;
  std::vector<int32_t> steps;
  for (const TreeCodingThread::Token& token : tokens) {
    HuffmanTree probe = tree;
    longest = std::max(longest, probe.code_symbol(token.symbol));
    tree.encode_symbol(token.symbol, writer);
    writer.put_code(token.extra, token.extra_bits);
    steps.push_back(token.step);
  }
  writer.flush_bits();
  // The case this input is for: codes far below the initial tree's 13 and 14 levels.
  EXPECT_GT(longest, 20);
  for (const bool own_thread : {true, false}) {
    const Coded coded = through_thread(tokens, own_thread);
    EXPECT_TRUE(coded.bytes == sink.bytes()) << "own thread " << own_thread;
    EXPECT_EQ(coded.steps, steps) << "own thread " << own_thread;
  }
}

}  // namespace
}  // namespace ixo
