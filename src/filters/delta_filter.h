// Delta ("multimedia") filter: per-block choice of a difference distance by entropy, in memory and file to file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "support/work_file_names.h"
#include "support/byte_stream.h"

namespace ixo {

class Dos;
class DosFile;

// Bytes per block; each block is coded by itself.
constexpr int32_t DELTA_BLOCK = 4096;
// Candidate distances are 1 to this, tried in increasing order.
constexpr int MAX_DISTANCE = 16;
// A block is delta-coded only when a distance lowers its entropy below H / 1.8.
constexpr double SELECTION_FACTOR = 1.8;
// The decoder reads no distance byte for a final block of at most this many bytes.
constexpr int32_t DELTA_SHORT_BLOCK = 16;
// The side file of distance bytes, in the current directory.
inline constexpr std::string_view DELTA_SIDE_FILE = WORK_SIDE;

// weight[t] = log2(4096 / t) / 4096 for t = 1..4096, computed as
// ln(4096.0 / t) * (1.0 / 4096) / ln(2.0), where ln is correctly_rounded_log, so that the
// weights (and the chosen distances) are the same on every machine. weight[0] is 0 (no term).
using EntropyWeights = std::array<double, DELTA_BLOCK + 1>;
// The weights, computed on first use and constant after.
const EntropyWeights& entropy_weights();

// Order-0 entropy in bits per byte of a block of 1 to 4096 bytes: the terms
// count * weight[count] (full block) or (count * (1 / n)) * log2(n / count) (shorter
// block, log2(x) = ln(x) / ln(2.0)) for byte values in increasing order, each added as
// term + sum.
double block_entropy(std::span<const uint8_t> block, const EntropyWeights& weights);

// False for the source name that is stored without any candidate distance:
// upper_copy(source_name) == ".\WORLD95.TXT".
bool delta_candidates_for(std::string_view source_name);

// Chooses distances for blocks; holds the count tables and the short-block terms it has
// computed, so nothing is allocated per block. About 90 KB: callers keep it on the heap.
class DeltaEncoder {
 public:
  // `with_candidates` false: every block is stored with distance 0.
  explicit DeltaEncoder(bool with_candidates);

  // True when a block of n bytes gets a distance byte (n exceeds the candidate count).
  bool has_distance(int32_t n) const { return n > candidates_; }
  bool with_candidates() const { return candidates_ != 0; }
  // The distance (0 to 16) for a block of 1 to 4096 bytes: 0 when its entropy is 0 or no
  // candidate gets strictly below H / SELECTION_FACTOR, else the candidate of lowest
  // entropy, the smaller one on equal values.
  int choose_distance(std::span<const uint8_t> block);

 private:
  // The term of count c in a block of n < 4096 bytes, each computed once per length.
  double short_block_term_of(uint32_t c, int32_t n);

  int candidates_;                 // number of candidate distances (16, or 0)
  const EntropyWeights& weights_;  // entropy_weights()
  // short_terms_[c] holds the term of count c for blocks of short_term_length_[c] bytes
  // (0: not computed). A file has at most one short block, so these fill once per file.
  std::array<double, DELTA_BLOCK> short_terms_;
  std::array<int32_t, DELTA_BLOCK> short_term_length_;
  // Each count table is padded by 64 bytes: with a stride of exactly 1024 bytes the
  // same counter of tables d and d + 4 shares its low 12 address bits, which processors
  // treat as a possible dependence between the increments of one position (measured
  // about 5% slower on spreadsheet data).
  static constexpr int COUNT_STRIDE = 256 + 16;
  // Byte counts of the block (table 0) and of its delta-coded forms with distances 1..16
  // (tables 1..16). The 17 counters one byte position increments lie in different tables,
  // so its increments never wait on each other.
  std::array<std::array<uint32_t, COUNT_STRIDE>, MAX_DISTANCE + 1> counts_;
};

// Delta-codes a block with distance d (1..16): the first d bytes unchanged, then
// (x[m] - x[m-d]) mod 256. `out` holds block.size() bytes.
void delta_code_block(std::span<const uint8_t> block, int distance, uint8_t* out);
// Restores a block coded with distance d (any value 1..255; a distance not below the
// block length leaves it unchanged). `out` holds coded.size() bytes, distinct from coded.
void delta_restore_block(std::span<const uint8_t> coded, int distance, uint8_t* out);

// Codes what `source` delivers in blocks of DELTA_BLOCK bytes, up to the first block of 0
// bytes (the end, or a failed read): each block into `filtered` (the same length), its
// distance byte, when it has one, into `side`.
void delta_encode(ByteSource& source, ByteSink& filtered, ByteSink& side, bool with_candidates);
// Restores what `filtered` delivers in blocks of DELTA_BLOCK bytes into `restored`, with
// one byte read from `side` for each block longer than DELTA_SHORT_BLOCK. A block whose
// distance byte `side` does not deliver is left unchanged.
void delta_decode(ByteSource& filtered, ByteSource& side, ByteSink& restored);

// Filtered bytes (as long as the source) and distance bytes of a whole file.
struct DeltaEncoded {
  std::vector<uint8_t> filtered;  // the source with each chosen block delta-coded
  std::vector<uint8_t> side;      // one distance byte per block that has one
};
DeltaEncoded delta_encode(std::span<const uint8_t> source, bool with_candidates);
// The same into `filtered` and `side` (replacing what they held) with the caller's
// encoder, which decides the candidates, so that a caller coding many files allocates
// nothing per file but what the two vectors grow by.
void delta_encode(std::span<const uint8_t> source, DeltaEncoder& encoder, std::vector<uint8_t>& filtered,
                  std::vector<uint8_t>& side);
// Restores a filtered file with its distance bytes. A block whose distance byte is
// missing from `side` is left unchanged.
std::vector<uint8_t> delta_decode(std::span<const uint8_t> filtered, std::span<const uint8_t> side);

// Filters the source file into a newly created destination and writes one
// distance byte per block to the side file DELTA_SIDE_FILE (created new). The
// source name chooses the candidates (delta_candidates_for). The source is opened with
// open_for_reading; every other file operation is unchecked, so a failure stays the
// pending I/O error.
void delta_encode_file(Dos& dos, std::string_view source, std::string_view destination);

}  // namespace ixo
