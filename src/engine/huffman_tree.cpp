// HuffmanTree: initial shape, the adaptation step, rescaling and code output.
#include "engine/huffman_tree.h"

namespace ixo {

void HuffmanTree::reset() {
  // Node i hangs at slot i (child (i & 1) of node i / 2): a complete heap.
  for (int32_t i = 0; i < 2 * FIRST_LEAF; ++i) child_[i] = static_cast<uint16_t>(i);
  for (int32_t i = 0; i <= NODE_COUNT; ++i) {
    slot_[i] = static_cast<uint16_t>(i);
    weight_[i] = 1;
  }
  slot_[ROOT] = 0;
  weight_[ROOT] = 0;
  slot_[0] = 0;
  weight_[0] = 0;
  rescales_ = 0;
}

bool HuffmanTree::recompute_path(uint32_t node) {
  do {
    const uint32_t m = slot_[node] >> 1;
    weight_[m] = static_cast<uint16_t>(weight_[child_[2 * m]] + weight_[child_[2 * m + 1]]);
    node = m;
  } while (node != ROOT);
  if (weight_[ROOT] != RESCALE_WEIGHT) return false;
  halve_weights();
  return true;
}

void HuffmanTree::halve_weights() {
  for (int32_t i = 1; i <= NODE_COUNT; ++i) weight_[i] = static_cast<uint16_t>(weight_[i] >> 1);
  ++rescales_;
}

template <bool gather_code>
int32_t HuffmanTree::adapt(uint32_t x) {
  ++weight_[x];
  int32_t length = 0;
  if ((slot_[x] >> 1) == ROOT) {
    if constexpr (gather_code) {
      code_[0] = slot_[x] & 1u;
      length = 1;
    }
    return length;
  }

  // Recompute the path as sums of children: each parent is the running sum plus the
  // sibling it meets on the way up.
  {
    uint32_t node = x;
    uint16_t sum = weight_[x];
    uint64_t bits = 0;
    do {
      const uint32_t slot = slot_[node];
      if constexpr (gather_code) {
        bits |= uint64_t{slot & 1u} << (length & 63);
        if ((++length & 63) == 0) {
          code_[(length >> 6) - 1] = bits;
          bits = 0;
        }
      }
      sum = static_cast<uint16_t>(sum + weight_[child_[slot ^ 1u]]);
      node = slot >> 1;
      weight_[node] = sum;
    } while (node != ROOT);
    if constexpr (gather_code) {
      if ((length & 63) != 0) code_[length >> 6] = bits;
    }
  }
  bool sums_hold = true;
  if (weight_[ROOT] == RESCALE_WEIGHT) {
    halve_weights();
    sums_hold = false;
  }

  // Walk the original path: lift each node above its parent's sibling when heavier.
  for (;;) {
    const uint32_t x_slot = slot_[x];
    const uint32_t p = x_slot >> 1;
    const uint32_t p_slot = slot_[p];
    const uint32_t u_slot = p_slot ^ 1u;
    const uint32_t u = child_[u_slot];
    if (weight_[x] > weight_[u]) {
      child_[u_slot] = static_cast<uint16_t>(x);
      slot_[x] = static_cast<uint16_t>(u_slot);
      child_[x_slot] = static_cast<uint16_t>(u);
      slot_[u] = static_cast<uint16_t>(x_slot);
      if (sums_hold) {
        weight_[p] = static_cast<uint16_t>(weight_[u] + weight_[child_[x_slot ^ 1u]]);
      } else {
        sums_hold = !recompute_path(u);
      }
    }
    x = p;
    if ((p_slot >> 1) == ROOT) break;
  }
  return length;
}

void HuffmanTree::encode_symbol(int32_t symbol, BitWriter& writer) {
  const int32_t length = adapt<true>(static_cast<uint32_t>(symbol + FIRST_LEAF));
  write_code(length, writer);
}

void HuffmanTree::write_code(int32_t length, BitWriter& writer) const {
  // Words from the root end down; each word's bits from its highest level down.
  for (int32_t w = (length - 1) >> 6; w >= 0; --w) {
    const int32_t bits = (w == (length - 1) >> 6) ? length - 64 * w : 64;
    const uint64_t word = code_[w];
    if (bits > 32) {
      writer.put_code(word >> 32, bits - 32);
      writer.put_code(word & 0xFFFFFFFFu, 32);
    } else {
      writer.put_code(word, bits);
    }
  }
}

template int32_t HuffmanTree::adapt<false>(uint32_t);
template int32_t HuffmanTree::adapt<true>(uint32_t);

}  // namespace ixo
