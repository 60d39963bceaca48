// compress_stream_parallel: the compressor with its match search spread over worker threads, the same stream bit for bit.
#pragma once

#include <cstdint>

#include "engine/engine_hooks.h"
#include "support/byte_stream.h"

namespace ixo {

struct ParallelSearch {
  // Segment length of the default: long enough that warming a finder on the window
  // before each segment costs little, short enough that segments in flight stay small.
  static constexpr int32_t DEFAULT_SEGMENT_LENGTH = 1 << 18;
  static constexpr int32_t SHORTEST_SEGMENT_LENGTH = 1 << 15;

  int32_t workers = 1;                                // search threads beside the coding thread
  int32_t segment_length = DEFAULT_SEGMENT_LENGTH;    // coding positions per segment (>= 1)
};

// The search for an input of `size` bytes on `workers` threads: segments short enough that
// each worker gets about four (parallel parses cost little once segments are 32 KiB),
// long enough that the warm-up before each stays cheap.
ParallelSearch parallel_search_for(int64_t size, int32_t workers);

// Compresses as compress_stream does: the same stream, the same reads of `input` and the
// same reports to `hooks` with the same counts in the same order. The input is read ahead
// of the coding (segments in flight); the reports still come where compress_stream makes
// them. The calling thread codes, and searches when no worker has taken the segment it
// needs, so workers = 0 also works (on one thread).
int32_t compress_stream_parallel(ByteSource& input, ByteSink& output, const EngineHooks& hooks,
                                 const ParallelSearch& search);

}  // namespace ixo
