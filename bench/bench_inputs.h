// Benchmark inputs: corpus files from IXO_SHARED_DIR, and generated English-like text where they are absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace ixo::bench {

// A corpus file (`calgary/book1`), empty when the shared corpus is absent.
inline std::vector<uint8_t> read_corpus(const std::string& name) {
  std::ifstream in(std::filesystem::path(IXO_SHARED_DIR) / "corpus" / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// English-like text: words from a small vocabulary with spaces, punctuation and CR LF.
inline std::vector<uint8_t> generated_text(std::size_t n, uint32_t seed = 1) {
  static const char* const words[] = {"the", "that", "which", "nation", "question", "with", "have", "been",
                                      "you", "are", "ought", "withhold", "said", "from", "and", "of",
                                      "to", "in", "house", "morning", "light", "Thus", "ever", "one"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  while (out.size() < n) {
    const std::string w = words[rng() % std::size(words)];
    out.insert(out.end(), w.begin(), w.end());
    const unsigned r = rng() % 16;
    if (r == 0) {
      out.push_back('\r');
      out.push_back('\n');
    } else {
      out.push_back(r == 1 ? ',' : ' ');
    }
  }
  out.resize(n);
  return out;
}

}  // namespace ixo::bench
