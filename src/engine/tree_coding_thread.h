// The adaptive tree's coding on a thread of its own: tokens in, code words out, in order.
//
// Algorithm: the parse's tokens go into a ring (symbol, the distance's extra bits already
// reversed, the positions the token moves the parse on by). The tree thread takes them in
// order, codes each symbol through the one tree and appends the extra bits, and puts the
// resulting bits into a second ring as pieces of at most BitWriter::MAX_CODE_BITS bits (a
// flag marks a piece another one of the same token follows; nearly every token is one
// piece). The thread that pushed the tokens takes the pieces back in order and packs them,
// so every write and report stays on it, in the order a serial coder makes them. Each side
// publishes its count every CHUNK tokens and before it waits; nobody sleeps while the other
// side has work for it. When no thread can be started, the pushing thread codes the
// tokens itself once it needs them.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "engine/huffman_tree.h"
#include "support/handoff_counter.h"

namespace ixo {

class TreeCodingThread {
 public:
  // A token as push() takes it.
  struct Token {
    int32_t symbol = 0;
    uint32_t extra = 0;      // extra bits in the order they are written (most significant first)
    int32_t extra_bits = 0;  // 0..14
    int32_t step = 0;        // stream positions the token covers (0 for the start-up literals and the end)
  };

  // Codes with `tree`, which nobody else touches until the destructor has run; on a
  // thread of its own when `own_thread` and one starts, else on the pushing thread.
  TreeCodingThread(HuffmanTree& tree, bool own_thread);
  // Stops the thread (tokens not coded yet are dropped) and joins it.
  ~TreeCodingThread();
  TreeCodingThread(const TreeCodingThread&) = delete;
  TreeCodingThread& operator=(const TreeCodingThread&) = delete;

  // Whether the tree codes on a thread of its own.
  bool has_thread() const { return thread_.joinable(); }
  // Whether push() has room now (the ring holds fewer than TOKEN_RING unpacked tokens).
  bool has_room() const { return pushed_ - packed_ < TOKEN_RING; }
  void push(const Token& token) {
    tokens_[static_cast<size_t>(pushed_ & (TOKEN_RING - 1))] =
        static_cast<uint64_t>(token.symbol) | uint64_t{token.extra} << 16 | uint64_t(token.extra_bits) << 32 |
        uint64_t(static_cast<uint32_t>(token.step)) << 40;
    if ((++pushed_ & (CHUNK - 1)) == 0) publish();
  }
  // Makes every pushed token visible to the tree thread.
  void publish() { pushed_count_.publish(pushed_); }

  // Packs coded tokens in order with `pack(code, bits)` (bits 1..BitWriter::MAX_CODE_BITS,
  // most significant first), calling `after(step)` once each token is packed. drain_ready
  // packs what is coded, drain_some waits for at least one token first, drain_all packs
  // every pushed token. Publish before the two that wait.
  template <typename Pack, typename After>
  void drain_ready(Pack&& pack, After&& after) {
    const int64_t coded = coded_count_.load();
    if (coded > packed_) pack_coded(coded, pack, after);
  }
  template <typename Pack, typename After>
  void drain_some(Pack&& pack, After&& after) {
    int64_t coded = coded_count_.load();
    if (coded == packed_) coded = wait_for_codes();
    pack_coded(coded, pack, after);
  }
  template <typename Pack, typename After>
  void drain_all(Pack&& pack, After&& after) {
    while (packed_ < pushed_) drain_some(pack, after);
  }

 private:
  static constexpr int64_t TOKEN_RING = 1 << 15;
  static constexpr int64_t PIECE_RING = 1 << 16;
  static constexpr int64_t CHUNK = 2048;
  // Codes the packer waits for once it has caught up with the tree (fewer at the end).
  static constexpr int64_t WAKE_BATCH = TOKEN_RING / 2;
  // Pieces one token can need: a code of MAX_CODE_LENGTH bits in 32-bit pieces, the extra bits.
  static constexpr int64_t MOST_PIECES = 2 * ((HuffmanTree::MAX_CODE_LENGTH + 63) / 64) + 1;
  static_assert(PIECE_RING >= CHUNK + MOST_PIECES && TOKEN_RING >= CHUNK);
  // A piece: its bits from bit 7 up, bit 6 set when another piece of the token follows,
  // its bit count in bits 0-5.
  static constexpr int PIECE_SHIFT = 7;
  static constexpr uint64_t PIECE_CONTINUES = 64;
  static constexpr uint64_t PIECE_BITS_MASK = 63;

  void run();
  // Codes the pushed tokens from coded_ up to `end`, or fewer where the piece ring runs
  // out of room.
  void code_tokens(int64_t end);
  bool has_piece_room(int64_t wanted) const { return PIECE_RING - (pieces_written_ - packed_count_.load()) >= wanted; }
  void put_piece(uint64_t bits, int count, bool continues) {
    pieces_[static_cast<size_t>(pieces_written_++ & (PIECE_RING - 1))] =
        bits << PIECE_SHIFT | (continues ? PIECE_CONTINUES : 0) | static_cast<uint64_t>(count);
  }
  void put_long_code(const uint64_t* words, int32_t length, bool continues);
  template <typename Pack, typename After>
  void pack_coded(int64_t coded, Pack& pack, After& after) {
    for (; packed_ < coded; ++packed_) {
      const uint64_t token = tokens_[static_cast<size_t>(packed_ & (TOKEN_RING - 1))];
      uint64_t piece;
      do {
        piece = pieces_[static_cast<size_t>(pieces_packed_++ & (PIECE_RING - 1))];
        pack(piece >> PIECE_SHIFT, static_cast<int>(piece & PIECE_BITS_MASK));
      } while ((piece & PIECE_CONTINUES) != 0);
      after(static_cast<int32_t>(token >> 40));
    }
    packed_count_.publish(pieces_packed_);
  }
  // Waits until the tree has coded beyond packed_ (coding here when no thread runs);
  // returns the coded count.
  int64_t wait_for_codes();

  HuffmanTree& tree_;
  std::unique_ptr<uint64_t[]> tokens_;  // token n at n % TOKEN_RING
  std::unique_ptr<uint64_t[]> pieces_;  // piece n at n % PIECE_RING
  // The pushing thread's side, on cache lines of its own: the two threads write their
  // sides at every token.
  alignas(64) int64_t pushed_ = 0;
  int64_t packed_ = 0;
  int64_t pieces_packed_ = 0;
  // The tree's side (the tree thread's, or the pushing thread's when none runs).
  alignas(64) int64_t coded_ = 0;
  int64_t pieces_written_ = 0;
  alignas(64) HandoffCounter pushed_count_;  // tokens pushed and published
  alignas(64) HandoffCounter coded_count_;   // tokens whose pieces are in the ring
  alignas(64) HandoffCounter packed_count_;  // pieces taken back
  alignas(64) std::atomic<bool> stopping_{false};
  std::thread thread_;  // last: starts once everything above is set
};

}  // namespace ixo
