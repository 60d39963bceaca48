// SegmentSearcher: warm-up on the window before a segment, then the decisions of every reachable position.
#include "engine/segment_search.h"

#include <algorithm>
#include <iterator>

namespace ixo {

void SegmentSearcher::search(SegmentJob& job, SearchLimits limits) {
  // Local positions are offsets into job.input; the finder and its limits work on them.
  const int64_t base = job.input_begin;
  auto local = [base](int64_t p) { return static_cast<int32_t>(p - base); };
  const int32_t input_end = local(job.input_end);
  const int32_t search_limit = limits.search();
  const int32_t next_limit = limits.next_search();
  finder_.reset(job.input.data());
  finder_.set_high_byte_flag(limits.high_byte);
  std::fill(std::begin(reach_), std::end(reach_), 0);

  // The chains as the compressor has them on arriving at the segment: linking trails the
  // coding position by three.
  for (int64_t q = base; q < job.start - STARTUP_LITERALS; ++q) finder_.insert_position(local(q));

  // Every entry a parse may have: the segment's first MAX_MATCH positions.
  const int64_t open_end = std::min(job.end, job.start + MAX_MATCH);
  int64_t next = job.entry.load(std::memory_order_acquire);  // the one parse's next position, once known
  bool following = next >= 0;
  for (int64_t p = job.start; p < job.end; ++p) {
    if (!following) {
      const int64_t entry = job.entry.load(std::memory_order_acquire);
      if (entry >= 0) {
        // Every position of the real parse before p was decided on one of the parses.
        following = true;
        next = entry;
        while (next < p) next += decision_step(job.decisions[static_cast<size_t>(next - job.start)]);
      }
    }
    if (following && next >= job.end) break;

    const int32_t at = local(p);
    const int32_t lookahead_end = std::min(at + LOOKAHEAD_SIZE, input_end);
    if (lookahead_end + base >= WINDOW_SIZE) finder_.remove_oldest(lookahead_end - WINDOW_SIZE);
    finder_.insert_position(at - STARTUP_LITERALS);

    bool decide;
    if (following) {
      decide = p == next;
    } else {
      decide = p < open_end || reached(p);
      unmark(p);
    }
    if (!decide) continue;

    ParseDecision decision;
    const int32_t length = finder_.find_match(at, search_limit, lookahead_end);
    if (length >= MIN_MATCH && !finder_.finds_longer_match(at + 1, next_limit, lookahead_end, length)) {
      decision = static_cast<ParseDecision>(length) << 16 | static_cast<ParseDecision>(finder_.distance_code());
    } else {
      decision = job.input[static_cast<size_t>(at)];
    }
    job.decisions[static_cast<size_t>(p - job.start)] = decision;
    const int64_t target = p + decision_step(decision);
    if (following) {
      next = target;
    } else if (target < job.end) {
      mark(target);
    }
  }
}

}  // namespace ixo
