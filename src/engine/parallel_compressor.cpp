// The parallel compressor run: segments searched ahead on worker threads, one coding thread following the parse.
//
// Algorithm: the coding positions from 3 on are cut into segments of a fixed length.
// The coding thread reads the input, hands each segment with its window and lookahead to
// the searchers (at most `slots` segments in flight) and follows the segments in order:
// from the position where the parse enters a segment it reads the decision there, turns it
// into a token and moves on by its length. The tokens go through the tree on a thread of
// their own (TreeCodingThread), and their codes come back to the coding thread, which packs
// them, writes the blocks and makes the reports, so that the tree's thread does nothing else. Where a segment's entry becomes
// known (the previous segment is searched and its own entry known), it is published to
// the segment's searcher, which then stops deciding positions of other parses. Input
// reports are made when the coding passes the points where compress_stream reads.
#include "engine/parallel_compressor.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/bit_order.h"
#include "engine/bit_writer.h"
#include "engine/huffman_tree.h"
#include "engine/input_stage.h"
#include "engine/segment_search.h"
#include "engine/stream_format.h"
#include "engine/tree_coding_thread.h"
#include "support/platform/io_errors.h"

namespace ixo {
namespace {

constexpr int32_t INPUT_BLOCK = InputStage::INPUT_BLOCK;
// Searchers from which the tree codes on a thread of its own. With fewer, the search is
// slower than the coding: the coding thread then codes too, and searches what no worker
// has taken, rather than wait.
constexpr int32_t TREE_THREAD_WORKERS = 4;
// How far ahead of the parse the coding thread fetches decisions (about 20 tokens).
constexpr int32_t DECISION_PREFETCH = 256;

// Segments in flight: one per worker being searched, plus the one being coded and the
// next, so that the coder rarely waits for a segment still to be handed out.
int32_t slot_count(const ParallelSearch& search) { return std::max(search.workers, 0) + 2; }
int32_t segment_length(const ParallelSearch& search) { return std::max(search.segment_length, 1); }
// Input a segment needs: the window before it, itself, its lookahead, the read margin.
int64_t job_input_size(int32_t segment) {
  return int64_t{WINDOW_SIZE} + segment + LOOKAHEAD_SIZE + MatchFinder::READ_MARGIN;
}
// The stage holds the newest segment's input plus what the coder's read reports and a
// block's overshoot can add.
int64_t stage_size(int32_t segment) {
  return int64_t{WINDOW_SIZE} + segment + 2 * LOOKAHEAD_SIZE + 3 * INPUT_BLOCK;
}

class ParallelCompressor {
 public:
  ParallelCompressor(ByteSource& input, ByteSink& output, const EngineHooks& hooks, const ParallelSearch& search);
  ~ParallelCompressor();
  ParallelCompressor(const ParallelCompressor&) = delete;
  ParallelCompressor& operator=(const ParallelCompressor&) = delete;

  int32_t run();

 private:
  struct Slot {
    SegmentJob job;
    bool done = false;  // the job's decisions are made (guarded by mutex_)
    int64_t exit = -1;  // where the real parse leaves the job, once worked out
  };

  Slot& slot_of(int64_t number) { return slots_[static_cast<size_t>(number % static_cast<int64_t>(slots_.size()))]; }
  void start_workers(int32_t count);
  void work(SegmentSearcher& searcher);
  // Hands out segment `number` when the input has it; false when the input ends before.
  bool dispatch(int64_t number);
  // Waits until segment `number` is searched, searching it here when no worker took it
  // and the tree does not code on a thread of its own.
  void wait_for(int64_t number);
  // Publishes every entry the known entries and finished segments determine (mutex_ held).
  void publish_entries();
  // Turns segment `number` from `position` into tokens; returns where the parse leaves it.
  int64_t code_segment(int64_t number, int64_t position);
  // Hands one token to the tree, packing coded ones while its ring is full. Inline: it is
  // called for every token.
  void push(const TreeCodingThread::Token& token) {
    if (!tree_thread_.has_room()) [[unlikely]] make_room();
    tree_thread_.push(token);
  }
  // Packs coded tokens until the tree's ring has room again.
  [[gnu::noinline]] void make_room();
  // Packs what the tree has coded: whatever is ready, at least one token, or every token.
  enum class Drain { ready, some, all };
  void drain(Drain drain);
  // Reports the reads compress_stream makes until its lookahead end reaches `lookahead_end`
  // (capped at the input's end).
  void report_reads(int64_t lookahead_end);

