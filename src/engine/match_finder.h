// Hash-chain match finder over the compressor's input buffer: the longest earlier copy of the bytes at a position.
//
// Algorithm: every position is linked, newest first, into the chain of the hash of its
// first three bytes; a search walks one chain up to a candidate limit, rejects a
// candidate at once when it differs at the current best length, measures the others and
// keeps the strictly longest acceptable one. The chains are exactly those of a circular
// window of WINDOW_SIZE bytes, where every position about to be overwritten is unlinked
// from its chain: positions here are offsets into the compressor's linear input buffer,
// and "unlinking the oldest" becomes raising the lowest position a walk may reach, which
// removes exactly the same entries at no cost.
//
// Each chain is kept as two interleaved halves: the chain head holds the two newest
// positions, and each position links to the one two entries older. A walk follows both
// halves at once (two link loads in flight instead of one) and visits the entries in the
// chain's own order. Links live in a ring indexed by position modulo CHAIN_RING, larger
// than the window, so a link is never overwritten while its position is reachable.
//
// The speed-ups keep the result of every search: the rejection test compares the four
// bytes ending at the best length (a difference anywhere there rules the candidate out
// just as the single byte at the best length does), lengths are measured eight bytes at
// a time, a search stops once no candidate can beat its best, and the look-ahead search
// only has to tell whether any candidate is strictly longer than a given length.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/stream_format.h"

namespace ixo {

class MatchFinder {
 public:
  static constexpr int32_t HASH_SIZE = 16384;  // 14-bit hash of three bytes
  static constexpr int32_t CHAIN_RING = 32768;  // link slots, a power of two above WINDOW_SIZE
  // Bytes a search may read beyond the lookahead end; the buffer must have them.
  static constexpr int32_t READ_MARGIN = 8;
  static_assert(CHAIN_RING > WINDOW_SIZE);

  // Passed to reset when the positions linked since the last reset are not known.
  static constexpr int32_t NOT_KNOWN = -1;
  // Longest input whose chains reset empties by hashing it again: scattered stores cost
  // more than a clear's sequential ones, so beyond this the clear is cheaper.
  static constexpr int32_t REHASH_LIMIT = HASH_SIZE / 2;

  // Binds the finder to the input buffer it searches and empties every chain. When
  // `linked_end` is not NOT_KNOWN, `window` is the buffer the finder searched before, and
  // the three bytes of every position linked since the last reset lie below `linked_end`
  // and are still there: the chains of a short input are then emptied by hashing it again,
  // which is cheaper than clearing every head. Links need no clearing: a link is read only
  // from a reachable position, whose link was written when it was inserted.
  void reset(const uint8_t* window, int32_t linked_end = NOT_KNOWN) {
    const bool same_window = window == window_;
    window_ = window;
    oldest_ = 0;
    distance_code_ = 0;
    short_limit_ = SHORT_MATCH_LIMIT;
    if (same_window && linked_end != NOT_KNOWN && linked_end <= REHASH_LIMIT) {
      for (int32_t p = 0; p + 2 < linked_end; ++p) hash_head[hash(p)] = ChainHead{EMPTY, EMPTY};
    } else {
      std::fill(std::begin(hash_head), std::end(hash_head), ChainHead{EMPTY, EMPTY});
    }
  }

  // Chooses the distance limit of 3-byte matches: 5455 with the high-byte flag, else 1359.
  void set_high_byte_flag(bool high_byte) {
    short_limit_ = high_byte ? SHORT_MATCH_LIMIT_HIGH_BYTES : SHORT_MATCH_LIMIT;
  }

  // The chain hash of the three bytes at p.
  uint32_t hash(int32_t p) const {
    return (uint32_t{window_[p]} ^ (uint32_t{window_[p + 1]} << 4) ^ ((uint32_t{window_[p + 2]} << 8) & 0x3FFFu));
  }

  // Links position p (its three bytes being input) into its chain as the newest entry.
  // Positions are inserted in increasing order.
  void insert_position(int32_t p) {
    ChainHead& head = hash_head[hash(p)];
    older_by_two[p & (CHAIN_RING - 1)] = head.second;
    head.second = head.newest;
    head.newest = p;
  }

  // Unlinks position p, the oldest entry of every chain it could be in: from now on no
  // search reaches p or anything before it. Positions are removed in increasing order.
  void remove_oldest(int32_t p) { oldest_ = std::max(oldest_, p + 1); }

