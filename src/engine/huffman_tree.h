// Adaptive code tree over the 7229-symbol token alphabet: writes, reads and adapts codes.
//
// Algorithm: a code is the path from the root to the symbol's leaf (1 = right child).
// The tree starts as a complete heap (node i has children 2i and 2i+1, every weight 1,
// the root 0) and adapts after every symbol: the leaf's weight grows by one, its path is
// recomputed as sums of children up to the root, and then each node on the original
// path, from the leaf up, is exchanged with its parent's sibling when it is strictly
// heavier. Weights are 16-bit and wrap; when a recomputation leaves the root at exactly
// RESCALE_WEIGHT, every weight is halved on the spot. Nodes whose parent is the root are
// never compared, and an update of a child of the root only counts its leaf.
//
// Why it is fast and still exact: after a recomputation that did not rescale, every node
// on the path is the sum of its children, so an exchange changes only the weight of the
// parent it descends into; the weights above and the root stay as they are, and the root
// cannot newly meet the rescale test. Only after a rescale (which leaves sums off) does an
// exchange recompute up to the root again. An exchange never moves a node of the path
// the walk has still to visit, nor any sibling of one, so the path and the siblings'
// weights are gathered once (while decoding descends, or while the encoder's walk up
// recomputes the sums) and the exchange walk runs on them without chasing parent links;
// the encoder makes it on its walk up, one level behind, and undoes it in the rare update
// that turns out to rescale.
// Nodes are stored by slot: where a node hangs (2 * parent + side) gives its parent and
// its code bit in one load, and where its parent hangs is kept beside it, so the walk up
// from a leaf follows one chain of loads for every two levels. Weights are kept by slot
// too and move with their nodes in an exchange.
#pragma once

#include <cstdint>

#include "engine/bit_reader.h"
#include "engine/bit_writer.h"
#include "engine/stream_format.h"

namespace ixo {

class HuffmanTree {
 public:
  static constexpr int32_t ROOT = 1;
  static constexpr int32_t FIRST_LEAF = SYMBOL_COUNT;              // leaf of symbol s: s + 7229
  static constexpr int32_t NODE_COUNT = 2 * SYMBOL_COUNT - 1;      // nodes 1..14457
  static constexpr uint16_t RESCALE_WEIGHT = 3500;
  // Marks a grandchild table entry whose node is a leaf one level down (node numbers stay
  // below it).
  static constexpr uint16_t ONE_LEVEL = 0x8000;
  // Longest possible code: one bit per internal node.
  static constexpr int32_t MAX_CODE_LENGTH = SYMBOL_COUNT - 1;

  HuffmanTree() { reset(); }

  // The initial tree, as at the start of every run: copied from an image made at compile
  // time, so a tree kept from one run to the next is reset at the cost of one copy.
  void reset();
  struct InitialImage;

