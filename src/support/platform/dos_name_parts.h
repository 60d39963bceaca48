// The components of a DOS name and the host paths made of them, alike on every host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ixo {

// The components of a DOS name, either separator, empty ones skipped.
std::vector<std::string_view> components_of(std::string_view dos_name);
// The first `count` of `parts` joined by one backslash: one spelling of a DOS path.
std::string joined_components(const std::vector<std::string_view>& parts, std::size_t count);
// Host path `name` in host directory `dir` ("" is the current directory).
std::string join_host_path(const std::string& dir, const std::string& name);

}  // namespace ixo
