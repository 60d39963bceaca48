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
  // directory swapped for a link on the way is never entered.
  DirectoryHandle dir = dos.base_directory();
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
    const std::string name = dos.host_name_in(dir, component);
    DirectoryHandle child = dir.open_child(name);
    if (!child.is_open()) {
      // A file or a link of that name makes this fail with 5, as any existing name does.
      const int err = dir.is_open() ? dir.make_child(name) : errno;
      if (err != 0) {
        dos.io().record(err == ENOENT ? ERR_PATH_NOT_FOUND : dos_error_from_errno(err, IoKind::other), "mkdir " + prefix);
        return;
      }
      child = dir.open_child(name);
      if (!child.is_open()) {
        dos.io().record(ERR_ACCESS_DENIED, "mkdir " + prefix);
        return;
      }
    }
    dir = std::move(child);
  }
}

}  // namespace ixo
