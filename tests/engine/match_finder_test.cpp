// Tests of MatchFinder: empty chains, run lengths, the distance rules, the length cap, tie-breaking, removal, and the look-ahead query.
#include "engine/match_finder.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine_test_support.h"

namespace ixo {
namespace {

// A finder over a buffer with the read margin the finder needs.
struct Finder {
  // Members are initialised in declaration order, so the bytes are in place before the finder
  // exists. The finder is given a pointer into them, so data must not be resized or reallocated
  // once this constructor has run.
  explicit Finder(std::vector<uint8_t> bytes) : data(std::move(bytes)), finder(std::make_unique<MatchFinder>()) {
    // The resize can move the buffer, so it has to come before data() is passed to reset. Code
    // that needs the real input length must subtract READ_MARGIN from data.size().
    data.resize(data.size() + MatchFinder::READ_MARGIN, 0);
    finder->reset(data.data());
  }
  // Links the positions 0 to end - 1 in ascending order; end itself is left out, so
  // insert_up_to(3) links 0, 1 and 2.
  void insert_up_to(int32_t end) {
    for (int32_t p = 0; p < end; ++p) finder->insert_position(p);
  }
  std::vector<uint8_t> data;
  std::unique_ptr<MatchFinder> finder;
};

TEST(MatchFinder, EmptyChainGivesNothingAndKeepsTheDistanceCode) {
  Finder f(test::bytes_of("abcdXabcdYqrs"));
  f.insert_up_to(3);  // "abc" ...
  // Position 0 is the only useful candidate: "abcd" matches, then 'X' differs from 'Y'. The
  // distance code counts from the end of the copy, so it is 5 - 0 - 4 = 1.
  ASSERT_EQ(f.finder->find_match(5, 400, 10), 4);
  ASSERT_EQ(f.finder->distance_code(), 1);
  EXPECT_EQ(f.finder->find_match(10, 400, 13), 0);  // "qrs": nothing in its chain
  EXPECT_EQ(f.finder->distance_code(), 1);
}

// The newest linked position is pos - 3, whose copy may take only three bytes before it reaches
// pos. Each older candidate allows one byte more, so with limit 400 the last one examined is 1598
// and gives 2000 - 1598 = 402 at distance code 0.
TEST(MatchFinder, RunOfOneByteGivesTheLimitPlusTwoAtDistanceZero) {
  const struct {
    int32_t limit;
    int32_t length;
  } cases[] = {{400, 402}, {200, 202}, {64, 66}, {1, 3}};
  for (const auto& c : cases) {
    Finder f(std::vector<uint8_t>(5000, 'a'));
    const int32_t pos = 2000;
    f.insert_up_to(pos - 2);  // the compressor links positions three behind
    EXPECT_EQ(f.finder->find_match(pos, c.limit, pos + LOOKAHEAD_SIZE), c.length) << c.limit;
    EXPECT_EQ(f.finder->distance_code(), 0);
  }
}

// Letters; then 'P' pattern 'X' at 100, letters, 'Q' pattern 'Y' at distance code `distance`.
std::pair<std::vector<uint8_t>, int32_t> pattern_pair(const std::string& pattern, int32_t distance) {
  std::mt19937 rng(5);
  std::vector<uint8_t> in(100);
  for (auto& b : in) b = static_cast<uint8_t>('a' + rng() % 26);
  in.push_back('P');
  in.insert(in.end(), pattern.begin(), pattern.end());
  in.push_back('X');
  // The filler is distance - 2 bytes because 'X' and 'Q' also lie between the two copies. For
  // "012" at 1359, the first copy starts at 101 and pos is 1463, and 1463 - 101 - 3 = 1359.
  for (int32_t i = 0; i < distance - 2; ++i) in.push_back(static_cast<uint8_t>('a' + rng() % 26));
  in.push_back('Q');
  const auto pos = static_cast<int32_t>(in.size());
  in.insert(in.end(), pattern.begin(), pattern.end());
  in.push_back('Y');
  return {in, pos};
}

// A match of three bytes is accepted up to code 1359, or 5455 with the high-byte flag set. Four
// bytes are accepted up to 21839 whatever the flag says. The rows sit on both sides of these
// bounds.
TEST(MatchFinder, DistanceRules) {
  const struct {
    std::string pattern;
    int32_t distance;
    bool high_byte;
    bool accepted;
  } cases[] = {{"012", 1359, false, true},    {"012", 1360, false, false}, {"012", 1360, true, true},
               {"012", 5455, true, true},     {"012", 5456, true, false},  {"0123", 5456, false, true},
               {"0123", 21839, false, true},  {"0123", 21840, false, false}, {"0123", 21839, true, true}};
  for (const auto& c : cases) {
    auto [bytes, pos] = pattern_pair(c.pattern, c.distance);
    // The size must be read before bytes is moved into the finder on the next line.
    const auto end = static_cast<int32_t>(bytes.size());
    Finder f(std::move(bytes));
    f.finder->set_high_byte_flag(c.high_byte);
    f.insert_up_to(pos - 2);
    const int32_t length = f.finder->find_match(pos, 400, end);
    EXPECT_EQ(length, c.accepted ? static_cast<int32_t>(c.pattern.size()) : 0)
        << c.pattern << " at " << c.distance << " high " << c.high_byte;
    if (c.accepted) {
      EXPECT_EQ(f.finder->distance_code(), c.distance);
    }
  }
}

TEST(MatchFinder, LengthStopsAt1164) {
  Finder f(std::vector<uint8_t>(6000, 'z'));
  f.finder->insert_position(500);
  EXPECT_EQ(f.finder->find_match(2000, 400, 5000), MAX_MATCH);
  // The source could supply 1500 bytes and the lookahead 3000, so only the cap ends the match. The
  // code is therefore 336 and not 0.
  EXPECT_EQ(f.finder->distance_code(), 2000 - 500 - MAX_MATCH);
}

TEST(MatchFinder, CopyNeverReachesThePositionOrTheLookaheadEnd) {
  Finder f(std::vector<uint8_t>(3000, 'z'));
  f.finder->insert_position(1000);
  EXPECT_EQ(f.finder->find_match(1010, 400, 2000), 10);  // source stops at the position
  EXPECT_EQ(f.finder->distance_code(), 0);
  EXPECT_EQ(f.finder->find_match(1500, 400, 1507), 7);   // target stops at the lookahead end
  EXPECT_EQ(f.finder->find_match(1500, 400, 1502), 0);   // fewer than three bytes left
}

TEST(MatchFinder, AmongEqualLengthsTheNewestWins) {
  Finder f(test::bytes_of("WXYZ1....WXYZ2....WXYZ3"));
  f.insert_up_to(16);
  EXPECT_EQ(f.finder->find_match(18, 400, 23), 4);
  // Positions 9 and 0 both give four bytes. The newer one yields code 5, where the older would
  // yield 14, so the code shows which was kept.
  EXPECT_EQ(f.finder->distance_code(), 18 - 9 - 4);
}

TEST(MatchFinder, RemovedPositionsAreNeverFound) {
  Finder f(test::bytes_of("abcd....abcd....abcd"));
  f.insert_up_to(14);
  ASSERT_EQ(f.finder->find_match(16, 400, 20), 4);
  EXPECT_EQ(f.finder->distance_code(), 4);
  f.finder->remove_oldest(8);  // removes 0..8: the second copy goes too
  EXPECT_EQ(f.finder->find_match(16, 400, 20), 0);
  f.finder->remove_oldest(0);  // never brings positions back
}

TEST(MatchFinder, FindsLongerMatchTellsWhetherFindMatchWouldExceedALength) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  Finder f(test::make_input(test::InputKind::text, 40000, seed));
  const auto n = static_cast<int32_t>(f.data.size()) - MatchFinder::READ_MARGIN;
  int checked = 0;
  for (int32_t pos = 3; pos < n; ++pos) {
    // Linking runs three behind the search, as in the compressor, so the first round links
    // position 0.
    f.finder->insert_position(pos - 3);
    if (pos >= WINDOW_SIZE) f.finder->remove_oldest(pos - WINDOW_SIZE);
    const int32_t end = std::min(n, pos + LOOKAHEAD_SIZE);
    const int32_t length = f.finder->find_match(pos, 32, end);
    // The lengths asked about straddle the real answer, where an off-by-one would show. Values
    // below 3 are skipped, and the fixed 3 keeps at least one check at positions without a match.
    for (const int32_t t : {3, length - 1, length, length + 1}) {
      if (t < 3) continue;
      ASSERT_EQ(f.finder->finds_longer_match(pos, 32, end, t), length > t) << "pos " << pos << " length " << t;
      ++checked;
    }
  }
  EXPECT_GT(checked, 10000);
}

TEST(MatchFinder, ResetEmptiesEveryChainOfTheLastInput) {
  // The input twice over: a chain of the first copy left behind would give a match for
  // every position of the second. Sizes on both sides of the rehash limit.
  for (const int32_t size : {700, MatchFinder::REHASH_LIMIT, MatchFinder::REHASH_LIMIT + 1, 20000}) {
    std::vector<uint8_t> input = test::make_input(test::InputKind::random, static_cast<size_t>(size), 3);
    input.insert(input.end(), input.begin(), input.end());
    Finder f(input);
    f.insert_up_to(size - 2);  // every position whose three bytes lie in the first copy
    ASSERT_GT(f.finder->find_match(2 * size - 4, 400, 2 * size), 0) << size;
    f.finder->reset(f.data.data(), size);
    for (int32_t pos = size; pos + MIN_MATCH <= 2 * size; ++pos) {
      ASSERT_EQ(f.finder->find_match(pos, 400, 2 * size), 0) << size << " at " << pos;
    }
  }
}

}  // namespace
}  // namespace ixo
