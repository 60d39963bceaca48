// Host paths taken apart lexically, byte for byte: no code page ever sees a name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ixo {

// The components of `path` ('/' separated) in lexically normal form: "." and empty
// components dropped, "name/.." pairs removed, ".." above the root dropped. A path that
// starts with a separator gets "/" as its first component; ".." components that remain
// come next. "a/./b/../c" gives {"a", "c"}, "/../x" {"/", "x"}, "../x/" {"..", "x"}.
std::vector<std::string> lexical_components(std::string_view path);

// The last component of host path `path` (after its last host separator), and the part
// before it ("." when there is none): "dir/a.txt" gives "a.txt" and "dir", "/a" "a" and "/".
std::string last_component(std::string_view path);
std::string parent_of(std::string_view path);

}  // namespace ixo
