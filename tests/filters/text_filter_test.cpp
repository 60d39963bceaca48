// Tests of the in-memory text preprocessor: detection, coding examples, blocks, golden outputs.
#include "filters/text_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "filters/filter_test_data.h"
#include "filters/text_dictionary.h"
#include "filters/text_lookup.h"

namespace ixo {
namespace {

using test::bytes_of;

struct CodingCase {
  std::string text;
  std::vector<uint8_t> coded;
};

TEST(TextFilter, CodesTheDictionaryExamples) {
  // Longer entries win: "that" is 14, not "th" 128 and "at" 135. "which" is "whic" 20 and a plain
  // h. Matching respects case, so "THAT" stays four bytes, while "That" becomes "Th" 212 and "at"
  // 135. Unmatched bytes pass as they are, byte 26 among them.
  const std::vector<CodingCase> cases = {
      {"that the", {14, 32, 241}},
      {"which", {20, 104}},
      {"The end.\r\n", {212, 101, 32, 140, 100, 46, 209}},
      {"nation", {110, 97, 30}},
      {"withhold", {16, 177, 198}},
      {"question", {218, 149, 30}},
      {"ought", {136, 201, 116}},
      {"you are", {249, 32, 251}},
      {"--__19", {210, 211, 213}},
      {"THAT", {84, 72, 65, 84}},
      {"That", {212, 135}},
      {"a", {97}},
      {"tha", {128, 97}},
      {std::string(1, '\x1a'), {26}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_encode(bytes_of(c.text)), c.coded);
    EXPECT_EQ(text_decode(c.coded), bytes_of(c.text));
  }
}

TEST(TextFilter, BlocksAreCodedIndependently) {
  // 9998 x and "that": the first block ends in "th", the second holds "at".
  std::string text(9998, 'x');
  text += "that";
  const auto coded = text_encode(bytes_of(text));
  // The border falls inside "that" after 10000 bytes, so the word costs two codes, 128 and 135:
  // 9998 + 2 = 10000. Coded across the border it would be the single code 14, for 9999 bytes.
  ASSERT_EQ(coded.size(), 10000u);
  EXPECT_EQ(std::vector<uint8_t>(coded.end() - 4, coded.end()), (std::vector<uint8_t>{120, 120, 128, 135}));
  EXPECT_EQ(text_decode(coded), bytes_of(text));
}

TEST(TextFilter, DetectsTextByByteValue) {
  for (int v = 0; v < 256; ++v) {
    // The values refused below 128, 14 to 25 and 27 to 30, lie in the range of the four-letter
    // codes, so text must not hold them: a literal 14 would decode as "that". 26 is no code and
    // stays a literal.
    const bool text_value = v <= 13 || v == 26 || (v >= 31 && v <= 127);
    EXPECT_EQ(is_text(std::vector<uint8_t>{65, static_cast<uint8_t>(v), 66}), text_value) << "byte " << v;
  }
  EXPECT_TRUE(is_text({}));
  auto long_text = test::random_bytes(30000, 1, "abc \r\n");
  EXPECT_TRUE(is_text(long_text));
  // The offending byte is the last of 30000, so a scan that stops early fails.
  long_text[29999] = 27;
  EXPECT_FALSE(is_text(long_text));
  long_text[29999] = 128;
  EXPECT_FALSE(is_text(long_text));
}

TEST(TextFilter, DecodesEveryCodeToItsEntry) {
  // Most cases sit on the edges of the code ranges: 13 and 14, 25 to 27, 30 and 31, 127 and 128,
  // 218 and 219, 251 and 252. Two-letter entries run from 128 to 218, three-letter ones from 219
  // to 251.
  const std::vector<std::pair<uint8_t, std::string>> cases = {
      {14, "that"}, {20, "whic"}, {25, "ight"}, {26, "\x1a"}, {27, "your"}, {30, "tion"},
      {128, "th"},  {208, "so"},  {209, "\r\n"}, {214, ", "},   {217, "; "},  {218, "qu"},
      {219, "all"}, {241, "the"}, {251, "are"},  {0, std::string(1, '\0')}, {13, "\r"},
      {31, "\x1f"}, {127, "\x7f"}, {252, "\xfc"}, {255, "\xff"},
  };
  for (const auto& [code, letters] : cases) {
    EXPECT_EQ(text_decode(std::vector<uint8_t>{code}), bytes_of(letters)) << "code " << int{code};
  }
}

TEST(TextFilter, DecodesAFullBlockOfFourLetterCodes) {
  const std::vector<uint8_t> coded(TEXT_DECODE_BLOCK, 14);
  // Four letters a code is the most a block can grow, 5000 to 20000 here. The returned count, not
  // the buffer's size with its three spare bytes, tells how much was decoded.
  std::vector<uint8_t> out(4 * TEXT_DECODE_BLOCK + 3);
  ASSERT_EQ(text_decode_block(coded, out.data()), 20000);
  std::string expected;
  for (int i = 0; i < TEXT_DECODE_BLOCK; ++i) expected += "that";
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 20000), bytes_of(expected));
}

