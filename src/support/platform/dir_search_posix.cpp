// Directory search on a POSIX host: one directory listed as DOS entries, sorted, with aliases.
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
#include <unordered_map>
#include <unordered_set>

#include "support/platform/dir_search.h"
#include "support/platform/dos.h"
#include "support/platform/dos_names.h"
#include "support/upper_copy.h"

namespace ixo {
namespace {

constexpr std::size_t BASE_LENGTH = 8;       // characters of a DOS base name
constexpr std::size_t EXTENSION_LENGTH = 3;  // characters of a DOS extension
constexpr std::size_t ALIAS_BASE_LENGTH = 6;  // base characters an alias keeps before ~N

// A letter, digit, byte 128-255 or one of the punctuation marks DOS allows in names.
bool is_dos_name_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 128) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper_ascii(a[i]) != upper_ascii(b[i])) return false;
  }
  return true;
}

// The upper-cased DOS characters of host text that DOS allows in names, at most `limit`
// of them. A character code page 437 lacks, or bytes that are not UTF-8, are dropped
// whole, so no character is ever split.
std::string filtered_upper(std::string_view host_text, std::size_t limit) {
  std::string result;
  while (!host_text.empty() && result.size() < limit) {
    const HostCharacter character = first_host_character(host_text);
    host_text.remove_prefix(character.length);
    if (!character.dos_byte) continue;
    const char c = static_cast<char>(*character.dos_byte);
    if (is_dos_name_char(c)) result += upper_ascii(c);
  }
  return result;
}

// One field of a pattern: '*' fills the rest with '?', longer text is cut, blanks pad.
std::string pattern_field(std::string_view text, std::size_t width) {
  std::string field;
  for (char c : text) {
    if (field.size() == width) break;
    if (c == '*') {
      field.append(width - field.size(), '?');
      break;
    }
    field += upper_ascii(c);
  }
  field.append(width - field.size(), ' ');
  return field;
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

bool dos_wildcard_match(std::string_view pattern, std::string_view name) {
  std::string_view name_base = name;
  std::string_view name_ext;
  if (name != "." && name != "..") {
    const std::size_t dot = name.find('.');
    if (dot != std::string_view::npos) {
      name_base = name.substr(0, dot);
      name_ext = name.substr(dot + 1);
    }
  }
  if (name_base.size() > BASE_LENGTH || name_ext.size() > EXTENSION_LENGTH) return false;
  if (name_ext.find('.') != std::string_view::npos) return false;

  const std::size_t dot = pattern.find('.');
  const std::string_view pattern_base = pattern.substr(0, dot);
  std::string_view pattern_ext;
  if (dot != std::string_view::npos) {
    pattern_ext = pattern.substr(dot + 1);
    pattern_ext = pattern_ext.substr(0, pattern_ext.find('.'));
  }
  const std::string base_field = pattern_field(pattern_base, BASE_LENGTH);
  const std::string ext_field = pattern_field(pattern_ext, EXTENSION_LENGTH);

  auto field_matches = [](const std::string& field, std::string_view text) {
    for (std::size_t i = 0; i < field.size(); ++i) {
      const char c = i < text.size() ? upper_ascii(text[i]) : ' ';
      if (field[i] != '?' && field[i] != c) return false;
    }
    return true;
  };
  return field_matches(base_field, name_base) && field_matches(ext_field, name_ext);
}

std::string dos_short_name(std::string_view host_name) {
  std::optional<std::string> dos_name = dos_name_from_host(host_name);
  if (!dos_name) return {};
  std::string& name = *dos_name;
  const std::size_t dot = name.find('.');
  const std::string_view base = std::string_view(name).substr(0, dot);
  const std::string_view ext = dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot + 1);
  if (base.empty() || base.size() > BASE_LENGTH) return {};
  if (dot != std::string::npos && (ext.empty() || ext.size() > EXTENSION_LENGTH)) return {};
  if (!std::all_of(base.begin(), base.end(), is_dos_name_char)) return {};
  if (!std::all_of(ext.begin(), ext.end(), is_dos_name_char)) return {};
  return upper_copy(name);
}

std::string DosNameAssigner::assign(std::string_view host_name) {
  int number = 0;
  std::string name = choose(host_name, number);
  // The alias stem's next number to try is the one after this.
  if (number > 0) next_number_[dos_alias(host_name, 1)] = number + 1;
  taken_.insert(name);
  return name;
}

std::string DosNameAssigner::peek(std::string_view host_name) const {
  int number = 0;
  return choose(host_name, number);
}

std::string DosNameAssigner::choose(std::string_view host_name, int& number) const {
  std::string name = dos_short_name(host_name);
  number = 0;
  if (name.empty() || taken_.count(name) != 0) {
    // First alias (N = 1) of a host name -> smallest N not yet tried for that alias stem.
    const auto next = next_number_.find(dos_alias(host_name, 1));
    number = next == next_number_.end() ? 1 : next->second;
    name = dos_alias(host_name, number);
    while (taken_.count(name) != 0) name = dos_alias(host_name, ++number);
  }
  return name;
}

std::string dos_alias(std::string_view host_name, int n) {
  const std::size_t first = host_name.find_first_not_of('.');
  const std::string_view rest = first == std::string_view::npos ? std::string_view() : host_name.substr(first);
  const std::size_t dot = rest.rfind('.');
  const std::string_view base = rest.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  std::string suffix = "~";
  suffix += std::to_string(n);
  // Large numbers shorten the base so that the alias stays a valid 8.3 name.
  const std::size_t room = suffix.size() < BASE_LENGTH ? BASE_LENGTH - suffix.size() : 0;
  std::string alias = filtered_upper(base, std::min(ALIAS_BASE_LENGTH, room)) + suffix;
  const std::string extension = filtered_upper(ext, EXTENSION_LENGTH);
  if (!extension.empty()) alias += "." + extension;
  return alias;
}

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

  std::vector<SearchResult> results;
  for (const HostEntry& entry : entries) {
    if (entry.kind == EntryKind::directory && !want_directories) continue;
    if (!matches(entry.dos_name, entry.host_name)) continue;
    // Directories are not followed through links; files are (a link shows its target).
    struct stat info;
    const int flags = entry.kind == EntryKind::directory ? AT_SYMLINK_NOFOLLOW : 0;
    if (fstatat(dir_fd, entry.host_name.c_str(), &info, flags) != 0) {
      if (refused_by_directory(dir_fd, entry.host_name.c_str())) fault(EACCES);
      continue;
    }
    if (entry.kind == EntryKind::directory ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) continue;
    results.push_back(make_result(entry.dos_name, entry.host_name, entry.kind, info));
    results.back().link = entry.link;
    dos.remember_name(host_dir, entry.dos_name, entry.host_name);
  }
  std::sort(results.begin(), results.end(),
            [](const SearchResult& a, const SearchResult& b) { return a.name < b.name; });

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
