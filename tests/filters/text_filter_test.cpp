// Tests of the in-memory text preprocessor: detection, coding examples, blocks, golden outputs.
#include "filters/text_filter.h"

#include <gtest/gtest.h>

#include <string>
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
  ASSERT_EQ(coded.size(), 10000u);
  EXPECT_EQ(std::vector<uint8_t>(coded.end() - 4, coded.end()), (std::vector<uint8_t>{120, 120, 128, 135}));
  EXPECT_EQ(text_decode(coded), bytes_of(text));
}

TEST(TextFilter, DetectsTextByByteValue) {
  for (int v = 0; v < 256; ++v) {
    const bool text_value = v <= 13 || v == 26 || (v >= 31 && v <= 127);
    EXPECT_EQ(is_text(std::vector<uint8_t>{65, static_cast<uint8_t>(v), 66}), text_value) << "byte " << v;
  }
  EXPECT_TRUE(is_text({}));
  auto long_text = test::random_bytes(30000, 1, "abc \r\n");
  EXPECT_TRUE(is_text(long_text));
  long_text[29999] = 27;
  EXPECT_FALSE(is_text(long_text));
  long_text[29999] = 128;
  EXPECT_FALSE(is_text(long_text));
}

TEST(TextFilter, DecodesEveryCodeToItsEntry) {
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
  std::vector<uint8_t> out(4 * TEXT_DECODE_BLOCK + 3);
  ASSERT_EQ(text_decode_block(coded, out.data()), 20000);
  std::string expected;
  for (int i = 0; i < TEXT_DECODE_BLOCK; ++i) expected += "that";
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 20000), bytes_of(expected));
}

// The compile-time tables hold each entry number exactly at the cell of its letters.
TEST(TextFilter, LookupTablesHoldExactlyTheDictionary) {
  const auto& t = text_lookup_tables;
  int pairs = 0;
  for (int a = 0; a < PAIR_SIDE; ++a) {
    for (int b = 0; b < PAIR_SIDE; ++b) {
      int expected = 0;
      for (int k = 1; k <= TWO_LETTER_COUNT; ++k) {
        if (two_letter_entries[k - 1] == std::string{static_cast<char>(a), static_cast<char>(b)}) expected = k;
      }
      pairs += expected != 0;
      EXPECT_EQ(t.pair[a * PAIR_SIDE + b], expected) << a << "," << b;
    }
  }
  EXPECT_EQ(pairs, TWO_LETTER_COUNT);
  int triples = 0;
  int quadruples = 0;
  for (int i = 0; i < TRIPLE_TABLE_SIZE; ++i) {
    const std::string letters = {static_cast<char>('a' + i / 676), static_cast<char>('a' + i / 26 % 26),
                                 static_cast<char>('a' + i % 26)};
    int three = 0;
    int four = 0;
    for (int k = 1; k <= THREE_LETTER_COUNT; ++k) three = three_letter_entries[k - 1] == letters ? k : three;
    for (int k = 1; k <= FOUR_LETTER_COUNT; ++k) four = four_letter_entries[k - 1].substr(0, 3) == letters ? k : four;
    triples += three != 0;
    quadruples += four != 0;
    EXPECT_EQ(t.triple[i], three) << letters;
    EXPECT_EQ(t.quadruple[i], four) << letters;
  }
  EXPECT_EQ(triples, THREE_LETTER_COUNT);
  EXPECT_EQ(quadruples, FOUR_LETTER_COUNT);  // the first three letters of the entries all differ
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
  const bool found = test::for_each_golden("delta-filtered", [](const test::GoldenRow&, const std::vector<uint8_t>& bytes) {
    EXPECT_FALSE(is_text(bytes));
  });
  if (!found) GTEST_SKIP() << test::NO_CORPUS;
}

}  // namespace
}  // namespace ixo
