// HuffmanTree: initial shape, the adaptation step, rescaling and code output.
#include "engine/huffman_tree.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ixo {

// The arrays of the initial tree, made at compile time: a reset copies them.
struct HuffmanTree::InitialImage {
  uint16_t child[2 * FIRST_LEAF];
  uint16_t grandchild[4 * FIRST_LEAF];
  NodeEntry node[NODE_COUNT + 1];
  uint16_t weight[NODE_COUNT + 1];
};

namespace {

constexpr HuffmanTree::InitialImage make_initial_image() {
  HuffmanTree::InitialImage image{};
  // Node i hangs at slot i (child (i & 1) of node i / 2): a complete heap.
  for (int32_t i = 0; i < 2 * HuffmanTree::FIRST_LEAF; ++i) image.child[i] = static_cast<uint16_t>(i);
  for (int32_t n = 1; n < HuffmanTree::FIRST_LEAF; ++n) {
    for (int32_t a = 0; a < 2; ++a) {
      const int32_t c = 2 * n + a;
      for (int32_t b = 0; b < 2; ++b) {
        image.grandchild[4 * n + 2 * a + b] = static_cast<uint16_t>(
            c < HuffmanTree::FIRST_LEAF ? 2 * c + b : c | HuffmanTree::ONE_LEVEL);
      }
    }
  }
  for (int32_t i = 0; i <= HuffmanTree::NODE_COUNT; ++i) {
    image.node[i].slot = static_cast<uint16_t>(i);
    image.node[i].parent_slot = static_cast<uint16_t>((i >> 1) <= HuffmanTree::ROOT ? 0 : i >> 1);
    image.weight[i] = 1;
  }
  image.node[HuffmanTree::ROOT].slot = 0;
  image.node[0].slot = 0;
  image.weight[0] = 0;  // the root's
  image.weight[1] = 0;  // no node hangs there
  return image;
}

constexpr HuffmanTree::InitialImage INITIAL_IMAGE = make_initial_image();

}  // namespace

void HuffmanTree::reset() {
  std::memcpy(child_, INITIAL_IMAGE.child, sizeof child_);
  std::memcpy(grandchild_, INITIAL_IMAGE.grandchild, sizeof grandchild_);
  std::memcpy(node_, INITIAL_IMAGE.node, sizeof node_);
  std::memcpy(weight_, INITIAL_IMAGE.weight, sizeof weight_);
  rescales_ = 0;
}

bool HuffmanTree::recompute_path(uint32_t node) {
  do {
    const uint32_t m = node_[node].slot >> 1;
    weight_[node_[m].slot] = static_cast<uint16_t>(weight_[2 * m] + weight_[2 * m + 1]);
    node = m;
  } while (node != ROOT);
  if (weight_[0] != RESCALE_WEIGHT) return false;
  halve_weights();
  return true;
}

void HuffmanTree::halve_weights() {
  for (int32_t i = 0; i <= NODE_COUNT; ++i) weight_[i] = static_cast<uint16_t>(weight_[i] >> 1);
  ++rescales_;
}

HuffmanTree::Lifted HuffmanTree::exchange_up(uint32_t x_slot, uint32_t p_slot, uint16_t wx, uint16_t wu,
                                             uint16_t sibling_weight) {
  const uint32_t u_slot = p_slot ^ 1u;
  exchange(child_[x_slot], x_slot, child_[u_slot], u_slot);
  weight_[u_slot] = wx;
  weight_[x_slot] = wu;
  const auto wp = static_cast<uint16_t>(wu + sibling_weight);
  weight_[p_slot] = wp;
  return {wp, wx};  // x now hangs beside p
}

int32_t HuffmanTree::trace_and_adapt(uint32_t leaf) {
  const uint32_t first = node_[leaf].slot;
  uint16_t wx = ++weight_[first];
  if ((first >> 1) == ROOT) {
    // A child of the root only counts: no sums, no rescale test.
    code_[0] = first & 1u;
    return 1;
  }
  // The code's bits, the one nearest the root in bit 63, a word of code_ filled every 64
  // levels. Nothing else of the path is stored: the rare update that rescales traces it
  // again once its exchanges are undone.
  int32_t depth = 1;
  int32_t words = 0;
  uint64_t bits = uint64_t{first} << 63;
  uint16_t sibling_weight = weight_[first ^ 1u];
  exchange_count_ = 0;
  // The exchange walk of climb(), one level behind the trace: x (weight wx, beside a
  // sibling of weight sibling_weight) hangs at x_slot and is compared with its parent's
  // sibling once the trace has read that weight, before the root's weight is known. The
  // root's new weight is then wx + sibling_weight: the leaf's plus every sibling's met.
  uint32_t x_slot = first;
  const auto level = [&](uint32_t p_slot) {
    const uint16_t wu = weight_[p_slot ^ 1u];
    if ((depth & 63) == 0) [[unlikely]] {
      code_[words++] = bits;
      bits = 0;
    }
    ++depth;
    bits = (bits >> 1) | (uint64_t{p_slot} << 63);
    const Lifted next =
        climb(p_slot, wx, wu, sibling_weight, [&] { return lift(x_slot, p_slot, wx, wu, sibling_weight); });
    wx = next.wx;
    sibling_weight = next.sibling_weight;
    x_slot = p_slot;
  };
  // Two levels per load: where a node hangs and where its parent hangs are both known from
  // the node. An exchange moves only nodes the walk has passed and their children.
  uint32_t parent_slot = node_[leaf].parent_slot;
  for (;;) {
    level(parent_slot);
    const uint32_t node = parent_slot >> 1;
    if (node == ROOT) break;
    const uint32_t slot = node_[node].slot;
    parent_slot = node_[node].parent_slot;
    level(slot);
    if ((slot >> 1) == ROOT) break;
  }
  code_[words] = bits >> (64 - (depth - 64 * words));
  const auto root_weight = static_cast<uint16_t>(wx + sibling_weight);
  if (root_weight == RESCALE_WEIGHT) [[unlikely]] {
    // Undone in reverse: each exchange put x at its uncle's slot and the uncle at x's, and
    // swapped the weights there; the path's own weights the rescale recomputes. The shape
    // is then the one the trace walked, and so are the siblings' weights.
    for (int32_t k = exchange_count_ - 1; k >= 0; --k) {
      const uint32_t moved_slot = exchanged_[k].from;
      const uint32_t uncle_slot = exchanged_[k].to;
      exchange(child_[uncle_slot], uncle_slot, child_[moved_slot], moved_slot);
      std::swap(weight_[moved_slot], weight_[uncle_slot]);
    }
    int32_t end = MAX_CODE_LENGTH;
    for (uint32_t slot = first;; slot = node_[slot >> 1].slot) {
      --end;
      path_[end] = static_cast<uint16_t>(slot);
      sibling_weights_[end] = weight_[slot ^ 1u];
      if ((slot >> 1) == ROOT) break;
    }
    rescale_update(path_ + end, sibling_weights_ + end, depth, leaf);
    return depth;
  }
  weight_[0] = root_weight;
  return depth;
}

