// Directory search (find first / find next) over a host directory, shown as DOS names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/platform/directory_names.h"

namespace ixo {

class Dos;

// DOS attribute bits.
enum DosAttribute : uint8_t {
  ATTR_READ_ONLY = 0x01,
  ATTR_HIDDEN = 0x02,
  ATTR_SYSTEM = 0x04,
  ATTR_VOLUME_LABEL = 0x08,
  ATTR_DIRECTORY = 0x10,
  ATTR_ARCHIVE = 0x20,
  ATTR_ALL_ENTRIES = 0x3F,
};

// One entry a directory search returns.
struct SearchResult {
  uint8_t attributes = 0;  // DOS attribute byte
  uint32_t timestamp = 0;  // DOS packed date (high 16 bits) and time (low 16 bits)
  int64_t modified_ns = 0; // the host's modification time, nanoseconds since the epoch
  int64_t size = 0;        // bytes; may exceed the archive's 32-bit limit
  std::string name;        // DOS name, upper case, at most 12 characters
  std::string host_name;   // the host name it shows ("." and ".." as they are)
  DirectoryIdentity identity;  // device and inode of the file or directory (a link's target)
  bool link = false;       // a symbolic link to a regular file
};

// Lists the entries of the directory part of `pattern` whose DOS names match its last
// component by DOS wildcard rules, sorted by DOS name after "." and "..". Only regular
// files and directories are listed; a link to a directory, FIFOs, sockets and devices
// never. Every name shown is remembered in `dos` so that opening it reaches its host file.
// A missing directory gives an empty list. A directory that exists but cannot be read
// (its names, or what they are, denied) gives what could be read and sets `*unreadable`.
std::vector<SearchResult> find_files(Dos& dos, std::string_view pattern, uint8_t attribute_mask,
                                     bool* unreadable = nullptr);

// DOS wildcard match of an upper- or lower-case name against a pattern (8.3 fields,
// '*' fills its field with '?', '?' matches any character or the blank padding).
bool dos_wildcard_match(std::string_view pattern, std::string_view name);

// The DOS name of a host name: its code page 437 bytes upper-cased (a-z only) when it is
// a valid 8.3 name, else empty (it needs an alias). A character code page 437 lacks, or
// bytes that are not UTF-8, make it invalid.
std::string dos_short_name(std::string_view host_name);
// The alias of a host name with number n (`Meeting notes.txt`, 1 -> `MEETIN~1.TXT`),
// in code page 437; characters it cannot hold and bytes that are not UTF-8 are dropped.
std::string dos_alias(std::string_view host_name, int n);

// Gives host names of one directory their DOS names one at a time, as a directory search
// gives them in byte order: the valid 8.3 name upper-cased unless it is taken, else the
// alias with the smallest number not taken. The one naming rule of searches and the library.
class DosNameAssigner {
 public:
  // The DOS name of `host_name`, which it then takes.
  std::string assign(std::string_view host_name);
  // The name assign() would give now, without taking it.
  std::string peek(std::string_view host_name) const;
  // Takes `dos_name` as it is (a name given by a search of another directory).
  void claim(const std::string& dos_name) { taken_.insert(dos_name); }
  bool is_taken(const std::string& dos_name) const { return taken_.count(dos_name) != 0; }

 private:
  // The name for `host_name` now; `number` gets its alias number, 0 for its own 8.3 name.
  std::string choose(std::string_view host_name, int& number) const;

  std::unordered_set<std::string> taken_;                  // the DOS names given
  std::unordered_map<std::string, int> next_number_;       // alias stem -> smallest N not yet tried
};

// The DOS packed date and time of a host time (seconds since the epoch), in local time,
// clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
uint32_t dos_time_from_host(int64_t seconds);

}  // namespace ixo
