// TreeCodingThread: the tree thread's loop, the pieces of a code and the stop.
#include "engine/tree_coding_thread.h"

#include <algorithm>
#include <system_error>

#include "engine/bit_writer.h"

namespace ixo {

TreeCodingThread::TreeCodingThread(HuffmanTree& tree, bool own_thread)
    : tree_(tree),
      tokens_(std::make_unique<uint64_t[]>(static_cast<size_t>(TOKEN_RING))),
      pieces_(std::make_unique<uint64_t[]>(static_cast<size_t>(PIECE_RING))) {
  if (!own_thread) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread: the pushing thread codes in wait_for_codes.
  }
}

TreeCodingThread::~TreeCodingThread() {
  if (!thread_.joinable()) return;
  stopping_.store(true, std::memory_order_seq_cst);
  pushed_count_.wake();
  packed_count_.wake();
  thread_.join();
}

void TreeCodingThread::run() {
  for (;;) {
    pushed_count_.wait_until(
        [this] { return stopping_.load(std::memory_order_seq_cst) || pushed_count_.load() > coded_; });
    if (stopping_.load(std::memory_order_seq_cst)) return;
    const int64_t pushed = pushed_count_.load();
    while (coded_ < pushed) {
      code_tokens(std::min(pushed, coded_ + CHUNK));
      coded_count_.publish(coded_);
      if (!has_piece_room(MOST_PIECES)) {
        // The packer may wait for more codes than the ring lets through: woken here.
        coded_count_.wake();
        packed_count_.wait_until(
            [this] { return stopping_.load(std::memory_order_seq_cst) || has_piece_room(MOST_PIECES); });
        if (stopping_.load(std::memory_order_seq_cst)) return;
      }
    }
  }
}

void TreeCodingThread::code_tokens(int64_t end) {
  // Checked once for the whole chunk when that many places are free, as nearly always.
  const int64_t needed = (end - coded_) * MOST_PIECES;
  const bool room_for_all = needed <= PIECE_RING && has_piece_room(needed);
  for (; coded_ < end; ++coded_) {
    if (!room_for_all && !has_piece_room(MOST_PIECES)) return;
    const uint64_t token = tokens_[static_cast<size_t>(coded_ & (TOKEN_RING - 1))];
    const int32_t length = tree_.code_symbol(static_cast<int32_t>(token & 0xFFFFu));
    const auto extra = static_cast<uint32_t>((token >> 16) & 0xFFFFu);
    const auto extra_bits = static_cast<int>((token >> 32) & 0xFFu);
    if (length + extra_bits <= BitWriter::MAX_CODE_BITS) {
      put_piece(tree_.code()[0] << extra_bits | extra, length + extra_bits, false);
    } else {
      put_long_code(tree_.code(), length, extra_bits != 0);
      if (extra_bits != 0) put_piece(extra, extra_bits, false);
    }
  }
}

void TreeCodingThread::put_long_code(const uint64_t* words, int32_t length, bool continues) {
  // As BitWriter::put_long_code: the first bits first, in pieces of at most 32 bits.
  for (int32_t w = (length - 1) >> 6; w >= 0; --w) {
    const int32_t bits = (w == (length - 1) >> 6) ? length - 64 * w : 64;
    const uint64_t word = words[w];
    const bool last_word = w == 0;
    if (bits > 32) {
      put_piece(word >> 32, bits - 32, true);
      put_piece(word & 0xFFFFFFFFu, 32, !last_word || continues);
    } else {
      put_piece(word, bits, !last_word || continues);
    }
  }
}

int64_t TreeCodingThread::wait_for_codes() {
  if (!thread_.joinable()) {
    code_tokens(std::min(pushed_, coded_ + CHUNK));
    coded_count_.publish(coded_);
    return coded_;
  }
  // Woken once a batch is coded, or the tree stops short of it for want of piece room:
  // one wake-up for many chunks, since a wake-up costs the tree's thread several microseconds.
  coded_count_.wait_until([this] { return coded_count_.load() > packed_; }, std::min(pushed_, packed_ + WAKE_BATCH));
  return coded_count_.load();
}

}  // namespace ixo
