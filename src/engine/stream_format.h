// Fixed parameters of the compressed stream: window, match lengths, token alphabet, distance classes.
#pragma once

#include <array>
#include <cstdint>

namespace ixo {

// Circular history shared by compressor and decompressor; positions run 0..WINDOW_SIZE-1.
constexpr int32_t WINDOW_SIZE = 23003;
// Shortest and longest match the alphabet can code.
constexpr int32_t MIN_MATCH = 3;
constexpr int32_t MAX_MATCH = 1164;
// Input bytes the compressor keeps ahead of the coding position.
constexpr int32_t LOOKAHEAD_SIZE = MAX_MATCH;
// Bytes coded as literals before the first search.
constexpr int32_t STARTUP_LITERALS = 3;

// Token alphabet: 0..255 literals, 256 end of stream, then one symbol per (class, length).
constexpr int32_t LITERAL_COUNT = 256;
constexpr int32_t END_SYMBOL = 256;
constexpr int32_t FIRST_MATCH_SYMBOL = 257;
constexpr int32_t MATCH_LENGTH_COUNT = MAX_MATCH - MIN_MATCH + 1;  // 1162 lengths per class
constexpr int32_t DISTANCE_CLASS_COUNT = 6;
constexpr int32_t SYMBOL_COUNT = FIRST_MATCH_SYMBOL + DISTANCE_CLASS_COUNT * MATCH_LENGTH_COUNT;

// Distance code = bytes between the end of a copy's source and the position being coded.
// Each class codes (distance code - base) in `extra_bits` raw bits after the match symbol.
struct DistanceClass {
  int32_t extra_bits;  // raw bits following the match symbol
  int32_t base;        // smallest distance code of the class
  constexpr int32_t upper_bound() const { return base + (int32_t{1} << extra_bits) - 1; }
};

constexpr std::array<DistanceClass, DISTANCE_CLASS_COUNT> DISTANCE_CLASSES{{
    {4, 0}, {6, 16}, {8, 80}, {10, 336}, {12, 1360}, {14, 5456}}};

// Largest distance code any class can carry.
constexpr int32_t MAX_DISTANCE_CODE = DISTANCE_CLASSES.back().upper_bound();

// A 3-byte match is accepted only up to this distance code: 1359 for plain input, 5455
// when the input has bytes above 127 (the high-byte flag).
constexpr int32_t SHORT_MATCH_LIMIT = DISTANCE_CLASSES[3].upper_bound();
constexpr int32_t SHORT_MATCH_LIMIT_HIGH_BYTES = DISTANCE_CLASSES[4].upper_bound();

// Candidate limits of the two searches made per coded position:
// {look-ahead search at the next position, search at the coding position}.
constexpr int32_t NEXT_SEARCH_LIMIT = 64;
constexpr int32_t SEARCH_LIMIT = 400;
constexpr int32_t NEXT_SEARCH_LIMIT_HIGH_BYTES = 32;
constexpr int32_t SEARCH_LIMIT_HIGH_BYTES = 200;

// The first class whose upper bound is not below `distance_code` (0..MAX_DISTANCE_CODE).
constexpr int32_t distance_class_of(int32_t distance_code) {
  int32_t c = 0;
  while (DISTANCE_CLASSES[c].upper_bound() < distance_code) ++c;
  return c;
}

constexpr int32_t match_symbol(int32_t distance_class, int32_t length) {
  return FIRST_MATCH_SYMBOL + distance_class * MATCH_LENGTH_COUNT + (length - MIN_MATCH);
}

static_assert(SYMBOL_COUNT == 7229);
static_assert(MAX_DISTANCE_CODE == 21839);
static_assert(SHORT_MATCH_LIMIT == 1359 && SHORT_MATCH_LIMIT_HIGH_BYTES == 5455);
static_assert(MAX_DISTANCE_CODE + MAX_MATCH <= WINDOW_SIZE, "a copy source always lies in the window");
static_assert(distance_class_of(16) == 1 && distance_class_of(21839) == 5);

}  // namespace ixo
