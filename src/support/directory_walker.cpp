// The directory walker and the collection of files into the FileTable.
#include "support/directory_walker.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include "support/platform/dos.h"
#include "support/upper_copy.h"
#include "support/work_file_names.h"

namespace ixo {
namespace {

// Turns a file specification into entries of a FileTable. collect_files splits the specification,
// appends a record for the start directory and lets walk_directory call it back for each matching
// file. The callback drops the archive, the work files and files too large for a 32-bit size, and
// appends the others. Directory records and entries are tied together by index into
// table.directories, so a record must exist before anything refers to it. Device and inode
// together identify a file here, whatever path leads to it.
struct FileIdentity {
  dev_t device;  // st_dev of the file
  ino_t inode;   // st_ino of the file
  bool operator==(const FileIdentity&) const = default;
};

// Empty when the path is empty or stat fails, so a file that does not exist has no identity to
// compare. stat follows symbolic links, so a link to a file yields the identity of its target.
std::optional<FileIdentity> identity_of(const std::string& host_path) {
  struct stat info;
  if (host_path.empty() || stat(host_path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

// The DOS name under which a directory of the host is shown in its parent.
std::string dos_directory_name(Dos& dos, const std::string& parent, const std::string& host_name) {
  // The first directory found supplies the name; without one, the upper-cased host name stands in.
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
  // Works on the text alone: "a/../b" becomes "b" without looking at the disk, and any ".." left
  // over stands at the front.
  const std::filesystem::path normal = std::filesystem::path(slashed).lexically_normal();
  // real_prefix is the path searched so far, recorded the path written to the entry. "..\src\lib\"
  // looks up "src" under "../" and "lib" under "../src/", while recorded gains only the two names
  // found.
  std::string real_prefix;
  std::string recorded = ".\\";
  for (const auto& part : normal) {
    const std::string component = part.string();
    // A trailing separator makes the path end in an empty component, which must not add a name.
    if (component.empty() || component == ".") continue;
    if (component == "/") {
      real_prefix = "/";
    } else if (component == "..") {
      real_prefix += "../";
    } else {
      // The look-up needs the prefix of the parent, so the component joins real_prefix only
      // afterwards.
      recorded += dos_directory_name(dos, real_prefix, component) + "\\";
      real_prefix += component + "/";
    }
  }
  return recorded;
}

}  // namespace

// Visits the matching files of a directory before entering its subdirectories. A directory whose
// path is too long is reported and left out with everything beneath it, and the walk goes on with
// its siblings.
void walk_directory(Dos& dos, const std::string& search_dir, const std::string& dir_path,
                    std::string_view file_spec, bool recursive, std::vector<SourceDirectory>& directories,
                    int32_t directory, const WalkVisitor& visitor) {
  if (dir_path.size() - 2 > MAX_DIR_PATH_LENGTH) {
    dos.console().write("Skipping ");
    dos.console().write_name(dir_path.substr(2));
    dos.console().write(": path too long for the archive\r\n");
    dos.console().flush();
    return;
  }
  for (const SearchResult& found : find_files(dos, search_dir + std::string(file_spec), ATTR_ALL_ENTRIES)) {
    if ((found.attributes & (ATTR_DIRECTORY | ATTR_VOLUME_LABEL)) == 0) visitor(search_dir, dir_path, directory, found);
  }
  if (!recursive) return;
  // A second search, because a pattern such as "*.TXT" would miss subdirectories with other names.
  const std::vector<SearchResult> entries = find_files(dos, search_dir + "*.*", ATTR_ALL_ENTRIES);
  std::size_t next = 0;
  while (next < entries.size() && !entries[next].name.empty() && entries[next].name[0] == '.') ++next;
  for (; next < entries.size(); ++next) {
    const SearchResult& found = entries[next];
    if (found.attributes & ATTR_DIRECTORY) {
      directories.push_back({directory, found.host_name, found.identity});
      // Taken before the recursion, which appends records of its own and so moves the end of the
      // vector.
      const auto child = static_cast<int32_t>(directories.size() - 1);
      walk_directory(dos, search_dir + found.name + "\\", dir_path + found.name + "\\", file_spec, recursive,
                     directories, child, visitor);
    }
  }
}

void collect_files(Dos& dos, const CollectSettings& settings, std::string_view file_spec, FileTable& table) {
  const std::string spec(file_spec);
  // Either separator ends the directory part: "SRC\*.C" gives the directory "SRC\" and the pattern
  // "*.C". The separator stays with the directory because the walk appends names to it directly.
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
  std::vector<FileIdentity> excluded;
  // An archive that does not exist yet adds nothing here; the name comparison in the callback
  // still applies to it.
  if (auto archive = identity_of(dos.host_path(settings.archive_name))) excluded.push_back(*archive);
  for (const char* work : WORK_FILE_NAMES) {
    if (auto identity = identity_of(work)) excluded.push_back(*identity);
  }
  Console& console = dos.console();

  // Where the search starts, as the user named it: its files are opened again from there.
  SourceDirectory start;
  start.host_name = dos.host_path(search_dir);
  if (start.host_name.empty()) start.host_name = ".";
  // The identity has to be filled in before the record is moved into the table.
  DirectoryHandle::open(start.host_name).identity(start.identity);
  table.directories.push_back(std::move(start));
  walk_directory(dos, search_dir, dir_path, pattern, settings.recurse, table.directories,
                 static_cast<int32_t>(table.directories.size() - 1),
                 [&](const std::string& found_dir, const std::string& found_path, int32_t directory,
                     const SearchResult& found) {
                   // Compares the name alone, so a file so named is left out in whichever
                   // directory the walk meets it.
                   if (upper_copy(found.name) == archive_word) return;
                   const auto identity = identity_of(dos.host_path(found_dir + found.name));
                   // A file whose identity cannot be determined is kept.
                   if (identity && std::find(excluded.begin(), excluded.end(), *identity) != excluded.end()) return;
                   // Guards the narrowing of the size below: 2147483647 bytes still fit, one more
                   // is skipped.
                   if (found.size > std::numeric_limits<int32_t>::max()) {
                     console.write("Skipping ");
                     console.write_name(found_path.substr(2) + found.name);
                     console.write(": too large for the archive\r\n");
                     console.flush();
                     return;
                   }
                   console.write_name(found.name);
                   // A carriage return without a line feed, so the next output starts over the
                   // same line.
                   console.write("\r");
                   console.flush();
                   FileTableEntry entry;
                   entry.attributes = found.attributes;
                   entry.timestamp = found.timestamp;
                   entry.modified_ns = found.modified_ns;
                   entry.size = static_cast<int32_t>(found.size);
                   // A name without a dot gets one at its end: "README" is stored as "README.",
                   // while "A.TXT" stays as it is.
                   entry.name = found.name.find('.') == std::string::npos ? found.name + "." : found.name;
                   entry.dir_path = found_path;
                   entry.source_dir = found_dir;
                   entry.source = {directory, found.host_name, found.link};
                   table.entries.push_back(std::move(entry));
                 });
}

}  // namespace ixo
