// The DOS services of a run on a POSIX host: name lookup, delete, attributes, work files, memory.
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/platform/dos.h"
#include "support/platform/dir_search.h"
#include "support/platform/dos_name_parts.h"
#include "support/platform/dos_names.h"
#include "support/platform/io_errors.h"
#include "support/upper_copy.h"

namespace ixo {
namespace {

// The key under which a host directory's shown names are kept: its lexically normal form.
std::string directory_key(const std::string& host_dir) {
  std::string key = std::filesystem::path(host_dir).lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key.empty() ? "." : key;
}

bool has_drive(std::string_view dos_name) { return dos_name.size() >= 2 && dos_name[1] == ':'; }

bool starts_at_root(std::string_view dos_name) {
  return !dos_name.empty() && (dos_name[0] == '\\' || dos_name[0] == '/');
}

}  // namespace

bool Dos::starts_at_base(std::string_view dos_name) { return !has_drive(dos_name) && !starts_at_root(dos_name); }

void Dos::remember_names(const std::string& host_dir, const std::vector<SearchResult>& results) {
  const std::string key = directory_key(host_dir);
  // In key order, each name goes right after the one before: no search down the map.
  auto at = shown_names_.lower_bound({key, std::string()});
  for (const SearchResult& result : results) {
    at = std::next(shown_names_.insert_or_assign(at, {key, result.name}, result.host_name));
  }
}

std::string Dos::host_name_in(const DirectoryHandle& dir, std::string_view component, LeafStatus* status) const {
  bool missing = false;
  return leaf_name_in(dir, component, missing, status);
}

std::string Dos::leaf_name_in(const DirectoryHandle& dir, std::string_view component, bool& missing,
                              LeafStatus* status) const {
  missing = false;
  if (status != nullptr) *status = {};
  // A trailing dot means "no extension", as on DOS.
  const std::string dos_name(without_trailing_dots(component));
  if (dos_name == "." || dos_name == "..") return dos_name;
  const std::string name = host_name_from_dos(dos_name);
  // Below a directory that could not be reached, names are kept as given.
  if (!dir.is_open()) return name;
  if (!shown_names_.empty()) {
    // Only where a search showed names: the key is not made for every lookup of a run without one.
    const auto shown = shown_names_.find({directory_key(dir.path().empty() ? "." : dir.path()), upper_copy(dos_name)});
    if (shown != shown_names_.end()) return shown->second;
  }
  struct stat info;
  if (dir.status_of(name, Links::refuse, info)) {
    if (status != nullptr) *status = {true, true, info};
    return name;
  }
  bool absent = errno == ENOENT;
  std::string found = names_.find_ignoring_case(dir, name);
  if (!found.empty()) return found;
  // Bytes that are no UTF-8 of code page 437 characters may be a host name that code page
  // 437 cannot hold, kept as it is (dos_path_from_host): an existing file of that name.
  if (name != dos_name && !dos_name_from_host(dos_name)) {
    if (dir.status_of(dos_name, Links::refuse, info)) return dos_name;
    absent = absent && errno == ENOENT;
    found = names_.find_ignoring_case(dir, dos_name);
    if (!found.empty()) return found;
  }
  missing = absent;
  if (status != nullptr && missing) *status = {true, false, {}};
  return name;
}

std::string Dos::existing_host_path(std::string_view dos_name, bool create_follows) const {
  missing_leaf_ = {};
  const std::string checked = std::exchange(checked_directories_, {});
  const std::vector<std::string_view> parts = components_of(dos_name);
  if (has_drive(dos_name) || starts_at_root(dos_name) || parts.size() < 2 || kept_.size() < parts.size() - 1) {
    return host_path(dos_name);
  }
  std::size_t matched = 0;
  while (matched + 1 < parts.size() && kept_[matched].component == parts[matched]) ++matched;
  if (matched + 1 != parts.size()) return host_path(dos_name);
  // As host_path finds it through the kept chain; nothing there is no path to look at.
  const DirectoryHandle& kept = kept_[matched - 1].handle;
  bool missing = false;
  std::string leaf = leaf_name_in(kept, parts.back(), missing);
  if (!missing) return join_host_path(kept.path(), leaf);
  const bool directories_checked =
      create_follows && !checked.empty() && checked == joined_components(parts, parts.size() - 1);
  missing_leaf_ = {std::string(dos_name), std::move(leaf), directories_checked};
  return {};
}

bool Dos::make_new_file(std::string_view dos_name) const {
  discard_made_file();
  const std::vector<std::string_view> parts = components_of(dos_name);
  if (!starts_at_base(dos_name) || parts.size() < 2 || kept_.size() < parts.size() - 1) return false;
  if (checked_directories_.empty() || checked_directories_ != joined_components(parts, parts.size() - 1)) return false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (kept_[i].component != parts[i]) return false;
  }
  const std::size_t kept = parts.size() - 2;
  const DirectoryHandle& dir = kept_[kept].handle;
  const std::string dos_leaf(without_trailing_dots(parts.back()));
  if (!dir.is_open() || dos_leaf.empty() || dos_leaf == "." || dos_leaf == "..") return false;
  const std::string name = host_name_from_dos(dos_leaf);
  // A name a search showed, or bytes that may stand for a host name kept as it is, are
  // looked up as before.
  if (!shown_names_.empty() &&
      shown_names_.contains({directory_key(dir.path().empty() ? "." : dir.path()), upper_copy(dos_leaf)})) {
    return false;
  }
  if (name != dos_leaf && !dos_name_from_host(dos_leaf)) return false;
  if (!names_.find_ignoring_case(dir, name).empty()) return false;
  // Whatever someone else put at the name meanwhile makes this fail: it is looked at then.
  const int fd = dir.create_exclusive(name);
  if (fd < 0) return false;
  made_file_ = {std::string(dos_name), name, kept, fd};
  return true;
}

