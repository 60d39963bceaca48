// upper_copy: a text with a-z upper-cased.
#pragma once

#include <string>
#include <string_view>

namespace ixo {

// Letters a to z become A to Z; every other byte is copied unchanged; nothing is cut.
inline std::string upper_copy(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

}  // namespace ixo
