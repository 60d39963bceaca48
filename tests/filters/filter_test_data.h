// Test inputs for the filter tests: seeded random bytes and the shared corpus with its golden rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/golden.h"

namespace ixo::test {

inline std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// n random bytes drawn from `alphabet` (every byte value when empty).
inline std::vector<uint8_t> random_bytes(std::size_t n, uint32_t seed, std::string_view alphabet = {}) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) {
    b = alphabet.empty() ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(alphabet[rng() % alphabet.size()]);
  }
  return out;
}

// Calls check(row, bytes of the corpus file) for every golden row of `form`; false when
// the shared directory is absent (the caller skips).
inline bool for_each_golden(std::string_view form,
                            const std::function<void(const GoldenRow&, const std::vector<uint8_t>&)>& check) {
  const auto dir = shared_dir();
  if (!dir) return false;
  int rows = 0;
  for (const GoldenRow& row : load_golden()) {
    if (row.form != form) continue;
    ++rows;
    SCOPED_TRACE(row.file + " " + row.form);
    const auto bytes = read_file_bytes(*dir / "corpus" / row.file);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), row.size);
    if (static_cast<int64_t>(bytes.size()) == row.size) check(row, bytes);
  }
  EXPECT_GT(rows, 0) << "no golden rows of form " << form;
  return true;
}

// Calls check(name, bytes) for every corpus file; false when the shared directory is absent.
inline bool for_each_corpus_file(const std::function<void(const std::string&, const std::vector<uint8_t>&)>& check) {
  const auto dir = shared_dir();
  if (!dir) return false;
  std::string last;
  for (const GoldenRow& row : load_golden()) {
    if (row.file == last) continue;
    last = row.file;
    SCOPED_TRACE(row.file);
    check(row.file, read_file_bytes(*dir / "corpus" / row.file));
  }
  return true;
}

inline constexpr const char* NO_CORPUS = "shared corpus and golden table not found (IXO_SHARED_DIR)";

}  // namespace ixo::test