  // Writes the symbol's code (first bit selects the root's child), then adapts.
  void encode_symbol(int32_t symbol, BitWriter& writer);
  // Adapts as encode_symbol does and returns the code's length; code() then holds its bits.
  int32_t code_symbol(int32_t symbol);
  // The last code_symbol's code: bit k, counted from the code's last bit, is bit k % 64
  // of word k / 64 (the form BitWriter::put_long_code takes).
  const uint64_t* code() const { return code_; }
  // Reads one code and adapts; the symbol, or BitReader::END_OF_DATA when the bits ran
  // out inside the code (the tree is then left unchanged).
  int32_t decode_symbol(BitReader& reader) {
    uint32_t node = ROOT;
    int32_t depth = 0;
    uint16_t sibling_sum = 0;  // with the leaf's new weight: the root's weight after the update
    const auto record = [&](uint32_t slot) {
      const uint16_t sibling_weight = weight_[slot ^ 1u];
      path_[depth] = static_cast<uint16_t>(slot);
      sibling_weights_[depth++] = sibling_weight;
      sibling_sum = static_cast<uint16_t>(sibling_sum + sibling_weight);
    };
    // Two levels per dependent load: the node two bits down comes from grandchild_, the
    // one between (needed for the path) from a load beside it.
    const int end = reader.take_bit_pairs_while(
        [&](uint32_t pair) {
          const uint32_t slot = 2 * node + (pair >> 1);
          const uint32_t below = grandchild_[4 * node + pair];
          record(slot);
          if ((below & ONE_LEVEL) != 0) {
            node = below & ~ONE_LEVEL;
            return BitReader::ONE_BIT_LAST;
          }
          record(2u * child_[slot] + (pair & 1u));
          node = below;
          return node < static_cast<uint32_t>(FIRST_LEAF) ? BitReader::TWO_BITS : BitReader::TWO_BITS_LAST;
        },
        [&](int bit) {
          const uint32_t slot = 2 * node + static_cast<uint32_t>(bit);
          record(slot);
          node = child_[slot];
          return node < static_cast<uint32_t>(FIRST_LEAF);
        });
    if (end == BitReader::END_OF_DATA) return BitReader::END_OF_DATA;
    const uint16_t leaf_weight = ++weight_[path_[depth - 1]];
    if (depth > 1) {
      const auto root_weight = static_cast<uint16_t>(leaf_weight + sibling_sum);
      if (root_weight == RESCALE_WEIGHT) [[unlikely]] {
        rescale_update(path_, sibling_weights_, depth, node);
      } else {
        weight_[0] = root_weight;
        uint32_t x_slot = path_[depth - 1];
        uint16_t wx = leaf_weight;
        uint16_t sibling_weight = sibling_weights_[depth - 1];
        for (int32_t j = depth - 2; j >= 0; --j) {
          const uint32_t p_slot = path_[j];
          const uint16_t wu = sibling_weights_[j];
          const Lifted next = climb(p_slot, wx, wu, sibling_weight,
                                    [&] { return exchange_up(x_slot, p_slot, wx, wu, sibling_weight); });
          wx = next.wx;
          sibling_weight = next.sibling_weight;
          x_slot = p_slot;
        }
      }
    }
    return static_cast<int32_t>(node) - FIRST_LEAF;
  }
  // Adapts the tree to one more occurrence of `symbol`.
  void update_tree(int32_t symbol);

  // Inspection (node numbers as above; the root's parent is 0).
  int32_t left(int32_t node) const { return child_[2 * node]; }
  int32_t right(int32_t node) const { return child_[2 * node + 1]; }
  int32_t parent(int32_t node) const { return node_[node].slot >> 1; }
  uint16_t weight(int32_t node) const { return weight_[node_[node].slot]; }
  // Number of rescales so far in this run.
  int64_t rescale_count() const { return rescales_; }

