// Tests of decompress_stream: exact streams, output blocks and reports, the end of the data, and damaged input.
#include "common/stream_restore.h"
#include "engine/decompressor.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/memory_compression.h"
#include "engine_test_support.h"
#include "plain_engine_model.h"
#include "support/memory_byte_stream.h"

namespace ixo {
namespace {

using test::bytes_of;

// The same pairs as in the compressor's exact-stream test, read the other way, so both directions
// are tied to fixed bytes and not just to each other.
TEST(DecompressStream, ExactStreams) {
  const struct {
    std::vector<uint8_t> stream;
    std::string output;
  } cases[] = {
      {{0xD0, 0xD3}, ""},
      {{0xE4, 0xC7, 0x00, 0x7A}, "A"},
      {{0xEB, 0xC9, 0x0F, 0x38, 0x02, 0x3E, 0x44, 0x00}, "abcabcabc"},
  };
  for (const auto& c : cases) EXPECT_EQ(test::restored_bytes(c.stream), bytes_of(c.output)) << '"' << c.output << '"';
}

// Output is flushed when 4096 bytes are ready, and whatever remains is written at the end, even if
// it is nothing. Hence 4096 bytes give the writes 4096 and 0, and an empty stream gives a single
// write of 0.
TEST(DecompressStream, WritesBlocksOf4096AndReportsEach) {
  const struct {
    size_t size;
    std::vector<int32_t> writes;
  } cases[] = {{0, {0}}, {1, {1}}, {4096, {4096, 0}}, {5000, {4096, 904}}, {12288, {4096, 4096, 4096, 0}}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> original = test::make_input(test::InputKind::text, c.size, 11);
    const std::vector<uint8_t> stream = compress_bytes(original);
    test::ReportLog log;
    MemorySource source(stream);
    MemorySink sink;
    EXPECT_EQ(decompress_stream(source, sink, log.hooks()), static_cast<int32_t>(c.size));
    EXPECT_EQ(sink.bytes(), original);
    std::vector<int32_t> writes;
    std::vector<int32_t> reads;
    for (const auto& r : log.reports) {
      EXPECT_EQ(r.mode, 1);
      (r.hook == 'o' ? writes : reads).push_back(r.count);
    }
    EXPECT_EQ(writes, c.writes) << "size " << c.size;
    // One read brings in the whole stream, and the end symbol stops decoding before another read
    // is tried, so no closing read of 0 is reported.
    EXPECT_EQ(reads, std::vector<int32_t>{static_cast<int32_t>(stream.size())}) << "size " << c.size;
  }
}

// The result adds up what write_block returned, not what was decoded, and a short write does not
// stop the run. 5000 bytes go out as 4096 and 904, of which the sink claims 2048 and 452.
TEST(DecompressStream, ResultIsWhatTheSinkAccepted) {
  struct HalfSink : ByteSink {
    int32_t write_block(const uint8_t*, int32_t count) override { return count / 2; }
  } sink;
  const std::vector<uint8_t> stream = compress_bytes(test::make_input(test::InputKind::text, 5000, 2));
  MemorySource source(stream);
  EXPECT_EQ(decompress_stream(source, sink, EngineHooks{}), 2048 + 452);
}

TEST(DecompressStream, BytesAfterTheEndWordAreNeverRead) {
  const std::vector<uint8_t> original = test::make_input(test::InputKind::text, 30000, 4);
  std::vector<uint8_t> stream = compress_bytes(original);
  ASSERT_LT(stream.size(), 16384u);
  const size_t length = stream.size();
  std::mt19937 rng(9);
  // Junk in the rest of the last block and in the blocks after it.
  for (int i = 0; i < 30000; ++i) stream.push_back(static_cast<uint8_t>(rng()));
  test::RecordingSource source(stream);
  MemorySink sink;
  decompress_stream(source, sink, EngineHooks{});
  EXPECT_EQ(sink.bytes(), original);
  // Input is fetched in blocks of 8192, so the delivered count is the stream length rounded up to
  // a whole block: 9000 would give 16384. A stream that fills its block exactly must not cause a
  // further read either.
  EXPECT_EQ(source.delivered(), (length + 8191) / 8192 * 8192);
}

TEST(DecompressStream, ReportsWhetherItEndedAtTheEndSymbol) {
  const std::vector<uint8_t> stream = compress_bytes(test::make_input(test::InputKind::text, 20000, 6));
  const struct {
    size_t length;
    bool ends_at_symbol;
  } cases[] = {{stream.size(), true}, {stream.size() - 2, false}, {stream.size() / 2, false}, {0, false}};
  for (const auto& c : cases) {
    MemorySource source(std::span<const uint8_t>(stream.data(), c.length));
    MemorySink sink;
    // Starts as the opposite of the expected answer, so the test passes only if decompress_stream
    // sets the flag in both cases.
    bool reached = !c.ends_at_symbol;
    decompress_stream(source, sink, EngineHooks{}, &reached);
    EXPECT_EQ(reached, c.ends_at_symbol) << c.length << " of " << stream.size();
  }
}

// The step of 37 is odd, so cuts fall on odd as well as even byte counts and also split the 16-bit
// words of the stream.
TEST(DecompressStream, CutStreamRestoresAPrefixWithoutError) {
  const std::vector<uint8_t> original = test::make_input(test::InputKind::text, 40000, 6);
  const std::vector<uint8_t> stream = compress_bytes(original);
  size_t previous = 0;
  for (size_t cut = 0; cut <= stream.size(); cut += 37) {
    const std::vector<uint8_t> restored = test::restored_bytes(std::span(stream).first(cut));
    // Must come before the comparison: std::equal takes its length from the restored bytes and
    // would read past the end of `original` if they were longer.
    ASSERT_LE(restored.size(), original.size());
    ASSERT_TRUE(std::equal(restored.begin(), restored.end(), original.begin())) << "cut " << cut;
    // A longer piece of the stream may not restore less than a shorter one did.
    ASSERT_GE(restored.size(), previous) << "cut " << cut;
    previous = restored.size();
  }
  // The steps of 37 need not land on the full length, so the whole stream is checked separately.
  EXPECT_EQ(test::restored_bytes(stream), original);
}

TEST(DecompressStream, MatchWhoseExtraBitsAreCutOffIsDropped) {
  // Literals, then one match symbol ending exactly on a word boundary, so that no padding
  // bit can stand in for its extra bits.
  for (const int32_t distance_class : {0, 3, 5}) {
    bool tried = false;
    // Code lengths change as the tree adapts, so the number of literals that makes the bits end on
    // a 16-bit boundary cannot be fixed in advance. The loop adds literals until one fits, and
    // `tried` makes the test fail if none does.
    for (int literals = 3; literals < 60 && !tried; ++literals) {
      test::plain::Tree tree;
      std::vector<uint8_t> bits;
      std::string text;
      for (int i = 0; i < literals; ++i) {
        const int32_t s = 'a' + i % 26;
        text.push_back(static_cast<char>(s));
        // The code is taken before the update, because the decoder also reads a symbol with the
        // tree as it stood and adapts it afterwards. The other order would produce bits the
        // decoder reads as different symbols.
        for (uint8_t b : tree.code(s)) bits.push_back(b);
        tree.update(s);
      }
      for (uint8_t b : tree.code(match_symbol(distance_class, 3))) bits.push_back(b);
      if (bits.size() % 16 != 0) continue;
      tried = true;
      EXPECT_EQ(test::restored_bytes(test::plain::pack_bits(bits)), bytes_of(text)) << "class " << distance_class;
    }
    EXPECT_TRUE(tried) << "class " << distance_class;
  }
}

// Checks that decoding returns for arbitrary bytes and for valid streams with one to five bit
// flips. What a damaged stream restores to is not defined here, so for junk just the size is
// bounded, and for flipped streams the result is ignored.
TEST(DecompressStream, DamagedInputNeverFails) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 60; ++round) {
    std::vector<uint8_t> junk(rng() % 20000);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> restored = test::restored_bytes(junk);
    // Each code bit yields at most one token of at most MAX_MATCH bytes.
    EXPECT_LE(restored.size(), junk.size() * 8 * MAX_MATCH);
  }
  // Valid streams with flipped bits.
  const std::vector<uint8_t> original = test::make_input(test::InputKind::text, 60000, seed);
  const std::vector<uint8_t> stream = compress_bytes(original);
  for (int round = 0; round < 40; ++round) {
    std::vector<uint8_t> damaged = stream;
    for (int k = 0; k < 1 + round % 5; ++k) damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    test::restored_bytes(damaged);
  }
}

