// Oracle for the engine tests: a direct, unoptimised transcription of the code tree and the compressor over a circular window.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/stream_format.h"

namespace ixo::test::plain {

// The code tree with explicit left, right, parent and weight tables.
struct Tree {
  static constexpr int LEAF0 = SYMBOL_COUNT;
  static constexpr int NODES = 2 * SYMBOL_COUNT - 1;
  std::vector<uint16_t> left, right, parent, weight;  // indexed by node number

  Tree() : left(LEAF0), right(LEAF0), parent(NODES + 1), weight(NODES + 1) {
    for (int i = 2; i <= NODES; ++i) {
      parent[i] = static_cast<uint16_t>(i / 2);
      weight[i] = 1;
    }
    for (int i = 1; i < LEAF0; ++i) {
      left[i] = static_cast<uint16_t>(2 * i);
      right[i] = static_cast<uint16_t>(2 * i + 1);
    }
  }
  void recompute_path(int n) {
    do {
      const int m = parent[n];
      weight[m] = static_cast<uint16_t>(weight[left[m]] + weight[right[m]]);
      n = m;
    } while (n != 1);
    if (weight[1] == 3500)
      for (int i = 1; i <= NODES; ++i) weight[i] = static_cast<uint16_t>(weight[i] >> 1);
  }
  void update(int s) {
    int x = s + LEAF0;
    ++weight[x];
    if (parent[x] == 1) return;
    recompute_path(x);
    for (;;) {
      const int p = parent[x];
      const int g = parent[p];
      const int u = left[g] == p ? right[g] : left[g];
      if (weight[x] > weight[u]) {
        (left[g] == u ? left[g] : right[g]) = static_cast<uint16_t>(x);
        (left[p] == x ? left[p] : right[p]) = static_cast<uint16_t>(u);
        parent[u] = static_cast<uint16_t>(p);
        parent[x] = static_cast<uint16_t>(g);
        recompute_path(u);
      }
      x = p;
      if (parent[x] == 1) break;
    }
  }
  // The symbol's code, first bit first.
  std::vector<uint8_t> code(int s) const {
    std::vector<uint8_t> bits;
    for (int n = s + LEAF0; n != 1; n = parent[n]) bits.insert(bits.begin(), right[parent[n]] == n ? 1 : 0);
    return bits;
  }
};

// Code bits packed into 16-bit words, first bit in bit 15, low byte first, zero padded.
inline std::vector<uint8_t> pack_bits(const std::vector<uint8_t>& bits) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < bits.size(); i += 16) {
    unsigned word = 0;
    for (size_t k = 0; k < 16; ++k) word = (word << 1) | (i + k < bits.size() ? bits[i + k] : 0u);
    bytes.push_back(static_cast<uint8_t>(word));
    bytes.push_back(static_cast<uint8_t>(word >> 8));
  }
  return bytes;
}

// The compressor over a circular window with doubly linked chains and tail pointers.
class Compressor {
 public:
  explicit Compressor(std::span<const uint8_t> input)
      : input_(input), window_(W, 0), head_(16384, -1), tail_(16384, -1), older_(W, -1), newer_(W, -1) {}