  ByteSink& output_;
  const EngineHooks& hooks_;
  const int32_t segment_;           // coding positions per segment
  const int32_t workers_;           // worker threads asked for
  InputStage stage_;                // input read ahead of the coding
  std::vector<Slot> slots_;         // segments in flight, segment n in slots_[n % size]
  SegmentSearcher coder_searcher_;  // the coding thread's own, for segments no worker took
  std::vector<std::unique_ptr<SegmentSearcher>> searchers_;  // one per worker thread
  // The tree, the writer and the hand-over between them are written by two threads at
  // every token: each on cache lines of its own.
  alignas(64) HuffmanTree tree_;
  alignas(64) BitWriter writer_;
  alignas(64) TreeCodingThread tree_thread_;  // codes with tree_; after it, so that it stops first
  alignas(64) int64_t packed_position_ = 0;   // coding position after the last token packed
  SearchLimits limits_;
  int64_t reads_reported_ = 0;      // input reads reported so far
  bool reads_over_ = false;         // the last read (a short one) has been reported

  std::mutex mutex_;
  std::condition_variable work_ready_;  // a segment was handed out, or the run stops
  std::condition_variable job_done_;    // a segment's search finished
  int64_t dispatched_ = 0;          // segments below this number were handed out
  int64_t taken_ = 0;               // segments below this number were taken by a searcher
  int64_t first_live_ = 0;          // segments below this number are coded
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

ParallelCompressor::ParallelCompressor(ByteSource& input, ByteSink& output, const EngineHooks& hooks,
                                       const ParallelSearch& search)
    : output_(output),
      hooks_(hooks),
      segment_(segment_length(search)),
      workers_(std::max(search.workers, 0)),
      stage_(input, static_cast<int32_t>(stage_size(segment_length(search)))),
      slots_(static_cast<size_t>(slot_count(search))),
      writer_(output, hooks.on_output_block),
      tree_thread_(tree_, workers_ >= TREE_THREAD_WORKERS) {
  for (Slot& slot : slots_) {
    slot.job.input.assign(static_cast<size_t>(job_input_size(segment_)), 0);
    slot.job.decisions.assign(static_cast<size_t>(segment_), 0);
  }
  for (int32_t i = 0; i < workers_; ++i) searchers_.push_back(std::make_unique<SegmentSearcher>());
}

ParallelCompressor::~ParallelCompressor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ParallelCompressor::start_workers(int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    try {
      threads_.emplace_back([this, i] { work(*searchers_[static_cast<size_t>(i)]); });
    } catch (const std::system_error&) {
      break;  // fewer workers; the coding thread searches what they leave
    }
  }
}

void ParallelCompressor::work(SegmentSearcher& searcher) {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || taken_ < dispatched_; });
    if (stopping_) return;
    Slot& slot = slot_of(taken_++);
    lock.unlock();
    searcher.search(slot.job, limits_);
    lock.lock();
    slot.done = true;
    publish_entries();
    job_done_.notify_one();
  }
}

void ParallelCompressor::publish_entries() {
  for (int64_t n = first_live_; n + 1 < dispatched_; ++n) {
    Slot& slot = slot_of(n);
    const int64_t entry = slot.job.entry.load(std::memory_order_relaxed);
    if (entry < 0 || !slot.done) return;
    if (slot.exit < 0) slot.exit = slot.job.exit_from(entry);
    SegmentJob& next = slot_of(n + 1).job;
    if (next.entry.load(std::memory_order_relaxed) < 0) next.entry.store(slot.exit, std::memory_order_release);
  }
}

