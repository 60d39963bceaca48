// Test inputs that are the same on every run: noise, and a walk that the delta filter codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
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

}  // namespace ixo::test
