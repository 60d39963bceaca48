// The names of an archive being built: host names (UTF-8) become DOS names by the program's own rule.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/platform/dir_search.h"

namespace ixo {

// Directory by directory, the names given so far. A host name gets the DOS name a
// directory search gives it among the names given before it in its directory (its valid
// 8.3 name upper-cased, else its alias); a directory given again, in any ASCII case, keeps
// the name it got. Names are checked and planned first and recorded only once the entry
// is added, so a refused or failed add changes nothing.
class EntryNames {
 public:
  // An entry's stored directory path ("" or "SUB\DEEP\") and DOS name ("README." when it
  // has no extension), and what commit() records.
  struct Plan {
    std::string path;
    std::string name;

   private:
    friend class EntryNames;
    struct Given {
      std::string directory;   // the stored path of the directory the name is in
      std::string host_name;   // the host name
      std::string dos_name;    // the DOS name it gets
      bool is_directory = false;
      bool searched = false;   // its DOS name came from a search of its own directory
    };
    std::vector<Given> given_;
  };

  // The plan of host directory path `host_dir` (components separated by '/' or '\', a
  // final separator optional) and host file name `host_name`. Throws ArchiveError
  // invalid_argument naming what cannot be stored: an empty, ".", ".." or drive
  // component, a name given before in its directory (ignoring ASCII case) or one a
  // directory has, a path over 79 characters, a name that could not be extracted safely.
  Plan plan(std::string_view host_dir, std::string_view host_name) const;
  // The same for a file whose DOS name `dos_name` a search of its own directory gave.
  Plan plan_searched(std::string_view host_dir, std::string_view host_name, const std::string& dos_name) const;
  // The same for a file a directory walk found under the stored directory path
  // `stored_path` (the walk's own DOS names), with the DOS name `dos_name`.
  Plan plan_walked(const std::string& stored_path, std::string_view host_name, const std::string& dos_name) const;
  // Records the names of an added entry.
  void commit(const Plan& plan);

 private:
  struct Directory {
    DosNameAssigner names;                               // the DOS names given in it
    std::map<std::string, std::string> subdirectories;   // folded host name -> DOS name
    std::set<std::string> files;                         // folded host names of its files
  };
  // The stored path of `host_dir`, with the directories it would newly give.
  // `given` is the whole name as the caller gave it, for messages.
  std::string plan_directory(std::string_view host_dir, const std::string& given, Plan& plan) const;
  Plan plan_file(std::string_view host_dir, std::string_view host_name, const std::string* searched_name) const;
  // Checks the file's names in the directory `plan.path` and completes `plan` with them.
  void plan_name(Plan& plan, const std::string& given, std::string_view host_name, const std::string* searched_name) const;

  std::map<std::string, Directory> directories_;  // by stored path
};

}  // namespace ixo
