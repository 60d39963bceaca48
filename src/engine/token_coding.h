// Codes one match token: its symbol through the adaptive tree, then the distance's extra bits.
#pragma once

#include <cstdint>

#include "engine/bit_order.h"
#include "engine/bit_writer.h"
#include "engine/huffman_tree.h"
#include "engine/stream_format.h"

namespace ixo {

inline void encode_match(HuffmanTree& tree, BitWriter& writer, int32_t length, int32_t distance_code) {
  const int32_t c = distance_class_of(distance_code);
  tree.encode_symbol(match_symbol(c, length), writer);
  // Extra bits go least significant first: the reversed value, most significant first.
  const int32_t bits = DISTANCE_CLASSES[c].extra_bits;
  writer.put_code(reverse_low_bits(static_cast<uint32_t>(distance_code - DISTANCE_CLASSES[c].base), bits), bits);
}

}  // namespace ixo