 private:
  // The encoder's update: counts the leaf and, unless it hangs from the root, walks up
  // from it, storing the code bits in code_, and makes the update's sums and exchanges on
  // the way, one level behind. Returns the depth.
  int32_t trace_and_adapt(uint32_t leaf);
  // What one level of the walk up leaves for the next.
  struct Lifted {
    uint16_t wx;              // p's new weight: x's next value
    uint16_t sibling_weight;  // the weight of p's sibling
  };
  // One level of the walk up without a rescale: x (weight wx, beside a sibling of
  // sibling_weight) below the node at p_slot, whose sibling weighs wu. Sums hold along the
  // path once it is recomputed, so an exchange changes only the weight of the parent the
  // lifted node leaves, and without one p's weight is the sum of its children, written
  // once. `lift` makes the exchange (x heavier than its uncle).
  template <typename Lift>
  Lifted climb(uint32_t p_slot, uint16_t wx, uint16_t wu, uint16_t sibling_weight, Lift&& lift) {
    if (wx > wu) [[unlikely]] return lift();
    const auto wp = static_cast<uint16_t>(wx + sibling_weight);
    weight_[p_slot] = wp;
    return {wp, wu};
  }
  // One exchange of the walk up without a rescale: x, at x_slot, and its uncle beside p,
  // at p_slot, with the weights climb() was given. Out of line, so that the common level
  // keeps its values in registers.
  [[gnu::noinline]] Lifted exchange_up(uint32_t x_slot, uint32_t p_slot, uint16_t wx, uint16_t wu,
                                       uint16_t sibling_weight);
  // exchange_up for trace_and_adapt's walk, which notes the two slots for an update that
  // turns out to rescale.
  [[gnu::noinline]] Lifted lift(uint32_t x_slot, uint32_t p_slot, uint16_t wx, uint16_t wu, uint16_t sibling_weight) {
    exchanged_[exchange_count_++] = {static_cast<uint16_t>(x_slot), static_cast<uint16_t>(p_slot ^ 1u)};
    return exchange_up(x_slot, p_slot, wx, wu, sibling_weight);
  }
  // Recomputes the path of the counted leaf as sums. path[j]: slot of the path's node at
  // depth j + 1; sibling_weights[j]: weight of that node's sibling.
  void sum_path(const uint16_t* path, const uint16_t* sibling_weights, int32_t depth);
  // The update after the leaf was counted when the root's new weight calls for a rescale:
  // the path recomputed as sums, every weight halved, then the exchange walk on the shape.
  void rescale_update(const uint16_t* path, const uint16_t* sibling_weights, int32_t depth, uint32_t leaf);
  // The exchange walk up from `x` reading the current shape, for the rare update in which
  // a rescale has made sums unreliable.
  void exchange_walk_after_rescale(uint32_t x);
  // Exchanges node x, hanging at x_slot, with node u, hanging at u_slot; their weights
  // are the caller's to move. Kept out of line: inlined, it leaves the exchange walk's
  // common step (no exchange) short of registers.
  [[gnu::noinline]] void exchange(uint32_t x, uint32_t x_slot, uint32_t u, uint32_t u_slot);
  // Recomputes the weights from the node's parent up to the root, then applies the
  // rescale test. True when it rescaled.
  bool recompute_path(uint32_t node);
  void halve_weights();

  // child_[2n] and child_[2n+1]: left and right child of internal node n (1..7228).
  uint16_t child_[2 * FIRST_LEAF];
  // grandchild_[4n + 2a + b]: the node reached from internal node n by the bits a, b: the
  // child's child, or the child itself with ONE_LEVEL set when it is a leaf. Kept by
  // exchange() for the decoder's descent.
  uint16_t grandchild_[4 * FIRST_LEAF];
  // Sets the grandchild_ entries that go through `slot` after its child changed.
  void refresh_grandchildren(uint32_t slot);
  // Where node n hangs (2 * parent + 1 if n is a right child, + 0 if left; the root's is
  // 0) and where its parent hangs (0 for the root's children and the root), side by side:
  // the encoder's walk up takes two levels per dependent load, from one cache line.
  struct NodeEntry {
    uint16_t slot;
    uint16_t parent_slot;
  };
  NodeEntry node_[NODE_COUNT + 1];
  // weight_[s]: count, modulo 65536, of the node hanging at slot s (the root's at 0), so
  // that a sibling's weight is one load from the slot, and a node's children's weights
  // sit side by side at 2n and 2n + 1.
  uint16_t weight_[NODE_COUNT + 1];
  // Scratch of one update: slots of the path, and the weights of their siblings.
  uint16_t path_[MAX_CODE_LENGTH];
  uint16_t sibling_weights_[MAX_CODE_LENGTH];
  // Bits of the code being written, 64 levels per word, leaf level in bit 0 of word 0.
  uint64_t code_[(MAX_CODE_LENGTH + 63) / 64];
  // The exchanges of trace_and_adapt's walk, in their order (x's slot, its uncle's): what
  // an update that turns out to rescale undoes.
  struct Exchanged {
    uint16_t from;
    uint16_t to;
  };
  Exchanged exchanged_[MAX_CODE_LENGTH];
  int32_t exchange_count_ = 0;
  // Rescales made since reset.
  int64_t rescales_ = 0;
};

}  // namespace ixo