TEST(DecompressStream, CopiesBeforeTheStartReadTheZeroedWindow) {
  // Literal 'a', then a match of 5 bytes at distance code 100: the source lies before the
  // first byte, in the window's initial zeros.
  test::plain::Tree tree;
  std::vector<uint8_t> bits;
  // Appends a symbol's current code and then adapts the tree, keeping it in step with the decoder.
  // Extra bits of a match bypass it, as they are plain bits without a code.
  auto put = [&](int32_t s) {
    for (uint8_t b : tree.code(s)) bits.push_back(b);
    tree.update(s);
  };
  put('a');
  put(match_symbol(2, 5));
  // Class 2 starts at code 80, so code 100 is sent as 20 in eight bits, lowest bit first: 0, 0, 1,
  // 0, 1, 0, 0, 0. With one byte written so far, the five source bytes begin 105 before position
  // 1, at -104, and end at -100.
  for (int i = 0; i < 8; ++i) bits.push_back(((100 - 80) >> i) & 1);
  put(END_SYMBOL);
  EXPECT_EQ(test::restored_bytes(test::plain::pack_bits(bits)), (std::vector<uint8_t>{'a', 0, 0, 0, 0, 0}));
}

// Runs a stream through the caller's engine, so state from its earlier runs stays in play;
// restore_fresh is the counterpart that has no such engine.
std::vector<uint8_t> restore_with(Decompressor& engine, const std::vector<uint8_t>& stream, bool& reached_end) {
  MemorySource source(stream);
  MemorySink sink;
  engine.decompress_stream(source, sink, EngineHooks{}, &reached_end);
  return std::move(sink.bytes());
}

