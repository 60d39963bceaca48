// ASCII upper case: a-z become A-Z, as in DOS names; every other byte is left as it is.
#pragma once

#include <string>
#include <string_view>

namespace ixo {

inline char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A copy of `text` with a-z upper-cased; nothing is cut.
inline std::string upper_copy(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = upper_ascii(c);
  return result;
}

}  // namespace ixo
