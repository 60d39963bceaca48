// Directory search on a Windows host: FindFirstFileExW over one directory, listed as DOS
// entries, sorted, with the program's own aliases (the system's 8.3 names are never used:
// they differ between file systems, and may be switched off). Reparse points (junctions,
// symbolic links, mount points) are never listed, so no search is led elsewhere by one.
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <string>

#include "support/platform/dir_search.h"
#include "support/platform/dos.h"
#include "support/platform/dos_names.h"
#include "support/platform/win32_support.h"
#include "support/upper_copy.h"

namespace ixo {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper_ascii(a[i]) != upper_ascii(b[i])) return false;
  }
  return true;
}

bool has_wildcards(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

// One listable entry of the directory being searched, as the search found it.
struct HostEntry {
  std::string host_name;  // name in the host directory (UTF-8)
  std::string dos_name;   // DOS name shown for it
  bool directory = false;
  DWORD attributes = 0;   // the system's attribute bits
  int64_t size = 0;
  FILETIME modified{};
};

// The DOS attribute bits that Windows keeps as they are: read-only, hidden, system, archive.
constexpr DWORD DOS_FILE_BITS = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_ARCHIVE;

uint32_t pack_dos_time(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<uint32_t>(year - 1980) << 25 | static_cast<uint32_t>(month) << 21 |
         static_cast<uint32_t>(day) << 16 | static_cast<uint32_t>(hour) << 11 | static_cast<uint32_t>(minute) << 5 |
         static_cast<uint32_t>(second / 2);
}

// Ends a search when it goes out of scope.
struct SearchCloser {
  HANDLE search;
  ~SearchCloser() {
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
  }
};

SearchResult make_result(const HostEntry& entry, const std::string& host_dir) {
  SearchResult result;
  result.name = entry.dos_name;
  result.host_name = entry.host_name;
  const int64_t modified_ns = unix_ns_from_file_time(entry.modified);
  result.modified_ns = modified_ns;
  const int64_t seconds = modified_ns >= 0 ? modified_ns / 1000000000 : -((-modified_ns + 999999999) / 1000000000);
  result.timestamp = dos_time_from_host(seconds);
  if (entry.directory) {
    result.attributes = ATTR_DIRECTORY | static_cast<uint8_t>(entry.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  } else {
    result.attributes = static_cast<uint8_t>(entry.attributes & DOS_FILE_BITS);
    result.size = entry.size;
  }
  // The identity comes from a handle of the entry: the search data carry no file index.
  const std::wstring path = wide_path(host_dir) + L"\\" + wide_from_utf8(entry.host_name);
  const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    identity_of(handle, result.identity);
    CloseHandle(handle);
  }
  return result;
}

}  // namespace

uint32_t dos_time_from_host(int64_t seconds) {
  const uint32_t earliest = pack_dos_time(1980, 1, 1, 0, 0, 0);
  const uint32_t latest = pack_dos_time(2107, 12, 31, 23, 59, 58);
  const auto host_time = static_cast<__time64_t>(seconds);
  struct tm local;
  if (_localtime64_s(&local, &host_time) != 0) return seconds < 0 ? earliest : latest;
  const int year = local.tm_year + 1900;
  if (year < 1980) return earliest;
  if (year > 2107) return latest;
  return pack_dos_time(year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                       std::min(local.tm_sec, 59));
}