// The encoder's lookup tables as the format describes them: entry numbers in a pair
// table of 128 x 128 and triple and quadruple tables of 26 x 26 x 26, cleared and then
// filled by walking each dictionary table in entry order.
struct ReferenceTables {
  // Entry numbers count from 1, which leaves 0 to mean no entry.
  std::vector<uint8_t> pair = std::vector<uint8_t>(128 * 128, 0);
  std::vector<uint8_t> triple = std::vector<uint8_t>(26 * 26 * 26, 0);
  std::vector<uint8_t> quadruple = std::vector<uint8_t>(26 * 26 * 26, 0);
  ReferenceTables() {
    // Reads the first three letters as a base-26 number: "abc" gives (0 * 26 + 1) * 26 + 2 = 28.
    auto at = [](std::string_view e) { return ((e[0] - 'a') * 26 + (e[1] - 'a')) * 26 + (e[2] - 'a'); };
    for (int k = 1; k <= TWO_LETTER_COUNT; ++k) {
      const auto e = two_letter_entries[k - 1];
      pair[static_cast<uint8_t>(e[0]) * 128 + static_cast<uint8_t>(e[1])] = static_cast<uint8_t>(k);
    }
    for (int k = 1; k <= THREE_LETTER_COUNT; ++k) triple[at(three_letter_entries[k - 1])] = static_cast<uint8_t>(k);
    // Four-letter entries are filed by their first three letters alone; four() compares the last
    // one.
    for (int k = 1; k <= FOUR_LETTER_COUNT; ++k) quadruple[at(four_letter_entries[k - 1])] = static_cast<uint8_t>(k);
  }
  static bool letter(int b) { return b >= 'a' && b <= 'z'; }
  static int index(int a, int b, int c) { return ((a - 'a') * 26 + (b - 'a')) * 26 + (c - 'a'); }
  // The code each pass emits at a position holding these bytes, 0 for none.
  uint8_t four(int a, int b, int c, int d) const {
    // Letters are checked first because index() of another byte could fall outside the table.
    if (!letter(a) || !letter(b) || !letter(c)) return 0;
    const int k = quadruple[index(a, b, c)];
    return k != 0 && d == four_letter_entries[k - 1][3] ? four_letter_code(k) : 0;
  }
  uint8_t three(int a, int b, int c) const {
    if (!letter(a) || !letter(b) || !letter(c)) return 0;
    const int k = triple[index(a, b, c)];
    return k != 0 ? three_letter_code(k) : 0;
  }
  uint8_t two(int a, int b) const {
    // Pairs may hold punctuation and line ends, so there is no letter test. The limit 122, 'z',
    // keeps the index at 122 * 128 + 122 = 15738 at most, inside the 16384 slots.
    if (a > 122 || b > 122) return 0;
    const int k = pair[a * 128 + b];
    return k != 0 ? two_letter_code(k) : 0;
  }
};

uint32_t pack(int a, int b, int c = 0, int d = 0) {
  // The first byte goes into the lowest 8 bits, so 't', 'h' gives 0x6874. The casts come before
  // the shifts because a d above 127 shifted by 24 does not fit an int.
  return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 | static_cast<uint32_t>(d) << 24;
}

TEST(TextFilter, ReferenceTablesHoldEveryEntryOnce) {
  const ReferenceTables r;
  auto filled = [](const std::vector<uint8_t>& t) { return std::count_if(t.begin(), t.end(), [](uint8_t k) { return k != 0; }); };
  // Two entries on one slot would overwrite each other and leave the count short.
  EXPECT_EQ(filled(r.pair), TWO_LETTER_COUNT);
  EXPECT_EQ(filled(r.triple), THREE_LETTER_COUNT);
  EXPECT_EQ(filled(r.quadruple), FOUR_LETTER_COUNT);  // the first three letters of the entries all differ
}

