// Directory search on a POSIX host: one directory listed as DOS entries, sorted, with aliases
// (the naming rules themselves are in dir_search.cpp).
//
// Algorithm: every search reads the whole host directory, keeps the regular files,
// directories and links to regular files, and gives each a DOS name taking the host names
// in byte order (a valid 8.3 name upper-cased unless that is taken, otherwise the smallest
// free alias NAME~N.EXT). Names are assigned over the whole directory before the pattern is
// applied, so a file has the same DOS name whatever pattern finds it. Only the entries
// shown are stat-ed for their time and size.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/platform/cpu_count.h"
#include "support/platform/dir_search.h"
#include "support/platform/dos.h"
#include "support/platform/dos_names.h"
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

enum class EntryKind { file, directory };

// One listable host entry of the directory being searched.
struct HostEntry {
  std::string host_name;  // name in the host directory
  std::string dos_name;   // DOS name shown for it
  EntryKind kind;         // what the name leads to (a link: its target)
  bool link = false;      // the name is a symbolic link (to a regular file)
};

// Regular files, directories and links to regular files; everything else is never listed.
bool classify(int dir_fd, const dirent& entry, EntryKind& kind, bool& link) {
  struct stat info;
  link = false;
  switch (entry.d_type) {
    case DT_REG: kind = EntryKind::file; return true;
    case DT_DIR: kind = EntryKind::directory; return true;
    case DT_LNK:
      if (fstatat(dir_fd, entry.d_name, &info, 0) != 0 || !S_ISREG(info.st_mode)) return false;
      kind = EntryKind::file;
      link = true;
      return true;
    case DT_UNKNOWN:
      if (fstatat(dir_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
      if (S_ISDIR(info.st_mode)) {
        kind = EntryKind::directory;
        return true;
      }
      link = S_ISLNK(info.st_mode);
      if (link && fstatat(dir_fd, entry.d_name, &info, 0) != 0) return false;
      if (!S_ISREG(info.st_mode)) return false;
      kind = EntryKind::file;
      return true;
    default: return false;
  }
}

// Whether the look-up of `name` that just failed was refused by the directory itself (it
// may be listed but not searched), not by the way to a link's target elsewhere.
bool refused_by_directory(int dir_fd, const char* name) {
  if (errno != EACCES) return false;
  struct stat info;
  return fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == EACCES;
}

// Gives every entry its DOS name; `entries` are in byte order of their host names.
void assign_dos_names(std::vector<HostEntry>& entries) {
  DosNameAssigner names;
  for (HostEntry& entry : entries) entry.dos_name = names.assign(entry.host_name);
}

SearchResult make_result(const std::string& dos_name, const std::string& host_name, EntryKind kind,
                         const struct stat& info) {
  SearchResult result;
  result.name = dos_name;
  result.host_name = host_name;
  result.identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  result.timestamp = dos_time_from_host(static_cast<int64_t>(info.st_mtime));
  result.modified_ns = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
  if (kind == EntryKind::directory) {
    result.attributes = ATTR_DIRECTORY;
  } else {
    result.attributes = ATTR_ARCHIVE;
    if ((info.st_mode & S_IWUSR) == 0) result.attributes |= ATTR_READ_ONLY;
    result.size = static_cast<int64_t>(info.st_size);
  }
  return result;
}

// What a search found of an entry it shows.
enum class Found : uint8_t { shown, left_out, refused };

// Entries one thread takes the status of; fewer are not worth a thread.
constexpr std::size_t ENTRIES_PER_THREAD = 1024;
constexpr std::size_t MAX_THREADS = 4;

// Makes the result of each entry from its status: directories as they are, files through
// links (a link shows its target). `found[i]` says whether `results[i]` holds one; an
// entry whose look-up the directory refused is `refused`. A large directory's entries are
// taken on several threads at once: each is a look-up of its own, and the order they are
// made in changes nothing.
void take_statuses(int dir_fd, const std::vector<const HostEntry*>& shown, std::vector<SearchResult>& results,
                   std::vector<Found>& found) {
  results.resize(shown.size());
  found.assign(shown.size(), Found::left_out);
  const auto take = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const HostEntry& entry = *shown[i];
      const bool directory = entry.kind == EntryKind::directory;
      struct stat info;
      if (fstatat(dir_fd, entry.host_name.c_str(), &info, directory ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
        if (refused_by_directory(dir_fd, entry.host_name.c_str())) found[i] = Found::refused;
        continue;
      }
      if (directory ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) continue;
      results[i] = make_result(entry.dos_name, entry.host_name, entry.kind, info);
      results[i].link = entry.link;
      found[i] = Found::shown;
    }
  };
  const std::size_t wanted = shown.size() / ENTRIES_PER_THREAD;
  const std::size_t threads =
      wanted < 2 ? 1 : std::min({wanted, MAX_THREADS, static_cast<std::size_t>(usable_cpu_count())});
  if (threads < 2) {
    take(0, shown.size());
    return;
  }
  std::vector<std::thread> helpers;
  const std::size_t slice = (shown.size() + threads - 1) / threads;
  // Slices from `own` on are this thread's: those no helper could be started for (an
  // address-space limit leaves no room for a thread's stack).
  std::size_t own = slice;
  for (std::size_t t = 1; t < threads; ++t, own += slice) {
    try {
      helpers.emplace_back(take, t * slice, std::min(shown.size(), (t + 1) * slice));
    } catch (const std::system_error&) {
      break;
    }
  }
  take(0, slice);
  take(own, shown.size());
  for (std::thread& helper : helpers) helper.join();
}

uint32_t pack_dos_time(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<uint32_t>(year - 1980) << 25 | static_cast<uint32_t>(month) << 21 |
         static_cast<uint32_t>(day) << 16 | static_cast<uint32_t>(hour) << 11 | static_cast<uint32_t>(minute) << 5 |
         static_cast<uint32_t>(second / 2);
}

// Closes a directory stream when the search ends.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

uint32_t dos_time_from_host(int64_t seconds) {
  const uint32_t earliest = pack_dos_time(1980, 1, 1, 0, 0, 0);
  const uint32_t latest = pack_dos_time(2107, 12, 31, 23, 59, 58);
  const auto host_time = static_cast<std::time_t>(seconds);
  struct tm local;
  if (static_cast<int64_t>(host_time) != seconds || localtime_r(&host_time, &local) == nullptr) {
    return seconds < 0 ? earliest : latest;
  }
  const int year = local.tm_year + 1900;
  if (year < 1980) return earliest;
  if (year > 2107) return latest;
  return pack_dos_time(year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                       std::min(local.tm_sec, 59));
}

std::vector<SearchResult> find_files(Dos& dos, std::string_view pattern, uint8_t attribute_mask, bool* unreadable) {
  if (unreadable != nullptr) *unreadable = false;
  // A missing directory is no fault of the search; anything else that stops it is.
  auto fault = [unreadable](int err) {
    if (unreadable != nullptr && err != ENOENT && err != ENOTDIR) *unreadable = true;
  };
  if (pattern.size() >= 2 && pattern[1] == ':') return {};  // drives do not exist on the host
  const std::size_t split = pattern.find_last_of("\\/");
  const std::string_view dir_part = split == std::string_view::npos ? std::string_view() : pattern.substr(0, split + 1);
  const std::string_view wildcard = split == std::string_view::npos ? pattern : pattern.substr(split + 1);

  int error = 0;
  std::string host_dir = dos.host_path(dir_part, &error);
  if (error != 0) return {};
  if (host_dir.empty()) host_dir.push_back('.');  // the current directory

  std::unique_ptr<DIR, DirCloser> dir(opendir(host_dir.c_str()));
  if (!dir) {
    fault(errno);
    return {};
  }
  const int dir_fd = dirfd(dir.get());

  std::vector<HostEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) fault(errno);
      break;
    }
    const std::string_view host_name = entry->d_name;
    if (host_name == "." || host_name == "..") continue;
    EntryKind kind;
    errno = 0;
    bool link = false;
    if (classify(dir_fd, *entry, kind, link)) {
      entries.push_back({std::string(host_name), {}, kind, link});
    } else if (refused_by_directory(dir_fd, entry->d_name)) {
      fault(EACCES);
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const HostEntry& a, const HostEntry& b) { return a.host_name < b.host_name; });
  assign_dos_names(entries);

  const bool want_directories = (attribute_mask & ATTR_DIRECTORY) != 0;
  const bool exact_allowed = !has_wildcards(wildcard);
  // The exact name also finds a long host name, compared in code page 437; a name that is
  // not UTF-8 of code page 437 characters may also be host bytes that code page 437 cannot
  // hold, kept as they are (dos_path_from_host), and is compared as such too.
  const bool wildcard_may_be_host_bytes = !dos_name_from_host(wildcard).has_value();
  auto matches = [&](std::string_view dos_name, std::string_view host_name) {
    if (dos_wildcard_match(wildcard, dos_name)) return true;
    if (!exact_allowed) return false;
    if (wildcard_may_be_host_bytes && equal_ignoring_case(wildcard, host_name)) return true;
    const std::optional<std::string> host_as_dos = dos_name_from_host(host_name);
    return host_as_dos && equal_ignoring_case(wildcard, *host_as_dos);
  };

  std::vector<const HostEntry*> shown;
  shown.reserve(entries.size());
  for (const HostEntry& entry : entries) {
    if (entry.kind == EntryKind::directory && !want_directories) continue;
    if (matches(entry.dos_name, entry.host_name)) shown.push_back(&entry);
  }
  std::vector<SearchResult> results;
  std::vector<Found> found;
  take_statuses(dir_fd, shown, results, found);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (found[i] == Found::refused) fault(EACCES);
    if (found[i] != Found::shown) continue;
    if (kept != i) results[kept] = std::move(results[i]);
    ++kept;
  }
  results.resize(kept);
  std::sort(results.begin(), results.end(),
            [](const SearchResult& a, const SearchResult& b) { return a.name < b.name; });
  dos.remember_names(host_dir, results);

  if (want_directories) {
    std::vector<SearchResult> dots;
    for (const char* name : {".", ".."}) {
      struct stat info;
      if (matches(name, name) && fstatat(dir_fd, name, &info, 0) == 0) {
        dots.push_back(make_result(name, name, EntryKind::directory, info));
      }
    }
    results.insert(results.begin(), dots.begin(), dots.end());
  }
  return results;
}

}  // namespace ixo