std::vector<uint8_t> restore_fresh(const std::vector<uint8_t>& stream, bool& reached_end) {
  MemorySource source(stream);
  MemorySink sink;
  decompress_stream(source, sink, EngineHooks{}, &reached_end);
  return std::move(sink.bytes());
}

TEST(Decompressor, AKeptEngineRestoresWhatAFreshOneRestores) {
  Decompressor engine;
  for (const test::NamedInput& input : test::engine_reuse_sequence()) {
    const std::vector<uint8_t> stream = compress_bytes(input.bytes);
    // Reset for each input, so that a true left by the previous one cannot hide a missing end
    // symbol.
    bool reached_end = false;
    EXPECT_EQ(restore_with(engine, stream, reached_end), input.bytes) << input.label;
    EXPECT_TRUE(reached_end) << input.label;
  }
}

TEST(Decompressor, AKeptEngineRestoresDamagedStreamsAsAFreshOneAfterAnyEarlierRun) {
  // A damaged stream may copy from the window's initial zeros, which an earlier run that
  // moved the buffer has overwritten; every damaged stream follows a large run here.
  const std::vector<uint8_t> large = compress_bytes(test::make_input(test::InputKind::text, 700000, 21));
  Decompressor engine;
  for (uint32_t seed = 0; seed < 24; ++seed) {
    const test::InputKind kind = seed % 2 ? test::InputKind::random : test::InputKind::text;
    std::vector<uint8_t> damaged = compress_bytes(test::make_input(kind, 3000, seed));
    // Flips two bits, four places apart, in one of the bytes 2 to 7. Damage this early can yield a
    // distance that reaches back before the first byte, since little has been written by then.
    damaged[2 + seed % 6] ^= static_cast<uint8_t>(0x11 << (seed % 4));
    bool reached_fresh = false;
    const std::vector<uint8_t> fresh = restore_fresh(damaged, reached_fresh);
    bool reached_kept = false;
    // Runs before each damaged stream, not once, so that the window is dirty every time. The flag
    // it sets is overwritten by the next call.
    restore_with(engine, large, reached_kept);
    // The fresh engine's result is the yardstick, since a damaged stream has no correct output to
    // compare with.
    EXPECT_EQ(restore_with(engine, damaged, reached_kept), fresh) << "seed " << seed;
    EXPECT_EQ(reached_kept, reached_fresh) << "seed " << seed;
  }
}

}  // namespace
}  // namespace ixo