bool ParallelCompressor::dispatch(int64_t number) {
  const int64_t start = STARTUP_LITERALS + number * segment_;
  if (stage_.ended() && stage_.read_end() <= start) return false;
  const int64_t input_begin = std::max<int64_t>(0, start - WINDOW_SIZE);
  stage_.drop_below(input_begin);
  stage_.ensure(start + segment_ + LOOKAHEAD_SIZE);
  // Until the input has ended, it holds at least the segment and its lookahead.
  const int64_t size = stage_.read_end();
  if (size <= start) return false;
  Slot& slot = slot_of(number);
  SegmentJob& job = slot.job;
  job.start = start;
  job.end = std::min(start + segment_, size);
  job.input_begin = input_begin;
  job.input_end = std::min(job.end + LOOKAHEAD_SIZE, size);
  const auto held = static_cast<size_t>(job.input_end - input_begin);
  std::memcpy(job.input.data(), stage_.at(input_begin), held);
  std::memset(job.input.data() + held, 0, MatchFinder::READ_MARGIN);
  job.entry.store(number == 0 ? start : -1, std::memory_order_relaxed);
  slot.exit = -1;
  {
    std::lock_guard lock(mutex_);
    slot.done = false;
    dispatched_ = number + 1;
    publish_entries();
  }
  work_ready_.notify_one();
  return true;
}

void ParallelCompressor::wait_for(int64_t number) {
  Slot& slot = slot_of(number);
  std::unique_lock lock(mutex_);
  // With the tree on its own thread the coding thread only waits: it feeds the tree, which
  // a search here would leave idle for the length of a segment.
  if ((threads_.empty() || !tree_thread_.has_thread()) && taken_ == number) {
    ++taken_;
    lock.unlock();
    coder_searcher_.search(slot.job, limits_);
    lock.lock();
    slot.done = true;
    publish_entries();
    return;
  }
  job_done_.wait(lock, [&slot] { return slot.done; });
}

int64_t ParallelCompressor::code_segment(int64_t number, int64_t position) {
  const SegmentJob& job = slot_of(number).job;
  const ParseDecision* decisions = job.decisions.data();
  const ParseDecision* const decisions_end = decisions + (job.end - job.start);
  while (position < job.end) {
    // The decisions were written on another core: fetched ahead, so that following the
    // parse does not wait on each cache line in turn.
    const ParseDecision* here = decisions + (position - job.start);
    if (here + DECISION_PREFETCH < decisions_end) __builtin_prefetch(here + DECISION_PREFETCH);
    const ParseDecision d = *here;
    const int32_t length = decision_length(d);
    if (length == 0) {
      push({static_cast<int32_t>(d & 0xFFu), 0, 0, 1});
      ++position;
    } else {
      const int32_t distance_code = decision_distance_code(d);
      const int32_t c = distance_class_of(distance_code);
      // Extra bits go least significant first: the reversed value, most significant first.
      const int32_t bits = DISTANCE_CLASSES[c].extra_bits;
      push({match_symbol(c, length),
            reverse_low_bits(static_cast<uint32_t>(distance_code - DISTANCE_CLASSES[c].base), bits), bits, length});
      position += length;
    }
  }
  return position;
}

void ParallelCompressor::make_room() {
  while (!tree_thread_.has_room()) {
    tree_thread_.publish();
    drain(Drain::some);
  }
}

void ParallelCompressor::drain(Drain drain) {
  const auto pack = [this](uint64_t code, int bits) { writer_.put_code(code, bits); };
  const auto after = [this](int32_t step) {
    if (step == 0) return;  // start-up literals and the end symbol report nothing
    packed_position_ += step;
    report_reads(packed_position_ + LOOKAHEAD_SIZE);
  };
  switch (drain) {
    case Drain::ready: tree_thread_.drain_ready(pack, after); break;
    case Drain::some: tree_thread_.drain_some(pack, after); break;
    case Drain::all: tree_thread_.drain_all(pack, after); break;
  }
}

