// Entry paths and names that would lead Extract outside its directory, or onto its own work files, are refused here.
#include "archive/extract_safety.h"

#include <strings.h>

#include "archive/work_files.h"
#include "support/platform/dos_names.h"
#include "support/platform/host_name_rules.h"

namespace ixo {
namespace {

bool is_dots_only(std::string_view text) { return text.find_first_not_of('.') == std::string_view::npos; }

bool is_control_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127;
}

// A work file's name, ignoring case and trailing dots (which the host name drops).
bool names_a_work_file(std::string_view text) {
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  for (const char* work : WORK_FILE_NAMES) {
    const std::string_view name(work);
    if (text.size() == name.size() && strncasecmp(text.data(), name.data(), name.size()) == 0) return true;
  }
  return false;
}

bool is_unsafe_component(std::string_view component) {
  for (const char c : component) {
    if (c == ':' || is_control_byte(c)) return true;
  }
  // The host name drops trailing dots ("README." is README); what remains must be a name
  // the host creates as it is.
  return is_dots_only(component) || names_a_work_file(component) ||
         host_refuses_name(without_trailing_dots(component));
}

}  // namespace

bool is_safe_entry_path(std::string_view path) {
  if (path.empty()) return true;
  // A final separator ends the path; any other separator must have a component before it.
  if (path.back() == '\\' || path.back() == '/') path.remove_suffix(1);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    if (is_unsafe_component(path.substr(start, end - start))) return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

bool is_safe_entry_name(std::string_view name) {
  if (name.find_first_of("\\/") != std::string_view::npos) return false;
  return !is_unsafe_component(name);
}

bool is_safe_stored_path(const StoredPath& path) { return !path.too_long && is_safe_entry_path(path.path); }

bool is_extractable(const StoredPath& path, std::string_view name) {
  return is_safe_stored_path(path) && is_safe_entry_name(name);
}

}  // namespace ixo