std::vector<SearchResult> find_files(Dos& dos, std::string_view pattern, uint8_t attribute_mask, bool* unreadable) {
  if (unreadable != nullptr) *unreadable = false;
  // A drive's root ("C:\\") is a real place; a drive-relative name ("C:*.*") is not.
  const bool drive_root = pattern.size() >= 3 && pattern[1] == ':' && (pattern[2] == '\\' || pattern[2] == '/');
  if (pattern.size() >= 2 && pattern[1] == ':' && !drive_root) return {};
  const std::size_t split = pattern.find_last_of("\\/");
  const std::string_view dir_part = split == std::string_view::npos ? std::string_view() : pattern.substr(0, split + 1);
  const std::string_view wildcard = split == std::string_view::npos ? pattern : pattern.substr(split + 1);

  int error = 0;
  std::string host_dir = dos.host_path(dir_part, &error);
  if (error != 0) return {};
  if (host_dir.empty()) host_dir.push_back('.');  // the current directory

  const std::wstring wide_dir = wide_path(host_dir);
  if (wide_dir.empty()) return {};
  // A directory that is itself a reparse point is not searched (it may only be named by
  // the user, as the start of a search, and then it is a directory the user chose).
  WIN32_FIND_DATAW found;
  const SearchCloser search{FindFirstFileExW((wide_dir + L"\\*").c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH)};
  if (search.search == INVALID_HANDLE_VALUE) {
    const DWORD failure = GetLastError();
    if (unreadable != nullptr && failure != ERROR_FILE_NOT_FOUND && failure != ERROR_PATH_NOT_FOUND &&
        failure != ERROR_DIRECTORY) {
      *unreadable = true;
    }
    return {};
  }

  std::vector<HostEntry> entries;
  std::vector<HostEntry> dots;
  do {
    HostEntry entry;
    entry.host_name = utf8_from_wide(found.cFileName);
    entry.directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.attributes = found.dwFileAttributes;
    entry.size = static_cast<int64_t>(uint64_t{found.nFileSizeHigh} << 32 | found.nFileSizeLow);
    entry.modified = found.ftLastWriteTime;
    if (entry.host_name == "." || entry.host_name == "..") {
      entry.dos_name = entry.host_name;
      dots.push_back(std::move(entry));
      continue;
    }
    // Junctions and links, devices, and names that are no UTF-16 of characters are never listed.
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) continue;
    if (entry.host_name.empty()) continue;
    entries.push_back(std::move(entry));
  } while (FindNextFileW(search.search, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES && unreadable != nullptr) *unreadable = true;

  std::sort(entries.begin(), entries.end(),
            [](const HostEntry& a, const HostEntry& b) { return a.host_name < b.host_name; });
  DosNameAssigner names;
  for (HostEntry& entry : entries) entry.dos_name = names.assign(entry.host_name);

  const bool want_directories = (attribute_mask & ATTR_DIRECTORY) != 0;
  const bool exact_allowed = !has_wildcards(wildcard);
  const bool wildcard_may_be_host_bytes = !dos_name_from_host(wildcard).has_value();
  auto matches = [&](std::string_view dos_name, std::string_view host_name) {
    if (dos_wildcard_match(wildcard, dos_name)) return true;
    if (!exact_allowed) return false;
    if (wildcard_may_be_host_bytes && equal_ignoring_case(wildcard, host_name)) return true;
    const std::optional<std::string> host_as_dos = dos_name_from_host(host_name);
    return host_as_dos && equal_ignoring_case(wildcard, *host_as_dos);
  };
  // As on DOS, hidden and system entries are found only by a search that asks for them.
  auto wanted = [&](const HostEntry& entry) {
    if (entry.directory && !want_directories) return false;
    if ((entry.attributes & FILE_ATTRIBUTE_HIDDEN) != 0 && (attribute_mask & ATTR_HIDDEN) == 0) return false;
    if ((entry.attributes & FILE_ATTRIBUTE_SYSTEM) != 0 && (attribute_mask & ATTR_SYSTEM) == 0) return false;
    return true;
  };

  std::vector<SearchResult> results;
  for (const HostEntry& entry : entries) {
    if (!wanted(entry) || !matches(entry.dos_name, entry.host_name)) continue;
    results.push_back(make_result(entry, host_dir));
  }
  std::sort(results.begin(), results.end(),
            [](const SearchResult& a, const SearchResult& b) { return a.name < b.name; });
  dos.remember_names(host_dir, results);

  if (want_directories) {
    std::vector<SearchResult> shown_dots;
    for (const char* name : {".", ".."}) {
      const auto dot = std::find_if(dots.begin(), dots.end(), [name](const HostEntry& e) { return e.host_name == name; });
      if (dot != dots.end() && matches(name, name)) shown_dots.push_back(make_result(*dot, host_dir));
    }
    results.insert(results.begin(), shown_dots.begin(), shown_dots.end());
  }
  return results;
}

}  // namespace ixo
