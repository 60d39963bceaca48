// Delta filter in memory: entropy weights, block entropy, distance choice, coding and restoring.
//
// Algorithm: the distance of a block is the candidate d (1..16) whose delta-coded form has
// the lowest order-0 entropy, kept only when it is strictly below the plain entropy / 1.8.
// Instead of coding the block 16 times and counting each result, one pass over the block
// counts the byte itself and its 16 differences x[m] - x[m-d]; the 17 counters a byte
// position touches lie in 17 different tables, so the increments of one position never
// wait on each other. The entropies are then summed in 17 independent chains, each in
// increasing byte value with the same double operations as a single evaluation, so the
// choice is bit for bit that of coding and counting every candidate.
#include "filters/delta_filter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "support/correctly_rounded_log.h"
#include "support/memory_byte_stream.h"
#include "support/upper_copy.h"

namespace ixo {
namespace {

double ln_of_2() {
  static const double ln2 = correctly_rounded_log(2.0);
  return ln2;
}

// log2 as the filter defines it; it decides the chosen distances, so its logarithm is the
// correctly rounded one, not the C library's, whose last bit varies between machines.
inline double log2_of(double x) { return correctly_rounded_log(x) / ln_of_2(); }

// Term of one byte value with count c in a block of n < 4096 bytes.
inline double short_block_term(uint32_t c, int32_t n) {
  return (static_cast<double>(c) * (1.0 / n)) * log2_of(static_cast<double>(n) / c);
}

bool all_one_value(std::span<const uint8_t> block) {
  const uint8_t first = block[0];
  for (const uint8_t b : block) {
    if (b != first) return false;
  }
  return true;
}

}  // namespace

const EntropyWeights& entropy_weights() {
  static const EntropyWeights weights = [] {
    EntropyWeights w{};
    w[0] = 0.0;
    for (int t = 1; t <= DELTA_BLOCK; ++t) w[t] = correctly_rounded_log(4096.0 / t) * (1.0 / 4096) / ln_of_2();
    return w;
  }();
  return weights;
}

double block_entropy(std::span<const uint8_t> block, const EntropyWeights& weights) {
  std::array<uint32_t, 256> count{};
  for (const uint8_t b : block) ++count[b];
  const auto n = static_cast<int32_t>(block.size());
  double sum = 0.0;
  for (int v = 0; v < 256; ++v) {
    const uint32_t c = count[v];
    if (c == 0) continue;
    const double term = n == DELTA_BLOCK ? static_cast<double>(c) * weights[c] : short_block_term(c, n);
    sum = term + sum;
  }
  return sum;
}

bool delta_candidates_for(std::string_view source_name) { return upper_copy(source_name) != ".\\WORLD95.TXT"; }

DeltaEncoder::DeltaEncoder(bool with_candidates)
    : candidates_(with_candidates ? MAX_DISTANCE : 0),
      weights_(entropy_weights()),
      short_terms_{},
      short_term_length_{},
      counts_{} {}

double DeltaEncoder::short_block_term_of(uint32_t c, int32_t n) {
  if (short_term_length_[c] != n) {
    short_terms_[c] = short_block_term(c, n);
    short_term_length_[c] = n;
  }
  return short_terms_[c];
}

int DeltaEncoder::choose_distance(std::span<const uint8_t> block) {
  const auto n = static_cast<int32_t>(block.size());
  if (candidates_ == 0 || n == 0) return 0;
  // Entropy 0 (and so a bar of exactly 0) happens exactly when the block holds a single
  // byte value; every other block has at least two positive terms.
  if (all_one_value(block)) return 0;

  for (auto& table : counts_) table.fill(0);
  const uint8_t* x = block.data();
  // The first 16 positions: distance d keeps bytes 0..d-1 as they are.
  const int32_t head = std::min<int32_t>(n, MAX_DISTANCE);
  for (int32_t m = 0; m < head; ++m) {
    ++counts_[0][x[m]];
    for (int d = 1; d <= MAX_DISTANCE; ++d) {
      const uint8_t v = m < d ? x[m] : static_cast<uint8_t>(x[m] - x[m - d]);
      ++counts_[d][v];
    }
  }
  for (int32_t m = head; m < n; ++m) {
    const uint8_t current = x[m];
    ++counts_[0][current];
    for (int d = 1; d <= MAX_DISTANCE; ++d) ++counts_[d][static_cast<uint8_t>(current - x[m - d])];
  }

  // Entropies: sums[0] of the block, sums[d] of its form with distance d.
  std::array<double, MAX_DISTANCE + 1> sums{};
  if (n == DELTA_BLOCK) {
    // weights_[0] = 0 makes an absent value add +0.0, which leaves a sum unchanged.
    for (int v = 0; v < 256; ++v) {
      for (int d = 0; d <= MAX_DISTANCE; ++d) {
        const uint32_t c = counts_[d][v];
        sums[d] = static_cast<double>(c) * weights_[c] + sums[d];
      }
    }
  } else {
    for (int v = 0; v < 256; ++v) {
      for (int d = 0; d <= MAX_DISTANCE; ++d) {
        const uint32_t c = counts_[d][v];
        if (c != 0) sums[d] = short_block_term_of(c, n) + sums[d];
      }
    }
  }

  int chosen = 0;
  double bar = sums[0] / SELECTION_FACTOR;
  for (int d = 1; d <= candidates_; ++d) {
    if (sums[d] < bar) {
      chosen = d;
      bar = sums[d];
    }
  }
  return chosen;
}

void delta_code_block(std::span<const uint8_t> block, int distance, uint8_t* __restrict out) {
  const auto n = static_cast<int32_t>(block.size());
  const uint8_t* __restrict x = block.data();
  const int32_t head = std::min<int32_t>(n, distance);
  std::memcpy(out, x, static_cast<std::size_t>(head));
  for (int32_t m = head; m < n; ++m) out[m] = static_cast<uint8_t>(x[m] - x[m - distance]);
}

void delta_restore_block(std::span<const uint8_t> coded, int distance, uint8_t* __restrict out) {
  const auto n = static_cast<int32_t>(coded.size());
  const uint8_t* __restrict y = coded.data();
  const int32_t head = std::min<int32_t>(n, distance);
  std::memcpy(out, y, static_cast<std::size_t>(head));
  if (distance == 1) {
    // One chain: keep the running byte in a register.
    uint8_t previous = head > 0 ? out[0] : 0;
    for (int32_t m = 1; m < n; ++m) out[m] = previous = static_cast<uint8_t>(y[m] + previous);
    return;
  }
  for (int32_t m = head; m < n; ++m) out[m] = static_cast<uint8_t>(y[m] + out[m - distance]);
}

void delta_encode(ByteSource& source, ByteSink& filtered, ByteSink& side, bool with_candidates) {
  const auto encoder = std::make_unique<DeltaEncoder>(with_candidates);
  const auto block = std::make_unique<uint8_t[]>(DELTA_BLOCK);
  const auto coded = std::make_unique<uint8_t[]>(DELTA_BLOCK);
  for (;;) {
    const int32_t n = source.read_block(block.get(), DELTA_BLOCK);
    if (n == 0) break;
    if (!encoder->has_distance(n)) {
      // Only the last block can be this short.
      filtered.write_block(block.get(), n);
      break;
    }
    const std::span<const uint8_t> bytes(block.get(), static_cast<std::size_t>(n));
    const auto distance = static_cast<uint8_t>(encoder->choose_distance(bytes));
    side.write_block(&distance, 1);
    if (distance == 0) {
      filtered.write_block(block.get(), n);
    } else {
      delta_code_block(bytes, distance, coded.get());
      filtered.write_block(coded.get(), n);
    }
  }
}

void delta_decode(ByteSource& filtered, ByteSource& side, ByteSink& restored) {
  const auto block = std::make_unique<uint8_t[]>(DELTA_BLOCK);
  const auto decoded = std::make_unique<uint8_t[]>(DELTA_BLOCK);
  for (;;) {
    const int32_t n = filtered.read_block(block.get(), DELTA_BLOCK);
    if (n == 0) break;
    uint8_t distance = 0;
    // A final block of 16 bytes or fewer has no distance byte.
    if (n > DELTA_SHORT_BLOCK && side.read_block(&distance, 1) != 1) distance = 0;
    if (distance == 0) {
      restored.write_block(block.get(), n);
    } else {
      delta_restore_block(std::span<const uint8_t>(block.get(), static_cast<std::size_t>(n)), distance, decoded.get());
      restored.write_block(decoded.get(), n);
    }
  }
}

void delta_encode(std::span<const uint8_t> source, DeltaEncoder& encoder, std::vector<uint8_t>& filtered,
                  std::vector<uint8_t>& side) {
  // As the block-by-block form, each block coded from the source in place.
  filtered.resize(source.size());
  side.clear();
  side.reserve(source.size() / DELTA_BLOCK + 1);
  for (std::size_t at = 0; at < source.size(); at += DELTA_BLOCK) {
    const std::span<const uint8_t> bytes = source.subspan(at, std::min<std::size_t>(DELTA_BLOCK, source.size() - at));
    // Only the last block can be too short for a distance byte.
    const bool has_distance = encoder.has_distance(static_cast<int32_t>(bytes.size()));
    const int distance = has_distance ? encoder.choose_distance(bytes) : 0;
    if (has_distance) side.push_back(static_cast<uint8_t>(distance));
    if (distance == 0) {
      std::copy(bytes.begin(), bytes.end(), filtered.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      delta_code_block(bytes, distance, filtered.data() + at);
    }
  }
}

DeltaEncoded delta_encode(std::span<const uint8_t> source, bool with_candidates) {
  const auto encoder = std::make_unique<DeltaEncoder>(with_candidates);
  DeltaEncoded encoded;
  delta_encode(source, *encoder, encoded.filtered, encoded.side);
  return encoded;
}

std::vector<uint8_t> delta_decode(std::span<const uint8_t> filtered, std::span<const uint8_t> side) {
  MemorySource blocks(filtered);
  MemorySource distances(side);
  MemorySink restored;
  restored.bytes().reserve(filtered.size());
  delta_decode(blocks, distances, restored);
  return std::move(restored.bytes());
}

}  // namespace ixo
