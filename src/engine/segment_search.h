// The compressor's parse decisions for one segment of the input, made ahead of the coding thread.
//
// Algorithm: the decision at a coding position (literal, or a match of some length and
// distance code) depends only on the position, never on the parse that led there: the
// chains then hold every position up to three back that lies in the window, and the
// lookahead end is the position plus LOOKAHEAD_SIZE, capped at the input's end. A
// searcher therefore reproduces the compressor's finder for a segment by linking the
// WINDOW_SIZE positions before it (nothing older is reachable from the segment) and then
// every position of the segment in turn, searching exactly as the compressor does.
//
// The parse enters a segment at one of its first MAX_MATCH positions (a token starting
// before the segment ends at most MAX_MATCH - 1 past its start). Until the real entry is
// known, every such position is decided, and from each decided position the one the
// parse moves on to: the union of all parses that can run through the segment, which
// usually meet after a few tokens. Once the entry is published the searcher follows that
// one parse from where it stands, deciding only the positions the compressor decides.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/match_finder.h"
#include "engine/stream_format.h"

namespace ixo {

// The candidate limits and 3-byte distance limit of a run (fixed by the high-byte flag).
struct SearchLimits {
  bool high_byte = false;  // the input has a byte above 127 in its lookahead fill
  int32_t search() const { return high_byte ? SEARCH_LIMIT_HIGH_BYTES : SEARCH_LIMIT; }
  int32_t next_search() const { return high_byte ? NEXT_SEARCH_LIMIT_HIGH_BYTES : NEXT_SEARCH_LIMIT; }
};

// One parse decision, packed: a match as length << 16 | distance code, a literal as its
// byte (length field 0).
using ParseDecision = uint32_t;
constexpr int32_t decision_length(ParseDecision d) { return static_cast<int32_t>(d >> 16); }
constexpr int32_t decision_distance_code(ParseDecision d) { return static_cast<int32_t>(d & 0xFFFFu); }
// Positions the parse moves on by.
constexpr int32_t decision_step(ParseDecision d) { return d >> 16 != 0 ? static_cast<int32_t>(d >> 16) : 1; }

// A segment of coding positions [start, end) with the input it needs and its decisions.
struct SegmentJob {
  int64_t start = 0;        // first coding position of the segment
  int64_t end = 0;          // one past its last coding position
  int64_t input_begin = 0;  // stream position of input[0]: start - WINDOW_SIZE, or 0
  int64_t input_end = 0;    // one past the last input byte held: min(end + LOOKAHEAD_SIZE, input size)
  // Stream bytes [input_begin, input_end), then MatchFinder::READ_MARGIN zero bytes.
  std::vector<uint8_t> input;
  // decisions[p - start]: the decision at p, for every position a parse can reach.
  std::vector<ParseDecision> decisions;
  // Where the real parse enters the segment; -1 until known. Set once, by any thread.
  std::atomic<int64_t> entry{-1};

  // The first position at or after `end` that the parse reaches from `from` (a position
  // the decisions cover, or one at or beyond `end`).
  int64_t exit_from(int64_t from) const {
    int64_t p = from;
    while (p < end) p += decision_step(decisions[static_cast<size_t>(p - start)]);
    return p;
  }
};

// Makes the decisions of segments, one at a time, with its own finder.
class SegmentSearcher {
 public:
  // Fills job.decisions for every position a parse can reach (see above).
  void search(SegmentJob& job, SearchLimits limits);

 private:
  // Positions ahead of the current one that a parse reaches, as bits of a ring (a step
  // is at most MAX_MATCH).
  static constexpr int32_t REACH_RING = 2048;
  static_assert(REACH_RING > MAX_MATCH);

  bool reached(int64_t p) const { return (reach_[ring_word(p)] >> ring_bit(p)) & 1u; }
  void mark(int64_t p) { reach_[ring_word(p)] |= uint64_t{1} << ring_bit(p); }
  void unmark(int64_t p) { reach_[ring_word(p)] &= ~(uint64_t{1} << ring_bit(p)); }
  static size_t ring_word(int64_t p) { return static_cast<size_t>((p & (REACH_RING - 1)) >> 6); }
  static int ring_bit(int64_t p) { return static_cast<int>(p & 63); }

  MatchFinder finder_;                  // chains over the job's input
  uint64_t reach_[REACH_RING / 64] = {};  // positions some parse reaches, by p % REACH_RING
};

}  // namespace ixo