// The hashed tables the encoder uses find exactly what the reference tables find.
TEST(TextFilter, HashedTablesMatchTheReferenceTables) {
  const ReferenceTables r;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      ASSERT_EQ(two_letter_hash.code_of(pack(a, b)), r.two(a, b)) << a << "," << b;
      // Pairs and triples are tried in full, 65536 and about 16.8 million; ASSERT ends the test at
      // the first mismatch instead of reporting each.
      for (int c = 0; c < 256; ++c) ASSERT_EQ(three_letter_hash.code_of(pack(a, b, c)), r.three(a, b, c)) << a << "," << b << "," << c;
    }
  }
  // All four-byte words would be 2^32 cases, so the first three bytes are limited to small letters
  // here and the random samples below bring in other bytes.
  for (int a = 'a'; a <= 'z'; ++a) {
    for (int b = 'a'; b <= 'z'; ++b) {
      for (int c = 'a'; c <= 'z'; ++c) {
        for (int d = 0; d < 256; ++d) ASSERT_EQ(four_letter_hash.code_of(pack(a, b, c, d)), r.four(a, b, c, d));
      }
    }
  }
  using namespace std::literals;
  // The sv suffix keeps the literal's length, so the alphabet goes on past its zero byte, where a
  // plain C string would end.
  const auto samples = test::random_bytes(4 << 20, 9, "abcdefghijklmnopqrstuvwxyzAT\x00\x7f\xff\x0e "sv);
  for (std::size_t i = 0; i + 4 <= samples.size(); i += 4) {
    const auto* s = &samples[i];
    ASSERT_EQ(four_letter_hash.code_of(pack(s[0], s[1], s[2], s[3])), r.four(s[0], s[1], s[2], s[3]));
  }
  // A word that is no entry never matches, whatever slot it hashes to.
  for (int slot = 0; slot < four_letter_hash.SLOTS; ++slot) {
    if (four_letter_hash.code[slot] == 0) continue;
    const uint32_t w = four_letter_hash.word[slot];
    // Each filled slot's word, split as pack() joins it, must be a real entry with that same code.
    EXPECT_EQ(r.four(w & 0xFF, w >> 8 & 0xFF, w >> 16 & 0xFF, w >> 24), four_letter_hash.code[slot]);
  }
}

TEST(TextFilter, RoundTripsEnglishText) {
  const std::string paragraph =
      "It was the best of times, it was the worst of times; which is to say that\r\n"
      "nothing whatever had been said about the question of how the nation ought to\r\n"
      "have withheld more than you are thinking -- THAT is, 1995 or 1996. Qu'est-ce?\r\n"
      "\tEverybody (who were there) would know: tion, ight, ould, ever, your, from.\x1a";
  std::string text;
  while (text.size() < 3 * TEXT_ENCODE_BLOCK + 123) text += paragraph;
  const auto coded = text_encode(bytes_of(text));
  EXPECT_LT(coded.size(), text.size() * 3 / 4);
  EXPECT_EQ(text_decode(coded), bytes_of(text));
}

TEST(TextFilter, RoundTripsAroundTheBlockSize) {
  const char* alphabet = "etaoinshrdlucmfwypvbgkqjxz ETAOINTH\r\n.,;:-_19'\x1a\t";
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{TEXT_ENCODE_BLOCK - 1},
                              std::size_t{TEXT_ENCODE_BLOCK}, std::size_t{TEXT_ENCODE_BLOCK + 1}}) {
    for (uint32_t seed = 1; seed <= 5; ++seed) {
      SCOPED_TRACE("size " + std::to_string(n) + " seed " + std::to_string(seed));
      const auto text = test::random_bytes(n, seed, alphabet);
      const auto coded = text_encode(text);
      // A code replaces two to four bytes by one and other bytes are copied, so coding cannot
      // lengthen a text.
      EXPECT_LE(coded.size(), text.size());
      EXPECT_EQ(text_decode(coded), text);
    }
  }
}

TEST(TextFilter, MatchesGoldenOutputs) {
  const bool found = test::for_each_golden("text-filtered", [](const test::GoldenRow& row, const std::vector<uint8_t>& bytes) {
    EXPECT_TRUE(is_text(bytes));
    const auto coded = text_encode(bytes);
    EXPECT_EQ(static_cast<int64_t>(coded.size()), row.length);
    EXPECT_EQ(test::sha256_hex(coded), row.sha256);
    EXPECT_EQ(text_decode(coded), bytes);
  });
  if (!found) GTEST_SKIP() << test::NO_CORPUS;
}

TEST(TextFilter, CorpusFilesWithoutTextRowAreNotText) {
  // Golden rows of the delta filter belong to files that are not text, which makes them the
  // counterexamples for is_text.
  const bool found = test::for_each_golden("delta-filtered", [](const test::GoldenRow&, const std::vector<uint8_t>& bytes) {
    EXPECT_FALSE(is_text(bytes));
  });
  if (!found) GTEST_SKIP() << test::NO_CORPUS;
}

}  // namespace
}  // namespace ixo
