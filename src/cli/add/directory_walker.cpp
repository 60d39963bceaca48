// The directory walker and the collection of files into the FileTable.
#include "cli/add/directory_walker.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "archive/archive_format.h"
#include "support/platform/dos.h"
#include "support/platform/program/host_file_status.h"
#include "support/lexical_path.h"
#include "support/upper_copy.h"
#include "support/work_file_names.h"

namespace ixo {
namespace {

// Whether two host paths are one name in one directory: the same last component in
// directories of the same identity (so not two links to one file).
bool same_directory_entry(const std::string& a, const std::string& b) {
  if (last_component(a) != last_component(b)) return false;
  const auto first_dir = file_identity(parent_of(a));
  return first_dir && first_dir == file_identity(parent_of(b));
}

// The DOS name under which a directory of the host is shown in its parent.
std::string dos_directory_name(Dos& dos, const std::string& parent, const std::string& host_name) {
  for (const SearchResult& found : find_files(dos, parent + host_name, ATTR_ALL_ENTRIES)) {
    if ((found.attributes & ATTR_DIRECTORY) && found.name != "." && found.name != "..") return found.name;
  }
  return upper_copy(host_name);
}

// Where a file specification's directory part is searched and how its files are recorded:
// lexically normalised, leading "/" and ".." removed, each name in its DOS form.
std::string recorded_dir_path(Dos& dos, const std::string& dir_part) {
  std::string slashed = dir_part;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::string real_prefix;
  std::string recorded = ".\\";
  for (const std::string& component : lexical_components(slashed)) {
    if (component == "/") {
      real_prefix = "/";
    } else if (component == "..") {
      real_prefix += "../";
    } else {
      recorded += dos_directory_name(dos, real_prefix, component) + "\\";
      real_prefix += component + "/";
    }
  }
  return recorded;
}

}  // namespace

std::size_t collect_files(Dos& dos, const CollectSettings& settings, std::string_view file_spec, FileTable& table) {
  const std::string spec(file_spec);
  const std::size_t split = spec.find_last_of("\\/");
  std::string search_dir = ".\\";
  std::string dir_path = ".\\";
  std::string pattern = spec;
  if (split != std::string::npos) {
    search_dir = spec.substr(0, split + 1);
    pattern = spec.substr(split + 1);
    dir_path = recorded_dir_path(dos, search_dir);
  }
  const std::string archive_word = upper_copy(settings.archive_name);
  // The archive and the work files of the start directory, by identity.
  const std::string archive_path = dos.host_path(settings.archive_name);
  const std::optional<FileIdentity> archive = file_identity(archive_path);
  std::vector<FileIdentity> work_files;
  for (const char* work : WORK_FILE_NAMES) {
    if (auto identity = file_identity(work)) work_files.push_back(*identity);
  }
  Console& console = dos.console();
  std::size_t skipped_files = 0;
  // Where the search starts, as the user named it: its files are opened again from there.
  SourceDirectory start;
  start.host_name = dos.host_path(search_dir);
  if (start.host_name.empty()) start.host_name = ".";
  DirectoryHandle::open(start.host_name).identity(start.identity);
  table.directories.push_back(std::move(start));
  const std::size_t skipped_directories = walk_directory(
      dos, search_dir, dir_path, pattern, settings.recurse, table.directories,
      static_cast<int32_t>(table.directories.size() - 1),
      [&](const std::string& found_dir, const std::string& found_path, int32_t directory, const SearchResult& found) {
        if (upper_copy(found.name) == archive_word) return;
        // The search stat the file already (a link's target): its identity is taken from there.
        const FileIdentity identity{found.identity.device, found.identity.inode};
        if (std::find(work_files.begin(), work_files.end(), identity) != work_files.end()) return;
        if (identity == archive) {
          // The archive's own name passes silently; another name of it (a hard or
          // symbolic link) is shown, though leaving the archive out loses nothing.
          if (!same_directory_entry(dos.host_path(found_dir + found.name), archive_path)) {
            show_skipped(console, found_path.substr(2) + found.name, "the archive itself");
          }
          return;
        }
        if (found.size > MAX_ENTRY_SIZE) {
          show_skipped(console, found_path.substr(2) + found.name, "too large for the archive");
          ++skipped_files;
          return;
        }
        console.write_name(found.name);
        console.write("\r");
        console.flush();
        FileTableEntry entry;
        entry.attributes = found.attributes;
        entry.timestamp = found.timestamp;
        entry.modified_ns = found.modified_ns;
        entry.size = static_cast<int32_t>(found.size);
        entry.name = found.name.find('.') == std::string::npos ? found.name + "." : found.name;
        entry.dir_path = found_path;
        entry.source_dir = found_dir;
        entry.source = {directory, found.host_name, found.link};
        table.entries.push_back(std::move(entry));
      });
  return skipped_files + skipped_directories;
}

}  // namespace ixo
