// Creation of the directories of an archive entry's path below the current directory.
#include "support/path_creation.h"

#include <cerrno>
#include <string>

#include "support/platform/directory_handle.h"
#include "support/platform/dos.h"
#include "support/platform/io_errors.h"

namespace ixo {

void create_path(Dos& dos, std::string_view entry_path) {
  if (entry_path.size() >= 2 && entry_path[1] == ':') {
    // Drives do not exist on the host; on DOS selecting one is a checked call.
    dos.io().fail(Check::checked, ERR_INVALID_DRIVE, "chdir " + std::string(entry_path.substr(0, 2)));
    return;
  }
  // Each directory is reached from the one before it, none through a link, so a
  // directory swapped for a link on the way is never entered. The run keeps the chain it
  // reached, so that the next entry of the same directories reopens none of them.
  std::size_t failed = 0;
  const int error = dos.make_directories(entry_path, failed);
  if (error == ERR_NONE) return;
  // The failure names the path up to the directory that could not be made or entered.
  std::string prefix;
  std::size_t start = 0;
  for (std::size_t made = 0; made < failed && start < entry_path.size();) {
    std::size_t end = entry_path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = entry_path.size();
    const std::string_view component = entry_path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    if (!prefix.empty()) prefix += '\\';
    prefix += component;
    ++made;
  }
  dos.io().record(error, "mkdir " + prefix);
}

}  // namespace ixo
