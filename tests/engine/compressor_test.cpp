// Tests of compress_stream: exact streams, the parse (start-up, lazy step, high-byte flag, distance classes), reports, and agreement with the plain model.
#include "common/stream_restore.h"
#include "engine/compressor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/memory_compression.h"
#include "engine_test_support.h"
#include "plain_engine_model.h"
#include "support/memory_byte_stream.h"

namespace ixo {
namespace {

using test::bytes_of;
using test::decode_tokens;
using test::Token;

// Fixes the output down to the byte, so a change made alike to compressor and decompressor, which
// a round trip would let through, still fails here. The empty input still costs two bytes, because
// the end symbol is written even when no token comes before it.
TEST(CompressStream, ExactStreams) {
  const struct {
    std::string input;
    std::vector<uint8_t> stream;
  } cases[] = {
      {"", {0xD0, 0xD3}},
      {"A", {0xE4, 0xC7, 0x00, 0x7A}},
      {"abcabcabc", {0xEB, 0xC9, 0x0F, 0x38, 0x02, 0x3E, 0x44, 0x00}},
  };
  for (const auto& c : cases) EXPECT_EQ(compress_bytes(bytes_of(c.input)), c.stream) << "input \"" << c.input << '"';
}

// Looks inside the third stream of the test above. Distance code 0 means that the source ends
// right where the copy begins, so a match cannot overlap its own output. At position 3 just three
// bytes lie behind, which caps the match at 3 although six equal bytes follow; the same happens at
// position 6.
TEST(CompressStream, AbcThreeTimesIsThreeLiteralsAndTwoMatches) {
  const std::vector<Token> tokens = decode_tokens(compress_bytes(bytes_of("abcabcabc")));
  ASSERT_EQ(tokens.size(), 6u);
  EXPECT_EQ(tokens[0].symbol, 'a');
  EXPECT_EQ(tokens[1].symbol, 'b');
  EXPECT_EQ(tokens[2].symbol, 'c');
  for (int i : {3, 4}) {
    EXPECT_EQ(tokens[i].symbol, FIRST_MATCH_SYMBOL);
    EXPECT_EQ(tokens[i].length, 3);
    EXPECT_EQ(tokens[i].distance_code, 0);
  }
  EXPECT_EQ(tokens[5].symbol, END_SYMBOL);
}

// A match needs three source bytes and three more to copy, so nothing shorter than six bytes can
// hold one. That is why even "xxxx" comes out as four literals, and why the token count is the
// input size plus one for the end symbol.
TEST(CompressStream, ShortInputsAreLiteralsThenTheEnd) {
  for (const std::string input : {"x", "xy", "xyz", "xxx", "xxxx"}) {
    const std::vector<Token> tokens = decode_tokens(compress_bytes(bytes_of(input)));
    ASSERT_EQ(tokens.size(), input.size() + 1) << input;
    for (size_t i = 0; i < input.size(); ++i) EXPECT_EQ(tokens[i].symbol, static_cast<uint8_t>(input[i])) << input;
    EXPECT_EQ(tokens.back().symbol, END_SYMBOL);
  }
}

// Position of the first token that starts at or after `at`, with the token.
std::pair<size_t, Token> token_at(const std::vector<Token>& tokens, size_t at) {
  size_t pos = 0;
  for (const Token& t : tokens) {
    // A match that straddles `at` is skipped, and the position returned is then greater than `at`.
    // Callers therefore compare the position with the one they asked for before they judge the
    // token. If the tokens run out first, the default token comes back, which does not count as a
    // match.
    if (pos >= at) return {pos, t};
    pos += t.is_match() ? static_cast<size_t>(t.length) : 1;
  }
  return {pos, Token{}};
}

int32_t longest_match(const std::vector<Token>& tokens) {
  int32_t longest = 0;
  // Literals and the end symbol carry length 0, so a stream without matches gives 0.
  for (const Token& t : tokens) longest = std::max(longest, t.length);
  return longest;
}

// The longest match depends on the byte value: a run of 'a' reaches 402, a run of 200 just 202,
// because bytes above 127 near the start halve the search limit from 400 to 200.
TEST(CompressStream, RunOfOneByteGivesLimitPlusTwoAtDistanceZero) {
  const struct {
    uint8_t value;
    int32_t longest;  // search limit + 2
  } cases[] = {{'a', 402}, {200, 202}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> run(20000, c.value);
    const std::vector<Token> tokens = decode_tokens(compress_bytes(run));
    EXPECT_EQ(longest_match(tokens), c.longest) << int{c.value};
    int at_longest = 0;
    for (const Token& t : tokens) {
      if (!t.is_match()) continue;
      // In a run the nearest source is as good as a farther one, so each match must take the bytes
      // directly before it.
      EXPECT_EQ(t.distance_code, 0);
      at_longest += t.length == c.longest;
    }
    // Matches at the start are short, since a copy cannot be longer than what lies behind it, and
    // the last one may be cut by the end of the run. 20000 / 402 is about 49, so more than 40
    // leaves room for both.
    EXPECT_GT(at_longest, 40) << int{c.value};
  }
}

// A single high byte in a run of 'a' shows which positions are examined. Bytes 3 to 1166 lower the
// longest match to 202; at 0, 2 or 1167 the byte has no effect and 402 remains. Both edges are
// tested from either side.
TEST(CompressStream, HighByteFlagCountsFromTheFourthByte) {
  for (const size_t at : {0u, 2u, 3u, 1166u, 1167u}) {
    std::vector<uint8_t> input(20000, 'a');
    input[at] = 0xE9;
    const int32_t expected = at >= 3 && at < 1167 ? 202 : 402;
    EXPECT_EQ(longest_match(decode_tokens(compress_bytes(input))), expected) << "byte above 127 at " << at;
  }
}

// Letters a..z; the patterns below use digits and capitals, which never occur in it.
std::vector<uint8_t> filler(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>('a' + rng() % 26);
  return out;
}

// filler, 'P' pattern 'X', filler, 'Q' pattern ['Y' filler]: the second pattern can only
// copy the first, at distance code `distance`. Returns the input and where the second
// pattern starts.
std::pair<std::vector<uint8_t>, size_t> repeated_pattern(const std::string& pattern, int32_t distance, bool at_end,
                                                         bool high_byte) {
  std::vector<uint8_t> in = filler(100, 1);
  // Index 3 is the first position that counts for the high-byte flag, and it lies in the leading
  // filler, well away from both patterns.
  if (high_byte) in[3] = 0x80;
  in.push_back('P');
  in.insert(in.end(), pattern.begin(), pattern.end());
  in.push_back('X');
  // The distance code counts the bytes between the end of the first pattern and the start of the
  // second: 'X', the gap and 'Q'. Code 16 thus needs 14 bytes of filler. `distance` must be at
  // least 2, or the cast would turn a negative size into a huge one.
  const std::vector<uint8_t> gap = filler(static_cast<size_t>(distance - 2), 2);
  in.insert(in.end(), gap.begin(), gap.end());
  // 'P' and 'Q' differ, so a match cannot begin one byte early. 'Q' occurs once in the input and
  // must be a literal, which makes a token start exactly at `second`. In the same way 'X' against
  // 'Y', or against the end of the input, stops the match from growing past the pattern.
  in.push_back('Q');
  const size_t second = in.size();
  in.insert(in.end(), pattern.begin(), pattern.end());
  if (!at_end) {
    in.push_back('Y');
    const std::vector<uint8_t> tail = filler(50, 3);
    in.insert(in.end(), tail.begin(), tail.end());
  }
  return {in, second};
}

// Tries the first and last code of neighbouring classes. Each class holds four times as many codes
// as the one before: 0 to 15 is 16 codes, 16 to 79 is 64, 80 to 335 is 256. The pattern is eight
// bytes long because three-byte matches are refused at the larger distances.
TEST(CompressStream, DistanceClassBoundaries) {
  const struct {
    int32_t distance;
    int32_t distance_class;
    bool at_end;  // the largest distances fit only while the lookahead has shrunk
  } cases[] = {{0 + 2, 0, false}, {15, 0, false}, {16, 1, false}, {79, 1, false}, {80, 2, false},
               {335, 2, false}, {336, 3, false}, {1359, 3, false}, {1360, 4, false}, {5455, 4, false},
               {5456, 5, false}, {21000, 5, false}, {21839, 5, true}};
  for (const auto& c : cases) {
    const auto [input, second] = repeated_pattern("01234567", c.distance, c.at_end, false);
    const std::vector<uint8_t> stream = compress_bytes(input);
    const auto [pos, token] = token_at(decode_tokens(stream), second);
    ASSERT_EQ(pos, second) << "distance " << c.distance;
    EXPECT_TRUE(token.is_match()) << "distance " << c.distance;
    EXPECT_EQ(token.length, 8) << "distance " << c.distance;
    EXPECT_EQ(token.distance_code, c.distance);
    EXPECT_EQ(token.distance_class(), c.distance_class) << "distance " << c.distance;
    EXPECT_EQ(test::restored_bytes(stream), input);
  }
}

// One code past the largest, with the pattern at the end of the input as in the 21839 case above,
// so what differs is the distance alone. The second pattern must then start with a literal.
TEST(CompressStream, NoMatchBeyondTheLargestDistanceCode) {
  const auto [input, second] = repeated_pattern("01234567", MAX_DISTANCE_CODE + 1, true, false);
  const auto [pos, token] = token_at(decode_tokens(compress_bytes(input)), second);
  ASSERT_EQ(pos, second);
  EXPECT_FALSE(token.is_match());
}

// Without the flag a three-byte match is taken up to code 1359, the end of class 3; with it, up to
// 5455, the end of class 4. From 5456 on it is refused either way, so the table holds both sides
// of each limit.
TEST(CompressStream, ThreeByteMatchesFarBackNeedTheHighByteFlag) {
  const struct {
    int32_t distance;
    bool high_byte;
    bool matched;
  } cases[] = {{1359, false, true}, {1360, false, false}, {1360, true, true},
               {5455, true, true},  {5456, true, false},  {5456, false, false}};
  for (const auto& c : cases) {
    const auto [input, second] = repeated_pattern("012", c.distance, false, c.high_byte);
    const auto [pos, token] = token_at(decode_tokens(compress_bytes(input)), second);
    ASSERT_EQ(pos, second);
    EXPECT_EQ(token.is_match(), c.matched) << "distance " << c.distance << " high " << c.high_byte;
    if (c.matched) {
      EXPECT_EQ(token.length, 3);
      EXPECT_EQ(token.distance_code, c.distance);
    }
  }
}

// A full block of 4096 does not tell whether more follows, so an input of an exact multiple takes
// one more read, which returns 0. A shorter block ends the input at once: 9000 bytes give 4096,
// 4096 and 808, with no read after that.
TEST(CompressStream, ReportsEveryBlockReadAndWritten) {
  const struct {
    size_t size;
    std::vector<int32_t> reads;
  } cases[] = {{0, {0}}, {1, {1}}, {4095, {4095}}, {4096, {4096, 0}}, {8192, {4096, 4096, 0}}, {9000, {4096, 4096, 808}}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> input = test::make_input(test::InputKind::random, c.size, 7);
    test::ReportLog log;
    MemorySource source(input);
    MemorySink sink;
    const int32_t produced = compress_stream(source, sink, log.hooks());
    EXPECT_EQ(produced, static_cast<int32_t>(sink.bytes().size()));
    std::vector<int32_t> reads;
    int32_t written = 0;
    for (const auto& r : log.reports) {
      EXPECT_EQ(r.mode, 0);
      if (r.hook == 'i') reads.push_back(r.count);
      if (r.hook == 'o') written += r.count;
    }
    EXPECT_EQ(reads, c.reads) << "size " << c.size;
    EXPECT_EQ(written, produced);
    EXPECT_EQ(log.reports.back().hook, 'o');  // the final write comes last
  }
}

// The source hands out 1000 bytes where more was asked for. The compressor takes that as the end,
// although 9000 bytes remain, so a source must fill each block until its data runs out.
TEST(CompressStream, ShortBlockEndsTheInput) {
  const std::vector<uint8_t> input = test::make_input(test::InputKind::text, 10000, 3);
  test::RecordingSource source(input, 1000);
  MemorySink sink;
  compress_stream(source, sink, EngineHooks{});
  EXPECT_EQ(source.reads(), 1);
  EXPECT_EQ(test::restored_bytes(sink.bytes()), std::vector<uint8_t>(input.begin(), input.begin() + 1000));
}

TEST(CompressStream, AgreesWithThePlainModel) {
  const uint32_t seed = std::random_device{}();
  // The seed is new on each run, so the trace is what makes a failure repeatable.
  SCOPED_TRACE("seed " + std::to_string(seed));
  // Sizes cluster around limits where an off-by-one would show, such as 1167, where the high-byte
  // check stops, and 4096, the size of a read block.
  const size_t sizes[] = {0, 1, 2, 3, 4, 5, 7, 100, 1166, 1167, 1168, 1169, 4095, 4096, 4097, 8192, 23002, 23003, 23004, 24167, 24168, 24169, 60000};
  using test::InputKind;
  for (const InputKind kind : {InputKind::random, InputKind::text, InputKind::runs, InputKind::small_alphabet}) {
    for (const size_t size : sizes) {
      const std::vector<uint8_t> input = test::make_input(kind, size, seed + static_cast<uint32_t>(size));
      test::plain::Compressor plain(input);
      const std::vector<uint8_t> expected = plain.run();
      ASSERT_EQ(compress_bytes(input), expected) << test::kind_name(kind) << " size " << size;
      EXPECT_TRUE(plain.removals_exact());
    }
  }
}

TEST(CompressStream, AgreesWithThePlainModelAcrossBufferMoves) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  // Text with long runs and a stretch of high bytes, long enough to move the input buffer twice.
  std::vector<uint8_t> input = test::make_input(test::InputKind::text, 300000, seed);
  const std::vector<uint8_t> runs = test::make_input(test::InputKind::runs, 300000, seed + 1);
  input.insert(input.end(), runs.begin(), runs.end());
  ASSERT_EQ(compress_bytes(input), test::plain::compress(input));
}

// The left call reuses one engine across the whole sequence, while the right one is given none.
// Tables left over from an earlier input would show up as a different stream.
TEST(Compressor, AKeptEngineGivesTheStreamOfAFreshOne) {
  Compressor engine;
  for (const test::NamedInput& input : test::engine_reuse_sequence()) {
    EXPECT_EQ(compress_bytes(input.bytes, {}, std::nullopt, &engine), compress_bytes(input.bytes)) << input.label;
  }
}

}  // namespace
}  // namespace ixo
