// The DOS services of a run on a Windows host: name lookup, delete, attributes, work files, memory.
#include <io.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/platform/dos.h"
#include "support/platform/dir_search.h"
#include "support/platform/dos_name_parts.h"
#include "support/platform/dos_names.h"
#include "support/platform/win32_support.h"

#include <psapi.h>

#include "support/upper_copy.h"

namespace ixo {
namespace {

// The key under which a host directory's shown names are kept: its lexically normal form,
// made here and not by std::filesystem, whose paths go through the ANSI code page.
std::string directory_key(const std::string& host_dir) {
  const bool rooted = !host_dir.empty() && (host_dir[0] == '/' || host_dir[0] == '\\');
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= host_dir.size()) {
    std::size_t end = host_dir.find_first_of("/\\", start);
    if (end == std::string::npos) end = host_dir.size();
    const std::string part = host_dir.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string key = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) key += (i == 0 ? "" : "/") + parts[i];
  return key.empty() ? "." : key;
}

// On Windows a drive is real: "C:\..." (either separator) names that drive's root. A
// drive without a separator ("C:NAME") would be relative to a directory kept per drive,
// which the program never uses: it is an invalid drive, as drives are elsewhere.
bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool names_drive_root(std::string_view dos_name) {
  return dos_name.size() >= 3 && is_drive_letter(dos_name[0]) && dos_name[1] == ':' &&
         (dos_name[2] == '\\' || dos_name[2] == '/');
}

bool has_drive(std::string_view dos_name) {
  return dos_name.size() >= 2 && dos_name[1] == ':' && !names_drive_root(dos_name);
}

bool starts_at_root(std::string_view dos_name) {
  return !dos_name.empty() && (dos_name[0] == '\\' || dos_name[0] == '/');
}

// Where a name starts: its drive's root, the current drive's root or the base directory;
// `rest` gets the name after its drive.
DirectoryHandle start_of(std::string_view dos_name, std::string_view& rest, const Dos& dos, DirectoryNames* names) {
  rest = dos_name;
  if (names_drive_root(dos_name)) {
    rest = dos_name.substr(3);
    return DirectoryHandle::open(std::string(dos_name.substr(0, 2)) + "/", names);
  }
  return starts_at_root(dos_name) ? DirectoryHandle::root(names) : dos.base_directory();
}

}  // namespace

bool Dos::starts_at_base(std::string_view dos_name) {
  return !has_drive(dos_name) && !names_drive_root(dos_name) && !starts_at_root(dos_name);
}

void Dos::remember_names(const std::string& host_dir, const std::vector<SearchResult>& results) {
  const std::string key = directory_key(host_dir);
  // In key order, each name goes right after the one before: no search down the map.
  auto at = shown_names_.lower_bound({key, std::string()});
  for (const SearchResult& result : results) {
    at = std::next(shown_names_.insert_or_assign(at, {key, result.name}, result.host_name));
  }
}

std::string Dos::host_name_in(const DirectoryHandle& dir, std::string_view component, LeafStatus* /*status*/) const {
  // A trailing dot means "no extension", as on DOS.
  const std::string dos_name(without_trailing_dots(component));
  if (dos_name == "." || dos_name == "..") return dos_name;
  const std::string name = host_name_from_dos(dos_name);
  // Below a directory that could not be reached, names are kept as given.
  if (!dir.is_open()) return name;
  const auto shown = shown_names_.find({directory_key(dir.path().empty() ? "." : dir.path()), upper_copy(dos_name)});
  if (shown != shown_names_.end()) return shown->second;
  // Windows finds a name in any case: the name the directory holds comes from its listing
  // (its long names only, so that the system's 8.3 names never stand for a file).
  struct stat info;
  std::string found = names_.find_ignoring_case(dir, name);
  if (!found.empty()) return found;
  // Bytes that are no UTF-8 of code page 437 characters may be a host name that code page
  // 437 cannot hold, kept as it is (dos_path_from_host): an existing file of that name.
  if (name != dos_name && !dos_name_from_host(dos_name)) {
    if (dir.status_of(dos_name, Links::refuse, info)) return dos_name;
    found = names_.find_ignoring_case(dir, dos_name);
    if (!found.empty()) return found;
  }
  return name;
}

