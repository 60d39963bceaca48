// Entry paths and names that would lead Extract outside its directory are refused here.
#include "driver/extract_safety.h"

namespace ixo {
namespace {

bool is_dots_only(std::string_view text) { return text.find_first_not_of('.') == std::string_view::npos; }

}  // namespace

bool is_safe_entry_path(std::string_view path) {
  if (path.empty()) return true;
  if (path.find(':') != std::string_view::npos) return false;
  // A final separator ends the path; any other separator must have a component before it.
  if (path.back() == '\\' || path.back() == '/') path.remove_suffix(1);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    if (is_dots_only(path.substr(start, end - start))) return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

bool is_safe_entry_name(std::string_view name) {
  if (is_dots_only(name)) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '/' || c == ':' || byte < 32 || byte == 127) return false;
  }
  return true;
}

}  // namespace ixo