int Dos::take_made_file(std::string_view dos_name) const {
  if (made_file_.fd < 0) return -1;
  if (made_file_.dos_name != dos_name) {
    discard_made_file();
    return -1;
  }
  // As reach_kept does for a create: what was looked up or checked before is used up.
  missing_leaf_ = {};
  checked_directories_.clear();
  return std::exchange(made_file_, {}).fd;
}

void Dos::discard_made_file() const {
  if (made_file_.fd < 0) return;
  const MadeFile made = std::exchange(made_file_, {});
  ::close(made.fd);
  if (made.kept < kept_.size()) kept_[made.kept].handle.remove_file(made.host_name);
}

std::string Dos::host_path(std::string_view dos_name, int* error) const {
  if (error != nullptr) *error = ERR_NONE;
  if (has_drive(dos_name)) {
    if (error != nullptr) *error = ERR_INVALID_DRIVE;
    return {};
  }
  const std::vector<std::string_view> parts = components_of(dos_name);
  if (!starts_at_root(dos_name)) {
    if (std::optional<std::string> kept = kept_host_path(parts)) return *std::move(kept);
  }
  DirectoryHandle dir = starts_at_root(dos_name) ? DirectoryHandle::root(&names_) : base_directory();
  std::string path = dir.path();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string name = host_name_in(dir, parts[i]);
    path = join_host_path(path, name);
    if (i + 1 < parts.size()) dir = dir.is_open() ? dir.open_child(name, Links::follow) : DirectoryHandle();
  }
  return path;
}

DirectoryHandle Dos::reach(std::string_view dos_name, Links links, std::string& leaf, int& error,
                           LeafStatus* status) const {
  leaf.clear();
  error = ERR_NONE;
  if (!keeps_missing_leaf(dos_name)) missing_leaf_ = {};
  checked_directories_.clear();
  if (has_drive(dos_name)) {
    error = ERR_INVALID_DRIVE;
    return {};
  }
  DirectoryHandle dir = starts_at_root(dos_name) ? DirectoryHandle::root(&names_) : base_directory();
  if (!dir.is_open()) {
    error = dos_error_from_errno(errno, IoKind::other);
    return {};
  }
  const std::vector<std::string_view> parts = components_of(dos_name);
  if (parts.empty()) return dir;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    DirectoryHandle child = dir.open_child(host_name_in(dir, parts[i]), links);
    if (!child.is_open()) {
      error = errno == ENOENT ? ERR_PATH_NOT_FOUND : dos_error_from_errno(errno, IoKind::other);
      return {};
    }
    dir = std::move(child);
  }
  leaf = host_name_in(dir, parts.back(), status);
  return dir;
}

void Dos::set_work_files(std::span<const char* const> names) { work_files_.assign(names.begin(), names.end()); }

bool Dos::is_work_file(std::string_view name) const {
  for (const std::string& work : work_files_) {
    if (name.size() == work.size() && strncasecmp(name.data(), work.data(), name.size()) == 0) return true;
  }
  return false;
}

void Dos::close_parked_file() const {
  if (parked_.fd >= 0) ::close(std::exchange(parked_, {}).fd);
}

void Dos::delete_file(std::string_view name) {
  close_parked_file();
  std::string leaf;
  int error = ERR_NONE;
  const DirectoryHandle dir = reach(name, Links::refuse, leaf, error);
  if (error == ERR_NONE && !leaf.empty()) dir.remove_file(leaf);
}

void Dos::set_file_attributes(std::string_view name, uint8_t attributes) {
  const std::string path = host_path(name);
  struct stat info;
  if (path.empty() || stat(path.c_str(), &info) != 0) return;
  const mode_t mode = info.st_mode & 07777;
  const mode_t changed = mode_with_attributes(mode, attributes);
  if (changed != mode) chmod(path.c_str(), changed);
}

int64_t Dos::free_memory() const {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    std::ifstream statm("/proc/self/statm");
    int64_t pages = 0;
    statm >> pages;
    const int64_t used = pages * sysconf(_SC_PAGESIZE);
    return std::max<int64_t>(0, static_cast<int64_t>(limit.rlim_cur) - used);
  }
  // The host's available memory. sysinfo is cheap enough to ask before every file; only
  // when its free RAM is low is the kernel's own estimate read, which counts the page
  // cache it can reclaim as well.
  struct sysinfo info;
  if (sysinfo(&info) == 0) {
    const int64_t free_ram = static_cast<int64_t>(info.freeram + info.bufferram) * static_cast<int64_t>(info.mem_unit);
    if (free_ram >= (int64_t{64} << 20)) return free_ram;
  }
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  int64_t value = 0;
  std::string unit;
  while (meminfo >> key >> value >> unit) {
    if (key == "MemAvailable:") return value * 1024;
  }
  return INT64_MAX;
}

}  // namespace ixo