void ParallelCompressor::report_reads(int64_t lookahead_end) {
  if (!hooks_.on_input_block) return;
  // compress_stream reads block k when its lookahead end reaches k * 4096 and every
  // block before was whole: here, when the coding passes that point.
  while (!reads_over_ && reads_reported_ * INPUT_BLOCK <= lookahead_end) {
    const int64_t at = reads_reported_ * INPUT_BLOCK;
    stage_.ensure(at + INPUT_BLOCK);
    if (stage_.read_end() < at) {
      reads_over_ = true;  // the input ended short of this point: no such read
      break;
    }
    const auto count = static_cast<int32_t>(std::min<int64_t>(INPUT_BLOCK, stage_.read_end() - at));
    hooks_.on_input_block(count, 0);
    ++reads_reported_;
    reads_over_ = count < INPUT_BLOCK;
  }
}

int32_t ParallelCompressor::run() {
  // Start-up literals and the high-byte flag of the lookahead fill, as compress_stream.
  stage_.ensure(STARTUP_LITERALS + LOOKAHEAD_SIZE);
  report_reads(0);
  const int64_t first_fill = std::min<int64_t>(STARTUP_LITERALS + LOOKAHEAD_SIZE, stage_.read_end());
  for (int64_t p = 0; p < std::min<int64_t>(STARTUP_LITERALS, first_fill); ++p) push({*stage_.at(p), 0, 0, 0});
  packed_position_ = STARTUP_LITERALS;
  if (first_fill > STARTUP_LITERALS) {
    for (int64_t p = STARTUP_LITERALS; p < first_fill; ++p) limits_.high_byte |= *stage_.at(p) > 127;
    start_workers(workers_);
    int64_t next_dispatch = 0;
    while (next_dispatch < static_cast<int64_t>(slots_.size()) && dispatch(next_dispatch)) ++next_dispatch;
    int64_t position = STARTUP_LITERALS;
    for (int64_t number = 0; number < next_dispatch; ++number) {
      tree_thread_.publish();
      wait_for(number);
      {
        std::lock_guard lock(mutex_);
        if (slot_of(number).job.entry.load(std::memory_order_relaxed) < 0) {
          slot_of(number).job.entry.store(position, std::memory_order_release);
          publish_entries();
        }
      }
      position = code_segment(number, position);
      tree_thread_.publish();
      // Coding here, the segment is coded before the next is waited for, as the searchers
      // are then the limit; beside the tree's thread, whatever it has coded is packed.
      drain(tree_thread_.has_thread() ? Drain::ready : Drain::all);
      {
        std::lock_guard lock(mutex_);
        first_live_ = number + 1;
      }
      if (next_dispatch == number + static_cast<int64_t>(slots_.size()) && dispatch(next_dispatch)) ++next_dispatch;
    }
  }
  push({END_SYMBOL, 0, 0, 0});
  tree_thread_.publish();
  drain(Drain::all);
  writer_.flush_bits();
  return writer_.produced();
}

}  // namespace

int32_t compress_stream_parallel(ByteSource& input, ByteSink& output, const EngineHooks& hooks,
                                 const ParallelSearch& search) {
  std::unique_ptr<ParallelCompressor> compressor;
  try {
    compressor = std::make_unique<ParallelCompressor>(input, output, hooks, search);
  } catch (const std::bad_alloc&) {
    io_error_stop(ERR_OUT_OF_MEMORY, "compress");
  }
  return compressor->run();
}

ParallelSearch parallel_search_for(int64_t size, int32_t workers) {
  const int64_t quarter_share = size / (4 * int64_t{std::max(workers, 1)});
  const int64_t length = std::clamp<int64_t>(std::bit_floor(static_cast<uint64_t>(std::max<int64_t>(quarter_share, 1))),
                                             ParallelSearch::SHORTEST_SEGMENT_LENGTH,
                                             ParallelSearch::DEFAULT_SEGMENT_LENGTH);
  return ParallelSearch{workers, static_cast<int32_t>(length)};
}

}  // namespace ixo
