// Test inputs that are the same on every run: noise, a walk that the delta filter codes, English-like text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ixo::test {

// Bytes from a fixed linear congruential generator.
inline std::vector<uint8_t> noise(std::size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

// A slow random walk (which the delta filter codes with distance 1) followed by noise
// (which it leaves alone): side data with both kinds of distance bytes.
inline std::vector<uint8_t> wave(std::size_t size, uint32_t seed = 7) {
  std::vector<uint8_t> bytes = noise(size, seed);
  uint8_t level = 0;
  for (std::size_t i = 0; i < size / 2; ++i) {
    level = static_cast<uint8_t>(level + bytes[i] % 3);
    bytes[i] = level;
  }
  return bytes;
}

// Bytes from a seeded Mersenne twister, as a string for the file helpers.
inline std::string random_bytes(std::size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// English-like text of `size` bytes: `line` again and again, the last time cut. `Text` is
// std::string or std::vector<uint8_t>.
template <typename Text = std::string>
Text repeated_line(std::size_t size, std::string_view line) {
  Text text;
  while (text.size() < size) text.insert(text.end(), line.begin(), line.end());
  text.resize(size);
  return text;
}

// English-like text of `size` bytes: words of `vocabulary` in the order a seeded Mersenne
// twister picks them, the last one cut.
template <typename Text = std::string>
Text random_words(std::size_t size, uint32_t seed, std::span<const std::string_view> vocabulary) {
  std::mt19937 generator(seed);
  Text text;
  while (text.size() < size) {
    const std::string_view word = vocabulary[generator() % vocabulary.size()];
    text.insert(text.end(), word.begin(), word.end());
  }
  text.resize(size);
  return text;
}

// The same with the words in the order of noise()'s generator: a step, then the word of
// (state >> 16) % vocabulary size.
template <typename Text = std::string>
Text lcg_words(std::size_t size, uint32_t seed, std::span<const std::string_view> vocabulary) {
  Text text;
  while (text.size() < size) {
    seed = seed * 1103515245u + 12345u;
    const std::string_view word = vocabulary[(seed >> 16) % vocabulary.size()];
    text.insert(text.end(), word.begin(), word.end());
  }
  text.resize(size);
  return text;
}

// Vocabularies and lines of the tests' texts; a test whose expected bytes were taken
// from one keeps it.
inline constexpr std::string_view COMMON_WORDS[] = {"that ",  "which ", "the ",     "question ",
                                                    "nation ", "would ", "you are ", "\r\n"};
inline constexpr std::string_view FOX_LINE =
    "The quick brown fox said that he would rather jump over the lazy dog.\r\n";
inline constexpr std::string_view TOLD_LINE =
    "that which they said with the other one was more than what you have been told\r\n";

}  // namespace ixo::test
