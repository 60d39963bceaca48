// upper_copy: the first 40 characters of a text with a-z upper-cased.
#pragma once

#include <string>
#include <string_view>

namespace ixo {

constexpr std::size_t kUpperCopyLimit = 40;

// Letters a to z become A to Z; every other byte is copied unchanged; the result is cut
// to its first 40 characters.
inline std::string upper_copy(std::string_view text) {
  std::string result(text.substr(0, kUpperCopyLimit));
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

}  // namespace ixo
