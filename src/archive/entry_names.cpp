// The names of an archive being built, given by the program's naming rule.
#include "archive/entry_names.h"

#include <algorithm>

#include "archive/archive_format.h"
#include "archive/extract_safety.h"
#include "archive/library_internal.h"
#include "ixo/archive.h"
#include "support/platform/dos_names.h"

namespace ixo {
namespace {

// Chooses the DOS path and name of each entry being added, in two steps. The plan methods are
// const: they check a host path against the directories recorded so far and return a Plan, or fail
// without changing anything. commit then records the plan's directories and names in directories_,
// which later plans consult. A plan should be committed before another is made for the same
// directory, since both could otherwise be offered the same name. Host names are compared in ASCII
// lower case.
std::string folded(std::string_view host_name) {
  std::string lower(host_name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool is_plain_component(std::string_view component) {
  // Emptiness, "." and ".." are tested without the trailing dots, the colon on the whole
  // component.
  const std::string_view bare = without_trailing_dots(component);
  return !bare.empty() && bare != "." && bare != ".." && component.find(':') == std::string_view::npos;
}

}  // namespace

// Builds the path one component at a time, each DOS name followed by a backslash. The path so far
// is also the key of the parent in directories_, with the empty string for the root.
std::string EntryNames::plan_directory(std::string_view host_dir, const std::string& given, Plan& plan) const {
  std::string path;
  // Directories planned by this very add, which a later component may be in.
  std::map<std::string, std::pair<std::string, std::string>> planned;  // (path, folded) -> dos
  std::size_t start = 0;
  while (start < host_dir.size()) {
    // Both slashes separate. "a/" gives just "a", but "a//b" and "/a" give an empty component,
    // which is refused below.
    std::size_t end = host_dir.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = host_dir.size();
    const std::string_view component = host_dir.substr(start, end - start);
    start = end + 1;
    if (!is_plain_component(component)) {
      fail(ErrorCode::invalid_argument, "directory that cannot be stored: " + std::string(host_dir) + " in " + given);
    }
    const std::string key = folded(component);
    std::string dos_name;
    const auto known = directories_.find(path);
    if (known != directories_.end()) {
      if (const auto sub = known->second.subdirectories.find(key); sub != known->second.subdirectories.end()) {
        // Reuses the name recorded earlier, so "Docs" and "docs" lead to one stored directory.
        dos_name = sub->second;
      } else if (known->second.files.count(key) != 0) {
        fail(ErrorCode::invalid_argument, "a file has the name of directory " + std::string(component) + " in " + given);
      } else {
        // peek only shows the name that would be given; it is not taken until commit.
        dos_name = known->second.names.peek(component);
      }
    } else {
      // Nothing is recorded under this parent, so a fresh assigner gives the name its first use
      // will get.
      dos_name = DosNameAssigner().assign(component);
    }
    if (known == directories_.end() || known->second.subdirectories.count(key) == 0) {
      // Only directories not yet recorded go in the plan, parents before their children.
      plan.given_.push_back({path, std::string(component), dos_name, true, false});
    }
    path += dos_name + "\\";
  }
  if (path.size() > MAX_DIR_PATH) fail(ErrorCode::invalid_argument, "directory longer than 79 characters: " + path + " for " + given);
  // Checked on the finished DOS path, the form that is stored, and not on the host path.
  if (!is_safe_entry_path(path)) {
    fail(ErrorCode::invalid_argument, "directory that could leave the extraction directory: " + path + " for " + given);
  }
  return path;
}

EntryNames::Plan EntryNames::plan_file(std::string_view host_dir, std::string_view host_name,
                                       const std::string* searched_name) const {
  const std::string given = std::string(host_dir) + std::string(host_name);
  Plan plan;
  plan.path = plan_directory(host_dir, given, plan);
  plan_name(plan, given, host_name, searched_name);
  return plan;
}

// Takes `stored_path` as it stands, without splitting or checking it and without planning its
// directories. It has to be in the form plan_directory returns.
EntryNames::Plan EntryNames::plan_walked(const std::string& stored_path, std::string_view host_name,
                                         const std::string& dos_name) const {
  Plan plan;
  plan.path = stored_path;
  plan_name(plan, stored_path + std::string(host_name), host_name, &dos_name);
  return plan;
}

void EntryNames::plan_name(Plan& plan, const std::string& given, std::string_view host_name,
                           const std::string* searched_name) const {
  if (!is_plain_component(host_name)) fail(ErrorCode::invalid_argument, "name that cannot be stored: " + given);
  const std::string key = folded(host_name);
  const auto known = directories_.find(plan.path);
  std::string dos_name;
  if (known != directories_.end()) {
    const Directory& directory = known->second;
    // Files and directories share one set of names, so a file clashes with either.
    if (directory.files.count(key) != 0 || directory.subdirectories.count(key) != 0) {
      fail(ErrorCode::invalid_argument, "name given twice in its directory: " + given);
    }
    // A searched name is used unaltered, so a clash is an error; without one, peek picks the name.
    if (searched_name != nullptr && directory.names.is_taken(*searched_name)) {
      fail(ErrorCode::invalid_argument, "DOS name " + *searched_name + " of " + given + " given twice in " + plan.path);
    }
    dos_name = searched_name != nullptr ? *searched_name : directory.names.peek(host_name);
  } else {
    dos_name = searched_name != nullptr ? *searched_name : DosNameAssigner().assign(host_name);
  }
  // Records the name before a dot is added below, the form commit hands to claim.
  plan.given_.push_back({plan.path, std::string(host_name), dos_name, false, searched_name != nullptr});
  // A name without an extension is stored with a final dot: "README" becomes "README.". The length
  // check that follows counts that dot.
  plan.name = dos_name.find('.') == std::string::npos ? dos_name + "." : dos_name;
  if (plan.name.size() > NAME_SIZE) fail(ErrorCode::invalid_argument, "name longer than 12 characters: " + plan.name + " for " + given);
  if (!is_safe_entry_name(plan.name) || plan.name.find('\0') != std::string::npos) {
    fail(ErrorCode::invalid_argument, "name that cannot be extracted: " + plan.name + " for " + given);
  }
}

EntryNames::Plan EntryNames::plan(std::string_view host_dir, std::string_view host_name) const {
  return plan_file(host_dir, host_name, nullptr);
}

EntryNames::Plan EntryNames::plan_searched(std::string_view host_dir, std::string_view host_name,
                                           const std::string& dos_name) const {
  return plan_file(host_dir, host_name, &dos_name);
}

void EntryNames::commit(const Plan& plan) {
  for (const Plan::Given& given : plan.given_) {
    // Creates the directory's record on first use, which is how a new path enters directories_.
    Directory& directory = directories_[given.directory];
    // assign() gives what the plan peeked, and keeps the alias numbers going.
    if (given.searched) {
      directory.names.claim(given.dos_name);
    } else {
      directory.names.assign(given.host_name);
    }
    if (given.is_directory) {
      directory.subdirectories.emplace(folded(given.host_name), given.dos_name);
    } else {
      directory.files.insert(folded(given.host_name));
    }
  }
}

std::string dos_name_among(std::string_view host_name, const std::vector<std::string>& directory_names) {
  std::vector<std::string> names = directory_names;
  names.emplace_back(host_name);
  // Sorting and removing duplicates make the result independent of the order in which the
  // directory was listed.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  DosNameAssigner assigner;
  for (const std::string& name : names) {
    std::string dos_name = assigner.assign(name);
    // Names sorted after this one cannot affect it, so the loop stops here.
    if (name == host_name) return dos_name;
  }
  return {};
}

}  // namespace ixo
