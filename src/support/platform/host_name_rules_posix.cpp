// A POSIX host creates every name that holds no '/' and no byte 0.
#include "support/platform/host_name_rules.h"

namespace ixo {

bool host_refuses_name(std::string_view) { return false; }

bool is_host_separator(char c) { return c == '/'; }

}  // namespace ixo
