// The directory walk of collection.
#include "support/directory_walk.h"

#include "support/platform/console.h"
#include "support/platform/dos.h"

namespace ixo {
namespace {

// A directory as its Skipping line shows it: its entry path, the start directory as ".\".
std::string shown_directory(const std::string& dir_path) { return dir_path.size() > 2 ? dir_path.substr(2) : dir_path; }

}  // namespace

void show_skipped(Console& console, const std::string& shown, std::string_view reason) {
  console.write("Skipping ");
  console.write_name(shown);
  console.write(": ");
  console.write(reason);
  console.write("\r\n");
  console.flush();
}

std::size_t walk_directory(Dos& dos, const std::string& search_dir, const std::string& dir_path,
                           std::string_view file_spec, bool recursive, std::vector<SourceDirectory>& directories,
                           int32_t directory, const WalkVisitor& visitor,
                           const std::function<void()>& files_visited) {
  // The leading ".\" is not counted but the trailing backslash is: 79 characters after the prefix
  // (size 81) pass, 80 are skipped. dir_path must hold at least those two characters, or the
  // unsigned subtraction wraps.
  if (dir_path.size() - 2 > MAX_DIR_PATH_LENGTH) {
    show_skipped(dos.console(), shown_directory(dir_path), "path too long for the archive");
    return 1;
  }
  // Both searches below report through this one flag. A failure of the first returns before any
  // file is visited; a failure of the second returns after the files were visited, so only the
  // subdirectories are lost.
  bool unreadable = false;
  const std::vector<SearchResult> files =
      find_files(dos, search_dir + std::string(file_spec), ATTR_ALL_ENTRIES, &unreadable);
  if (unreadable) {
    show_skipped(dos.console(), shown_directory(dir_path), "cannot be read");
    return 1;
  }
  for (const SearchResult& found : files) {
    if ((found.attributes & (ATTR_DIRECTORY | ATTR_VOLUME_LABEL)) == 0) visitor(search_dir, dir_path, directory, found);
  }
  // Called even when no file matched, but not for a directory that was skipped above.
  if (files_visited) files_visited();
  if (!recursive) return 0;
  // Every name already listed when the pattern is "*.*": the directory is not searched again.
  const bool listed_all = file_spec == "*.*";
  const std::vector<SearchResult> searched =
      listed_all ? std::vector<SearchResult>() : find_files(dos, search_dir + "*.*", ATTR_ALL_ENTRIES, &unreadable);
  const std::vector<SearchResult>& entries = listed_all ? files : searched;
  if (unreadable) {
    show_skipped(dos.console(), shown_directory(dir_path), "cannot be read");
    return 1;
  }
  std::size_t skipped = 0;
  std::size_t next = 0;
  while (next < entries.size() && !entries[next].name.empty() && entries[next].name[0] == '.') ++next;
  for (; next < entries.size(); ++next) {
    const SearchResult& found = entries[next];
    if (found.attributes & ATTR_DIRECTORY) {
      // The record goes in before the descent because the child's files and subdirectories refer
      // to it by index. It stays even if the child is then skipped.
      directories.push_back({directory, found.host_name, found.identity});
      // An index stays valid while the recursion appends further records; a reference into the
      // vector could dangle when it grows.
      const auto child = static_cast<int32_t>(directories.size() - 1);
      // A skipped child adds 1, however many directories lie beneath it.
      skipped += walk_directory(dos, search_dir + found.name + "\\", dir_path + found.name + "\\", file_spec,
                                recursive, directories, child, visitor, files_visited);
    }
  }
  return skipped;
}

}  // namespace ixo