void HuffmanTree::update_tree(int32_t symbol) { trace_and_adapt(static_cast<uint32_t>(symbol + FIRST_LEAF)); }

void HuffmanTree::sum_path(const uint16_t* path, const uint16_t* sibling_weights, int32_t depth) {
  uint16_t sum = weight_[path[depth - 1]];
  for (int32_t j = depth - 1; j >= 0; --j) {
    sum = static_cast<uint16_t>(sum + sibling_weights[j]);
    weight_[j == 0 ? 0 : path[j - 1]] = sum;  // the parent of the node at path[j]
  }
}

void HuffmanTree::rescale_update(const uint16_t* path, const uint16_t* sibling_weights, int32_t depth, uint32_t leaf) {
  sum_path(path, sibling_weights, depth);
  halve_weights();
  exchange_walk_after_rescale(leaf);
}

void HuffmanTree::refresh_grandchildren(uint32_t slot) {
  const uint32_t parent = slot >> 1;
  const uint32_t side = slot & 1u;
  const uint32_t c = child_[slot];
  uint16_t* through = grandchild_ + 4 * parent + 2 * side;
  if (c < static_cast<uint32_t>(FIRST_LEAF)) {
    through[0] = child_[2 * c];
    through[1] = child_[2 * c + 1];
  } else {
    through[0] = through[1] = static_cast<uint16_t>(c | ONE_LEVEL);
  }
  if (parent != ROOT) {
    const uint32_t parent_slot = node_[parent].slot;
    grandchild_[4 * (parent_slot >> 1) + 2 * (parent_slot & 1u) + side] = static_cast<uint16_t>(c);
  }
}

void HuffmanTree::exchange(uint32_t x, uint32_t x_slot, uint32_t u, uint32_t u_slot) {
  child_[u_slot] = static_cast<uint16_t>(x);
  node_[x].slot = static_cast<uint16_t>(u_slot);
  child_[x_slot] = static_cast<uint16_t>(u);
  node_[u].slot = static_cast<uint16_t>(x_slot);
  refresh_grandchildren(u_slot);
  refresh_grandchildren(x_slot);
  // Each now hangs below the other's parent; their children below them at their new slots.
  const uint16_t x_parent_slot = node_[x].parent_slot;
  node_[x].parent_slot = node_[u].parent_slot;
  node_[u].parent_slot = x_parent_slot;
  if (x < static_cast<uint32_t>(FIRST_LEAF)) {
    node_[child_[2 * x]].parent_slot = static_cast<uint16_t>(u_slot);
    node_[child_[2 * x + 1]].parent_slot = static_cast<uint16_t>(u_slot);
  }
  if (u < static_cast<uint32_t>(FIRST_LEAF)) {
    node_[child_[2 * u]].parent_slot = static_cast<uint16_t>(x_slot);
    node_[child_[2 * u + 1]].parent_slot = static_cast<uint16_t>(x_slot);
  }
}

void HuffmanTree::exchange_walk_after_rescale(uint32_t x) {
  bool sums_hold = false;
  for (;;) {
    const uint32_t x_slot = node_[x].slot;
    const uint32_t p = x_slot >> 1;
    const uint32_t p_slot = node_[p].slot;
    const uint32_t u_slot = p_slot ^ 1u;
    const uint32_t u = child_[u_slot];
    const uint16_t x_weight = weight_[x_slot];
    const uint16_t u_weight = weight_[u_slot];
    if (x_weight > u_weight) {
      exchange(x, x_slot, u, u_slot);
      weight_[u_slot] = x_weight;
      weight_[x_slot] = u_weight;
      if (sums_hold) {
        weight_[p_slot] = static_cast<uint16_t>(weight_[x_slot] + weight_[x_slot ^ 1u]);
      } else {
        sums_hold = !recompute_path(u);
      }
    }
    x = p;
    if ((p_slot >> 1) == ROOT) break;
  }
}

void HuffmanTree::encode_symbol(int32_t symbol, BitWriter& writer) {
  const int32_t depth = code_symbol(symbol);
  if (depth <= BitWriter::MAX_CODE_BITS) {
    writer.put_code(code_[0], depth);
  } else {
    writer.put_long_code(code_, depth);
  }
}

int32_t HuffmanTree::code_symbol(int32_t symbol) { return trace_and_adapt(static_cast<uint32_t>(symbol + FIRST_LEAF)); }

}  // namespace ixo
