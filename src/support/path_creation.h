// Creation of the directories of an archive entry's path below the current directory.
#pragma once

#include <string_view>

namespace ixo {

class Dos;

// Creates every missing directory of `entry_path` (relative, components separated by "\"
// or "/", final separator optional: SUB, SUB\ and SUB\DEEP\ are all accepted) below the
// current directory (Dos::base_directory), which stays unchanged. Each directory is
// reached from the descriptor of the one before it and never through a link. Existing
// directories are found case-insensitively and left alone. A directory that cannot be
// made (a file or a link of that name, no access, a full disk) leaves its error pending in
// dos.io() and nothing deeper is attempted; the caller's next checked operation reports
// it. A path naming a drive stops the program with error 15. The caller vets the path:
// "." and ".." components are taken as the host takes them.
void create_path(Dos& dos, std::string_view entry_path);

}  // namespace ixo
