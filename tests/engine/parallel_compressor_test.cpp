// Tests of compress_stream_parallel: the same stream, reads and reports as compress_stream for every input, worker count and segment length.
#include "engine/parallel_compressor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "common/golden.h"
#include "engine/compressor.h"
#include "engine/memory_compression.h"
#include "engine_test_support.h"
#include "heap_peak.h"
#include "support/memory_byte_stream.h"

// Every block carries its size and the count it belongs to (test::HeapPeak), so that the
// bytes held during a count are known.
namespace {
constexpr std::size_t BLOCK_HEADER = 16;
}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size + BLOCK_HEADER);
  if (block == nullptr) throw std::bad_alloc();
  auto* header = static_cast<int64_t*>(block);
  header[0] = static_cast<int64_t>(size);
  header[1] = ixo::test::heap_count.load();
  // Odd counts are the ones a HeapPeak is taking.
  if (header[1] % 2 == 1) {
    const int64_t held = ixo::test::heap_held.fetch_add(header[0]) + header[0];
    int64_t peak = ixo::test::heap_peak.load();
    while (held > peak && !ixo::test::heap_peak.compare_exchange_weak(peak, held)) {
    }
  }
  return static_cast<char*>(block) + BLOCK_HEADER;
}

void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - BLOCK_HEADER;
  const auto* header = static_cast<const int64_t*>(block);
  if (header[1] % 2 == 1 && header[1] == ixo::test::heap_count.load()) ixo::test::heap_held.fetch_sub(header[0]);
  std::free(block);
}

void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }

namespace ixo {
namespace {

using test::InputKind;

constexpr int32_t WORKER_COUNTS[] = {0, 1, 2, 3, 8};

// The name goes into the failure message, where the bytes themselves would be unreadable.
struct Input {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Inputs around the segment boundaries of `segment` (the first segment starts at
// position 3), of every kind the parse treats differently.
std::vector<Input> boundary_inputs(int32_t segment, uint32_t seed) {
  std::vector<Input> inputs;
  inputs.push_back({"empty", {}});
  inputs.push_back({"one byte", {0x41}});
  inputs.push_back({"three bytes", test::bytes_of("abc")});
  inputs.push_back({"four bytes", test::bytes_of("abca")});
  // End of the first segment, counted from the start of the input. For segment 700 this is 703,
  // and the second segment ends at 2 * 703 - 3 = 1403, since the offset of 3 applies only once.
  const size_t s = static_cast<size_t>(segment) + 3;
  // The sizes end just before, at and just after the first boundary, then at and one past the
  // second, and finally some way into later segments.
  for (const size_t size : {s - 1, s, s + 1, 2 * s - 3, 2 * s - 2, 3 * s + LOOKAHEAD_SIZE, 5 * s + 7}) {
    for (const InputKind kind : {InputKind::text, InputKind::runs, InputKind::random, InputKind::small_alphabet}) {
      // The seed advances so that no two inputs share one. It is a by-value parameter, so every
      // segment length starts again from the caller's seed.
      inputs.push_back({std::string(test::kind_name(kind)) + " " + std::to_string(size),
                        test::make_input(kind, size, seed++)});
    }
  }
  // One byte repeated: every parse runs in matches of the limit plus two and none meets
  // another, the case where publishing the entry matters.
  inputs.push_back({"one byte repeated", std::vector<uint8_t>(3 * s + 1000, 'z')});
  // 0xE0 is above 127, so this input sets the high-byte flag and the parse runs with the lower
  // search limits.
  std::vector<uint8_t> high(3 * s + 1000, 0xE0);
  inputs.push_back({"high byte repeated", high});
  return inputs;
}

std::vector<uint8_t> serial_stream(std::span<const uint8_t> data) { return compress_bytes(data); }

TEST(ParallelCompressor, SameStreamAsTheSerialCompressorAroundSegmentBoundaries) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (const int32_t segment : {1, 700, 1164, 1165, 5000, 70000}) {
    for (const Input& input : boundary_inputs(segment, seed)) {
      const std::vector<uint8_t> expected = serial_stream(input.bytes);
      for (const int32_t workers : WORKER_COUNTS) {
        if (segment == 1 && input.bytes.size() > 30000) continue;  // each position its own segment: slow
        ASSERT_EQ(compress_bytes(input.bytes, {}, ParallelSearch{workers, segment}), expected)
            << input.name << ", segment " << segment << ", workers " << workers;
      }
    }
  }
}

TEST(ParallelCompressor, CorpusStreamsMatchTheGoldenTable) {
  const auto dir = test::shared_dir();
  if (!dir) GTEST_SKIP() << "shared corpus and golden table not found at " << IXO_SHARED_DIR;
  int compared = 0;
  for (const test::GoldenRow& row : test::load_golden()) {
    if (row.form != "raw-stream") continue;
    SCOPED_TRACE(row.file);
    const std::vector<uint8_t> data = test::read_file_bytes(*dir / "corpus" / row.file);
    ASSERT_EQ(static_cast<int64_t>(data.size()), row.size);
    // Hundreds of short segments, and the default length.
    for (const ParallelSearch search : {ParallelSearch{3, 4096}, ParallelSearch{8, 30000}, ParallelSearch{2}}) {
      const std::vector<uint8_t> stream = compress_bytes(data, {}, search);
      EXPECT_EQ(static_cast<int64_t>(stream.size()), row.length);
      EXPECT_EQ(test::sha256_hex(stream), row.sha256) << "workers " << search.workers << ", segment " << search.segment_length;
    }
    ++compared;
  }
  EXPECT_GT(compared, 20);
}

TEST(ParallelCompressor, SameReadsAndReportsInTheSameOrder) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  // Long enough for many output blocks; sizes at and beside a multiple of the read block.
  for (const size_t size : {size_t{0}, size_t{5000}, size_t{4096 * 60}, size_t{4096 * 60 + 1}, size_t{300001}}) {
    const std::vector<uint8_t> input = test::make_input(InputKind::random, size, seed);
    test::ReportLog serial_log;
    test::RecordingSource serial_source(input);
    MemorySink serial_sink;
    // The serial run comes first and serves as the reference for the return value, the output, the
    // reports and the reads.
    const int32_t serial_length = compress_stream(serial_source, serial_sink, serial_log.hooks());
    for (const int32_t workers : {0, 3}) {
      // The log, source and sink are made anew for each worker count, because they collect what
      // happens during a run and must not carry over entries from the one before.
      test::ReportLog log;
      test::RecordingSource source(input);
      MemorySink sink;
      EXPECT_EQ(compress_stream_parallel(source, sink, log.hooks(), ParallelSearch{workers, 20000}), serial_length);
      EXPECT_EQ(sink.bytes(), serial_sink.bytes()) << "size " << size;
      EXPECT_EQ(log.reports, serial_log.reports) << "size " << size << ", workers " << workers;
      EXPECT_EQ(source.reads(), serial_source.reads()) << "size " << size;
    }
  }
}

TEST(ParallelCompressor, ShortBlockEndsTheInput) {
  const std::vector<uint8_t> input = test::make_input(InputKind::text, 50000, 7);
  test::RecordingSource serial_source(input, 1000);
  MemorySink serial_sink;
  compress_stream(serial_source, serial_sink, EngineHooks{});
  test::RecordingSource source(input, 1000);
  MemorySink sink;
  // Segments of 300 put several boundaries inside the 1000 bytes that are delivered, so the early
  // end falls in the fourth segment.
  compress_stream_parallel(source, sink, EngineHooks{}, ParallelSearch{2, 300});
  EXPECT_EQ(sink.bytes(), serial_sink.bytes());
  // The source holds 50000 bytes, so a count of exactly 1000 shows that nothing after the short
  // block was taken.
  EXPECT_EQ(source.delivered(), 1000u);
}

// The peak of the bytes held through operator new while `search` compresses `input` into
// a sink that keeps nothing.
int64_t compression_peak(const std::vector<uint8_t>& input, const ParallelSearch& search) {
  class DroppingSink : public ByteSink {
   public:
    int32_t write_block(const uint8_t*, int32_t count) override { return count; }
  } sink;
  MemorySource source(input);
  test::HeapPeak peak;
  compress(source, sink, EngineHooks{}, search);
  return peak.bytes();
}

TEST(ParallelCompressor, MemoryGrowsByTheWorkersNotTheInput) {
  const std::vector<uint8_t> small = test::make_input(InputKind::text, 1 << 20, 11);
  const std::vector<uint8_t> large = test::make_input(InputKind::text, 8 << 20, 12);
  const int64_t base = compression_peak(large, ParallelSearch{0});
  // The count sees the engine's own tables, and they stay small.
  EXPECT_GT(base, 1 << 20);
  EXPECT_LT(base, 64 << 20);
  EXPECT_LE(base, compression_peak(small, ParallelSearch{0}) + (1 << 20));
  for (const int32_t workers : {1, 4, 16}) {
    EXPECT_LE(compression_peak(large, ParallelSearch{workers}) - base, int64_t{workers} * (2 << 20)) << workers;
  }
}

}  // namespace
}  // namespace ixo
