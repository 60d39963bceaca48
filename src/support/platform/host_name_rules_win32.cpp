// The names Windows maps to devices, cuts at their end or will not make.
#include "support/platform/host_name_rules.h"

#include <string>

#include "support/upper_copy.h"

namespace ixo {

bool host_refuses_name(std::string_view name) {
  if (name.empty()) return false;
  if (name.back() == '.' || name.back() == ' ') return true;
  // Characters the system refuses in a name, and the colon that would name a data stream.
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
      return true;
    }
  }
  // The device names count with any extension, and with blanks before it.
  std::string base = upper_copy(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$") {
    return true;
  }
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

bool is_host_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace ixo
