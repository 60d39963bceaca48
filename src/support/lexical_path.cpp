// Lexical path components over bytes: the same on every host, whatever its code page.
#include "support/lexical_path.h"

#include <algorithm>

#include "support/platform/host_name_rules.h"

namespace ixo {

// The result serves as a stack: names are pushed, and a ".." pops the name before it, so one pass
// suffices. An empty path gives an empty vector.
std::vector<std::string> lexical_components(std::string_view path) {
  std::vector<std::string> parts;
  const bool rooted = !path.empty() && path[0] == '/';
  if (rooted) parts.emplace_back("/");
  // Index 1 after a root and 0 otherwise, so a ".." can never pop the "/" itself.
  const std::size_t first_name = parts.size();
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      // Only a real name cancels against "..": "a/../../b" pops "a", keeps the second ".." and
      // gives {"..", "b"}.
      if (parts.size() > first_name && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.emplace_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

namespace {

// Where the last host separator of `path` is, or npos.
std::size_t last_separator(std::string_view path) {
  const auto found = std::find_if(path.rbegin(), path.rend(), is_host_separator);
  // The reverse distance is one more than the index: in "dir/a.txt" it is 4 for the separator at
  // 3.
  return found == path.rend() ? std::string_view::npos : static_cast<std::size_t>(path.rend() - found) - 1;
}

}  // namespace

std::string last_component(std::string_view path) {
  const std::size_t split = last_separator(path);
  return std::string(split == std::string_view::npos ? path : path.substr(split + 1));
}

std::string parent_of(std::string_view path) {
  const std::size_t split = last_separator(path);
  if (split == std::string_view::npos) return ".";
  // A separator at index 0 is the root and is kept, since cutting before it would leave an empty
  // path.
  if (split == 0) return std::string(path.substr(0, 1));
  return std::string(path.substr(0, split));
}

}  // namespace ixo