  std::vector<uint8_t> run() {
    for (int i = 0; i < 3; ++i) {
      if (exhausted()) return finish();
      window_[i] = take();
      code(window_[i]);
    }
    lookahead_end_ = 3;
    for (int i = 0; i < 1164 && !exhausted(); ++i) {
      const uint8_t b = take();
      if (b > 127) high_ = true;
      window_[lookahead_end_++] = b;
    }
    int coding = 3, insertion = 0, skip = 0;
    bool skipping = false, wrapped = false;
    while (coding != lookahead_end_) {
      if (wrapped) remove_oldest(lookahead_end_);
      insert(insertion);
      if (skipping) {
        if (--skip == 1) skipping = false;
      } else {
        const int next = find_match(coding + 1, high_ ? 32 : 64);
        const int length = find_match(coding, high_ ? 200 : 400);
        if (length < 3 || length < next) {
          code(window_[coding]);
        } else {
          int c = 0;
          while (DISTANCE_CLASSES[c].upper_bound() < distance_) ++c;
          code(match_symbol(c, length));
          const int extra = distance_ - DISTANCE_CLASSES[c].base;
          for (int i = 0; i < DISTANCE_CLASSES[c].extra_bits; ++i) bits_.push_back((extra >> i) & 1);
          skipping = true;
          skip = length;
        }
      }
      coding = (coding + 1) % W;
      insertion = (insertion + 1) % W;
      if (!exhausted()) {
        window_[lookahead_end_] = take();
        if (++lookahead_end_ == W) {
          lookahead_end_ = 0;
          wrapped = true;
        }
      } else {
        wrapped = false;
      }
    }
    return finish();
  }

  // Every removal took the position it was asked for (the oldest of its chain).
  bool removals_exact() const { return removals_exact_; }

 private:
  static constexpr int W = WINDOW_SIZE;
  bool exhausted() const { return taken_ == input_.size(); }
  uint8_t take() { return input_[taken_++]; }
  void code(int symbol) {
    for (uint8_t b : tree_.code(symbol)) bits_.push_back(b);
    tree_.update(symbol);
  }
  std::vector<uint8_t> finish() {
    code(END_SYMBOL);
    return pack_bits(bits_);
  }
  int hash(int p) const {
    return window_[p] ^ (window_[(p + 1) % W] << 4) ^ ((window_[(p + 2) % W] << 8) & 0x3FFF);
  }
  void insert(int p) {
    const int h = hash(p);
    if (head_[h] == -1) {
      tail_[h] = p;
      older_[p] = -1;
    } else {
      older_[p] = head_[h];
      newer_[head_[h]] = p;
    }
    head_[h] = p;
    newer_[p] = -1;
  }
  void remove_oldest(int p) {
    const int h = hash(p);
    if (head_[h] == -1 || tail_[h] != p) removals_exact_ = false;
    if (head_[h] == tail_[h]) {
      head_[h] = -1;
    } else {
      const int t = newer_[tail_[h]];
      older_[t] = -1;
      tail_[h] = t;
    }
  }
  int find_match(int pos, int limit) {
    if (pos == W) pos = 0;
    int best = 0, examined = 0;
    for (int candidate = head_[hash(pos)]; candidate != -1; candidate = older_[candidate]) {
      if (++examined > limit) break;
      if (window_[(candidate + best) % W] != window_[(pos + best) % W]) continue;
      int length = 0, source = candidate, target = pos;
      while (window_[source] == window_[target] && length < 1164 && source != pos && target != lookahead_end_) {
        ++length;
        source = (source + 1) % W;
        target = (target + 1) % W;
      }
      const int d = (pos - candidate + W) % W - length;
      if (length > best && d <= 21839 && (length > 3 || d <= (high_ ? 5455 : 1359))) {
        best = length;
        distance_ = d;
      }
    }
    return best;
  }

  std::span<const uint8_t> input_;               // the whole input
  size_t taken_ = 0;                              // input bytes taken so far
  Tree tree_;                                     // the code tree
  std::vector<uint8_t> bits_;                     // code bits written so far
  std::vector<uint8_t> window_;                   // circular window, zeroed at the start
  std::vector<int> head_, tail_, older_, newer_;  // chain heads, tails and links (-1: none)
  int lookahead_end_ = 0;                         // where the next input byte goes
  int distance_ = 0;                              // distance code of the last accepted match
  bool high_ = false;                             // high-byte flag
  bool removals_exact_ = true;                    // every removal found its position oldest
};

inline std::vector<uint8_t> compress(std::span<const uint8_t> input) { return Compressor(input).run(); }

}  // namespace ixo::test::plain