// Every create looks its name up itself here: nothing is made ahead of it.
bool Dos::make_new_file(std::string_view) const { return false; }

int Dos::take_made_file(std::string_view) const { return -1; }

void Dos::discard_made_file() const {}

std::string Dos::existing_host_path(std::string_view dos_name, bool /*create_follows*/) const {
  // Every name is looked up again by the create that follows, so nothing is kept for it.
  missing_leaf_ = {};
  checked_directories_.clear();
  return host_path(dos_name);
}

std::string Dos::host_path(std::string_view dos_name, int* error) const {
  if (error != nullptr) *error = ERR_NONE;
  if (has_drive(dos_name)) {
    if (error != nullptr) *error = ERR_INVALID_DRIVE;
    return {};
  }
  if (starts_at_base(dos_name)) {
    if (std::optional<std::string> kept = kept_host_path(components_of(dos_name))) return *std::move(kept);
  }
  std::string_view rest;
  DirectoryHandle dir = start_of(dos_name, rest, *this, &names_);
  std::string path = dir.is_open() ? dir.path() : std::string(dos_name.substr(0, dos_name.size() - rest.size()));
  const std::vector<std::string_view> parts = components_of(rest);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string name = host_name_in(dir, parts[i]);
    path = join_host_path(path, name);
    if (i + 1 < parts.size()) dir = dir.is_open() ? dir.open_child(name, Links::follow) : DirectoryHandle();
  }
  return path;
}

DirectoryHandle Dos::reach(std::string_view dos_name, Links links, std::string& leaf, int& error,
                           LeafStatus* /*status*/) const {
  leaf.clear();
  error = ERR_NONE;
  if (has_drive(dos_name)) {
    error = ERR_INVALID_DRIVE;
    return {};
  }
  std::string_view rest;
  DirectoryHandle dir = start_of(dos_name, rest, *this, &names_);
  if (!dir.is_open()) {
    error = errno == ENOENT ? ERR_INVALID_DRIVE : dos_error_from_errno(errno, IoKind::other);
    return {};
  }
  const std::vector<std::string_view> parts = components_of(rest);
  if (parts.empty()) return dir;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    DirectoryHandle child = dir.open_child(host_name_in(dir, parts[i]), links);
    if (!child.is_open()) {
      error = errno == ENOENT ? ERR_PATH_NOT_FOUND : dos_error_from_errno(errno, IoKind::other);
      return {};
    }
    dir = std::move(child);
  }
  leaf = host_name_in(dir, parts.back());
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
  if (parked_.fd >= 0) _close(std::exchange(parked_, {}).fd);
}

void Dos::delete_file(std::string_view name) {
  close_parked_file();
  std::string leaf;
  int error = ERR_NONE;
  const DirectoryHandle dir = reach(name, Links::refuse, leaf, error);
  if (error == ERR_NONE && !leaf.empty()) dir.remove_file(leaf);
}

void Dos::set_file_attributes(std::string_view name, uint8_t attributes) {
  // Read-only, hidden, system and archive are real attributes on Windows: all four are set
  // as given; the system's other bits stay.
  const std::wstring path = wide_from_utf8(host_path(name));
  if (path.empty()) return;
  const DWORD now = GetFileAttributesW(path.c_str());
  if (now == INVALID_FILE_ATTRIBUTES || (now & FILE_ATTRIBUTE_DIRECTORY) != 0) return;
  const DWORD changed = with_dos_attributes(now, attributes);
  if (changed != now) SetFileAttributesW(path.c_str(), changed);
}

int64_t Dos::free_memory() const {
  // Under a job's memory limit per process: the limit minus what the process has committed
  // (as an address-space limit is on POSIX); else the host's available physical memory.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr) &&
      (job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    int64_t used = 0;
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                sizeof counters)) {
      used = static_cast<int64_t>(counters.PrivateUsage);
    }
    return std::max<int64_t>(0, static_cast<int64_t>(job.ProcessMemoryLimit) - used);
  }
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status)) return static_cast<int64_t>(status.ullAvailPhys);
  return INT64_MAX;
}

}  // namespace ixo
