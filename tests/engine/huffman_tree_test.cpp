// Tests of HuffmanTree: initial codes, the adaptation step, rescaling, wrap-around, and agreement with the plain model.
#include "engine/huffman_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/bit_writer.h"
#include "engine_test_support.h"
#include "plain_engine_model.h"
#include "support/memory_byte_stream.h"

namespace ixo {
namespace {

using test::plain::pack_bits;

// The leaf of symbol s is node s + LEAF0; the nodes below LEAF0 are the inner ones, with two
// children each.
constexpr int32_t LEAF0 = HuffmanTree::FIRST_LEAF;

// The code of a symbol read off the tree, first bit first.
std::vector<uint8_t> code_of(const HuffmanTree& tree, int32_t symbol) {
  // The walk climbs from the leaf and so meets the last bit first, which is why each bit goes in
  // at the front; a right child gives 1, a left child 0.
  std::vector<uint8_t> bits;
  for (int32_t n = symbol + LEAF0; n != HuffmanTree::ROOT; n = tree.parent(n))
    bits.insert(bits.begin(), tree.right(tree.parent(n)) == n ? 1 : 0);
  return bits;
}

// The stream bytes encode_symbol writes for `symbols`, flushed.
std::vector<uint8_t> encode(HuffmanTree& tree, const std::vector<int32_t>& symbols) {
  MemorySink sink;
  const BlockHook none;
  BitWriter writer(sink, none);
  // encode_symbol writes the code and then adapts the tree, so a repeated symbol may get another
  // code, and the caller's tree is changed afterwards.
  for (int32_t s : symbols) tree.encode_symbol(s, writer);
  writer.flush_bits();
  return sink.bytes();
}

// The other child of n's parent; n must not be the root, which has no parent.
int32_t sibling(const HuffmanTree& tree, int32_t n) {
  const int32_t p = tree.parent(n);
  return tree.left(p) == n ? tree.right(p) : tree.left(p);
}

// An initial code is the leaf's node number in binary without its leading 1. With the 1 put back,
// the bits of symbol 962 read 8191 and those of 963 read 8192, the first number that needs one
// digit more, so its code has 13 bits and not 12.
TEST(HuffmanTree, InitialCodes) {
  const struct {
    int32_t symbol;
    std::vector<uint8_t> code;
  } cases[] = {
      {0, {1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1}},
      {65, {1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0}},
      {256, {1, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1}},
      {962, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {963, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    HuffmanTree tree;
    // The code is read before encode runs, because encoding adapts the tree.
    EXPECT_EQ(code_of(tree, c.symbol), c.code) << "symbol " << c.symbol;
    EXPECT_EQ(encode(tree, {c.symbol}), pack_bits(c.code)) << "symbol " << c.symbol;
  }
}

TEST(HuffmanTree, FirstUpdateOfSymbolZeroLiftsItToDepthSix) {
  HuffmanTree tree;
  tree.update_tree(0);
  // The root's weight is not the total of the leaves. The update sums along the path: 2 for the
  // counted leaf plus 12 for the siblings beside its 12-bit code.
  EXPECT_EQ(tree.weight(HuffmanTree::ROOT), 14);
  EXPECT_EQ(tree.weight(LEAF0), 2);
  EXPECT_EQ(code_of(tree, 0), (std::vector<uint8_t>{0, 1, 1, 0, 0, 1}));

  HuffmanTree coder;
  // The first 12 bits are the initial code, the last six the code after one update.
  std::vector<uint8_t> bits{1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 0, 1};
  EXPECT_EQ(encode(coder, {0, 0}), pack_bits(bits));
}

TEST(HuffmanTree, SymbolRisesToChildOfRootThenOnlyCountsItsLeaf) {
  HuffmanTree tree;
  const int32_t leaf = 65 + LEAF0;
  int updates = 0;
  while (tree.parent(leaf) != HuffmanTree::ROOT && updates < 200) {
    tree.update_tree(65);
    ++updates;
  }
  ASSERT_EQ(tree.parent(leaf), HuffmanTree::ROOT) << "after " << updates << " updates";
  EXPECT_EQ(code_of(tree, 65).size(), 1u);

  std::vector<uint16_t> before;
  for (int32_t n = 1; n <= HuffmanTree::NODE_COUNT; ++n) before.push_back(tree.weight(n));
  // For a child of the root an update adds to the leaf's weight alone; the root keeps its old
  // weight. prepare_jump builds on this.
  for (int i = 0; i < 1000; ++i) tree.update_tree(65);
  for (int32_t n = 1; n <= HuffmanTree::NODE_COUNT; ++n) {
    const uint16_t expected = n == leaf ? static_cast<uint16_t>(before[n - 1] + 1000) : before[n - 1];
    ASSERT_EQ(tree.weight(n), expected) << "node " << n;
  }
  EXPECT_EQ(tree.parent(leaf), HuffmanTree::ROOT);
}

// Brings symbol 0 to a child of the root, counts it `extra` more times, and returns the
// root weight the next update of symbol 1000 will recompute (before any rescale).
uint32_t prepare_jump(HuffmanTree& tree, int extra) {
  while (tree.parent(LEAF0) != HuffmanTree::ROOT) tree.update_tree(0);
  // These counts leave the root's weight behind, so the next update of another symbol brings them
  // all into it at once.
  for (int i = 0; i < extra; ++i) tree.update_tree(0);
  int32_t n = 1000 + LEAF0;
  // The new root weight is the leaf's new count plus the siblings up the path. The last sibling,
  // added after the loop, is the leaf of symbol 0, so `extra` enters the sum one for one; the mask
  // follows the 16-bit weights.
  uint32_t sum = tree.weight(n) + 1u;
  for (; tree.parent(n) != HuffmanTree::ROOT; n = tree.parent(n)) sum += tree.weight(sibling(tree, n));
  return (sum + tree.weight(sibling(tree, n))) & 0xFFFFu;
}

// The trigger is equality and not a threshold: a root recomputed to 3499, 3501 or 4000 halves
// nothing, while 3500 halves the weight of every leaf.
TEST(HuffmanTree, RescalesOnlyWhenTheRootIsRecomputedToExactly3500) {
  HuffmanTree probe;
  const uint32_t base = prepare_jump(probe, 0);
  // Keeps 3500 - base above 500, so that no case below gets a negative `extra`.
  ASSERT_LT(base, 3000u);

  struct Case {
    int extra;          // further counts of symbol 0 before the update of symbol 1000
    bool rescales;
  } cases[] = {{static_cast<int>(3500 - base), true},
               {static_cast<int>(3500 - base) - 1, false},
               {static_cast<int>(3500 - base) + 1, false},   // jumps from below 3500 past it
               {static_cast<int>(3500 - base) + 500, false}};
  for (const Case& c : cases) {
    HuffmanTree tree;
    const uint32_t root = prepare_jump(tree, c.extra);
    ASSERT_EQ(root, base + static_cast<uint32_t>(c.extra));
    ASSERT_LT(tree.weight(HuffmanTree::ROOT), 3500u);
    ASSERT_EQ(tree.rescale_count(), 0);
    std::vector<uint16_t> leaves;
    for (int32_t s = 0; s < SYMBOL_COUNT; ++s) leaves.push_back(tree.weight(s + LEAF0));

    tree.update_tree(1000);

    EXPECT_EQ(tree.rescale_count(), c.rescales ? 1 : 0) << "extra " << c.extra;
    for (int32_t s = 0; s < SYMBOL_COUNT; ++s) {
      // The count comes before the halving, which rounds down: a weight of 5 ends as 3 for symbol
      // 1000 (6 >> 1) and as 2 for another symbol.
      const uint16_t counted = static_cast<uint16_t>(leaves[s] + (s == 1000 ? 1 : 0));
      ASSERT_EQ(tree.weight(s + LEAF0), c.rescales ? counted >> 1 : counted) << "extra " << c.extra << " symbol " << s;
    }
    if (c.rescales) {
      EXPECT_EQ(tree.weight(7228 + LEAF0), 0) << "an unused leaf drops from 1 to 0";
    } else {
      EXPECT_EQ(tree.weight(HuffmanTree::ROOT), root);
    }
  }
}

TEST(HuffmanTree, LeafWeightWrapsAt65536) {
  HuffmanTree tree;
  while (tree.parent(LEAF0) != HuffmanTree::ROOT) tree.update_tree(0);
  const uint16_t start = tree.weight(LEAF0);
  // The 70000 counts go round the 16-bit range once and leave the weight 4464 (70000 - 65536)
  // further on, modulo 65536.
  for (int i = 0; i < 70000; ++i) tree.update_tree(0);
  EXPECT_EQ(tree.weight(LEAF0), static_cast<uint16_t>(start + 70000));
}

// Compares every table of the two trees.
::testing::AssertionResult same_tree(const HuffmanTree& fast, const test::plain::Tree& plain) {
  for (int32_t n = 1; n <= HuffmanTree::NODE_COUNT; ++n) {
    // Node 1 is the root, so its parent entry is not compared; children are compared for inner
    // nodes alone.
    if (fast.weight(n) != plain.weight[n] || (n > 1 && fast.parent(n) != plain.parent[n]))
      return ::testing::AssertionFailure() << "node " << n << " weight " << fast.weight(n) << " vs "
                                           << plain.weight[n];
    if (n < LEAF0 && (fast.left(n) != plain.left[n] || fast.right(n) != plain.right[n]))
      return ::testing::AssertionFailure() << "children of node " << n;
  }
  return ::testing::AssertionSuccess();
}

TEST(HuffmanTree, AgreesWithThePlainModelNodeForNode) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  struct Sequence {
    const char* name;
    int length;
    bool rescales;  // whether the sequence always meets a rescale
    std::function<int32_t(int)> next;
  };
  std::geometric_distribution<int> skewed(0.02);
  const Sequence sequences[] = {
      // Uniform symbols may jump past 3500 and never rescale.
      {"uniform", 60000, false, [&](int) { return static_cast<int32_t>(rng() % SYMBOL_COUNT); }},
      {"skewed", 120000, true, [&](int) { return std::min(skewed(rng), SYMBOL_COUNT - 1); }},
      {"text-like", 120000, true, [&](int) { return static_cast<int32_t>(rng() % 8 ? 'a' + rng() % 26 : 257 + rng() % 40); }},
      {"wrapping", 140000, true, [&](int i) { return i < 70000 ? 5 : static_cast<int32_t>(rng() % 300); }},
  };
  for (const Sequence& s : sequences) {
    SCOPED_TRACE(s.name);
    HuffmanTree fast;
    test::plain::Tree plain;
    for (int i = 0; i < s.length; ++i) {
      const int32_t symbol = s.next(i);
      fast.update_tree(symbol);
      plain.update(symbol);
      // A comparison visits all nodes, so after the first 3000 updates it runs at intervals. A
      // failure reported later may stem from any update since the previous comparison, up to 997
      // back.
      if (i < 3000 || i % 997 == 0 || i == s.length - 1) {
        ASSERT_TRUE(same_tree(fast, plain)) << "update " << i;
      }
    }
    if (s.rescales) {
      EXPECT_GT(fast.rescale_count(), 0);
    }
  }
}

TEST(HuffmanTree, CodesOfEveryLengthAreThePathsOfThePlainModel) {
  // Five symbols counted through many rescales and a sweep of all the others, one in 40,
  // sink the swept ones, whose weights halve to 0: codes grow past one and two words of
  // code() (with this seed beyond 128 bits after about 289,000 updates).
  std::mt19937 rng(40);
  HuffmanTree fast;
  test::plain::Tree plain;
  int32_t longest = 0;
  int32_t swept = 5;
  for (int i = 0; i < 300000; ++i) {
    int32_t symbol = swept;
    // The 300000 updates count 7500 swept symbols; the 39 updates between two of them go to
    // symbols 0 to 4. Past the last symbol the sweep starts again at 5.
    if (i % 40 == 0) {
      swept = swept + 1 < SYMBOL_COUNT ? swept + 1 : 5;
    } else {
      symbol = static_cast<int32_t>(rng() % 5);
    }
    // code_symbol returns the length of the code from before its own count, so the model's code
    // must be read before the model is updated.
    const std::vector<uint8_t> expected = plain.code(symbol);
    const int32_t length = fast.code_symbol(symbol);
    plain.update(symbol);
    ASSERT_EQ(length, static_cast<int32_t>(expected.size())) << "update " << i;
    for (int32_t k = 0; k < length; ++k) {
      // Bit 0 of word 0 is the last bit of the code. In a code of 70 bits the first one, k = 69,
      // is bit 5 of word 1.
      const int bit = static_cast<int>((fast.code()[k / 64] >> (k % 64)) & 1u);
      ASSERT_EQ(bit, expected[static_cast<std::size_t>(length - 1 - k)]) << "update " << i << ", bit " << k;
    }
    longest = std::max(longest, length);
  }
  // Beyond 128 bits a code needs a third word; without this check the loop could pass without
  // reaching one.
  EXPECT_GT(longest, 128);
  EXPECT_GT(fast.rescale_count(), 0);
  EXPECT_TRUE(same_tree(fast, plain));
}

TEST(HuffmanTree, DecodingWhatWasEncodedKeepsBothTreesEqual) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<int32_t> symbols;
  for (int i = 0; i < 50000; ++i) symbols.push_back(static_cast<int32_t>(rng() % 3 ? rng() % 300 : rng() % SYMBOL_COUNT));
  HuffmanTree encoder;
  const std::vector<uint8_t> stream = encode(encoder, symbols);

  MemorySource source(stream);
  const BlockHook none;
  BitReader reader(source, none);
  HuffmanTree decoder;
  test::plain::Tree plain;
  for (size_t i = 0; i < symbols.size(); ++i) {
    // decode_symbol adapts its tree as encode_symbol did. After one wrong symbol the trees would
    // part and later codes be misread, so the test stops at the first.
    ASSERT_EQ(decoder.decode_symbol(reader), symbols[i]) << "symbol " << i;
    plain.update(symbols[i]);
    if (i % 1000 == 0) {
      ASSERT_TRUE(same_tree(decoder, plain)) << "symbol " << i;
    }
  }
  EXPECT_TRUE(same_tree(encoder, plain));
  EXPECT_TRUE(same_tree(decoder, plain));
}

}  // namespace
}  // namespace ixo
