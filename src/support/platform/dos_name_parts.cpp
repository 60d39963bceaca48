// The components of a DOS name and the host paths made of them.
#include "support/platform/dos_name_parts.h"

namespace ixo {

std::vector<std::string_view> components_of(std::string_view dos_name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= dos_name.size()) {
    std::size_t end = dos_name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = dos_name.size();
    if (end > start) parts.push_back(dos_name.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string join_host_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string joined_components(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) path += '\\';
    path += parts[i];
  }
  return path;
}

}  // namespace ixo