  // The longest acceptable match for the bytes at pos, examining at most `limit`
  // candidates; the copy may not reach `lookahead_end`. A length above 0 sets
  // distance_code(). When fewer than three bytes remain before `lookahead_end` no match
  // of the coded lengths exists and 0 is returned at once.
  int32_t find_match(int32_t pos, int32_t limit, int32_t lookahead_end) {
    const int32_t available = lookahead_end - pos;
    if (available < MIN_MATCH) return 0;
    const int32_t max_length = std::min(MAX_MATCH, available);
    const uint8_t* target = window_ + pos;
    int32_t best = 0;
    walk_chain(pos, limit, [&](int32_t candidate) {
      const uint8_t* source = window_ + candidate;
      if (differs_at(source, target, best)) return true;
      const int32_t span = pos - candidate;
      const int32_t length = common_length(source, target, std::min(max_length, span));
      if (length > best) {
        const int32_t d = span - length;
        if (d <= MAX_DISTANCE_CODE && (length > MIN_MATCH || d <= short_limit_)) {
          best = length;
          distance_code_ = d;
          return best != max_length;  // nothing later can be strictly longer
        }
      }
      return true;
    });
    return best;
  }

  // Whether find_match(pos, limit, lookahead_end) would return more than `length`
  // (length >= MIN_MATCH); stops at the first candidate that is longer.
  bool finds_longer_match(int32_t pos, int32_t limit, int32_t lookahead_end, int32_t length) const {
    const int32_t available = lookahead_end - pos;
    if (available <= length || length >= MAX_MATCH) return false;
    const int32_t max_length = std::min(MAX_MATCH, available);
    const uint8_t* target = window_ + pos;
    bool found = false;
    walk_chain(pos, limit, [&](int32_t candidate) {
      const uint8_t* source = window_ + candidate;
      const int32_t span = pos - candidate;
      if (span > length && !differs_at(source, target, length)) {
        const int32_t l = common_length(source, target, std::min(max_length, span));
        found = l > length && span - l <= MAX_DISTANCE_CODE;
      }
      return !found;
    });
    return found;
  }

  // Distance code of the last match a search accepted.
  int32_t distance_code() const { return distance_code_; }

  // Moves every position down by `shift` after the buffer was moved down as much.
  void rebase(int32_t shift) {
    auto move = [shift](int32_t& p) { p = p >= shift ? p - shift : EMPTY; };
    for (ChainHead& head : hash_head) {
      move(head.newest);
      move(head.second);
    }
    std::for_each(std::begin(older_by_two), std::end(older_by_two), move);
    oldest_ = std::max(oldest_ - shift, 0);
  }

 private:
  static constexpr int32_t EMPTY = -1;  // no position

  static uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  // Calls visit(candidate) for the chain of hash(pos), newest first, for at most `limit`
  // candidates, until visit returns false. Positions decrease along the chain, so the
  // first one below the reachable range ends it. A link is read only from a reachable
  // position, whose ring slot no newer position can have taken over.
  template <typename Visit>
  void walk_chain(int32_t pos, int32_t limit, Visit visit) const {
    // The compressor keeps oldest_ within the window; the second bound makes that hold for
    // any caller.
    const int32_t lowest = std::max(oldest_, pos - WINDOW_SIZE);
    const ChainHead& head = hash_head[hash(pos)];
    int32_t even = head.newest;
    int32_t odd = head.second;
    if (even < lowest || limit <= 0) return;
    for (int32_t examined = 1;; examined += 2) {
      if (!visit(even)) return;
      if (odd < lowest || examined >= limit) return;
      if (!visit(odd)) return;
      even = older_by_two[even & (CHAIN_RING - 1)];
      odd = older_by_two[odd & (CHAIN_RING - 1)];
      if (even < lowest || examined + 1 >= limit) return;
    }
  }

  // True when the candidate cannot be longer than `best`: a byte at or below offset
  // `best` differs (the four bytes ending there once best >= 3).
  static bool differs_at(const uint8_t* source, const uint8_t* target, int32_t best) {
    if (best >= 3) return load32(source + best - 3) != load32(target + best - 3);
    return source[best] != target[best];
  }
  // Number of equal leading bytes, at most `limit`; reads up to 7 bytes past it.
  static int32_t common_length(const uint8_t* a, const uint8_t* b, int32_t limit) {
    int32_t length = 0;
    while (length < limit) {
      const uint64_t diff = load64(a + length) ^ load64(b + length);
      if (diff != 0) {
        if constexpr (std::endian::native == std::endian::little) {
          length += std::countr_zero(diff) >> 3;
        } else {
          length += std::countl_zero(diff) >> 3;
        }
        return std::min(length, limit);
      }
      length += 8;
    }
    return limit;
  }

  const uint8_t* window_ = nullptr;      // the compressor's input buffer
  int32_t oldest_ = 0;                   // lowest position a search may reach
  int32_t short_limit_ = SHORT_MATCH_LIMIT;  // largest distance code of a 3-byte match
  int32_t distance_code_ = 0;            // distance code of the last accepted match
  // The two newest positions of a chain (EMPTY where it has fewer): the starts of its two
  // interleaved halves.
  struct ChainHead {
    int32_t newest;  // newest position
    int32_t second;  // the one before it
  };
  ChainHead hash_head[HASH_SIZE];        // per chain hash
  int32_t older_by_two[CHAIN_RING];      // the position two entries older in the same chain
};

}  // namespace ixo
