// Creation of the directories of an archive entry's path below the current directory.
#include "support/path_creation.h"

#include <sys/stat.h>

#include <string>

#include "support/platform/dos.h"
#include "support/platform/io_errors.h"

namespace ixo {
namespace {

// True when `host_path` is a real directory. A symbolic link is not one, so extraction
// never writes through a link planted on its path.
bool is_real_directory(const std::string& host_path) {
  struct stat info;
  return lstat(host_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

void create_path(Dos& dos, std::string_view entry_path) {
  if (entry_path.size() >= 2 && entry_path[1] == ':') {
    // Drives do not exist on the host; on DOS selecting one is a checked call.
    dos.io().fail(Check::checked, kErrInvalidDrive, "chdir " + std::string(entry_path.substr(0, 2)));
    return;
  }
  std::string prefix;  // DOS path of the directory reached so far
  std::size_t start = 0;
  while (start < entry_path.size()) {
    std::size_t end = entry_path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = entry_path.size();
    const std::string_view component = entry_path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    if (!prefix.empty()) prefix += '\\';
    prefix += component;
    if (is_real_directory(dos.host_path(prefix))) continue;
    dos.make_dir(prefix, Check::unchecked);
    if (!is_real_directory(dos.host_path(prefix))) {
      if (!dos.io().pending()) dos.io().record(kErrAccessDenied, "mkdir " + prefix);
      return;
    }
  }
}

}  // namespace ixo
