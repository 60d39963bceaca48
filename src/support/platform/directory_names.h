// The names of the host directories a run looks in, read once per directory and kept up to date.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace ixo {

class DirectoryHandle;

// A directory as the host knows it: another directory put in its place is another key.
struct DirectoryIdentity {
  uint64_t device = 0;  // st_dev
  uint64_t inode = 0;   // st_ino
  auto operator<=>(const DirectoryIdentity&) const = default;
};

// Case-insensitive lookup in a directory at a cost that does not grow with its size. Each
// directory is read once, the first time a name in it is looked for ignoring case; the
// handles that carry this object report every file and directory the run makes or
// removes through them, so the names stay current without reading again. Changes made by
// other processes are not seen, except that a remembered name that has gone is dropped
// when it is found. One object per run, used by one thread.
class DirectoryNames {
 public:
  // The first name of `dir` in byte order that equals `name` ignoring ASCII case and still
  // exists; empty when there is none (or `dir` is not open).
  std::string find_ignoring_case(const DirectoryHandle& dir, const std::string& name);
  // `name` now exists in `dir` / is gone from it (a file or a directory).
  void note_added(const DirectoryHandle& dir, const std::string& name);
  void note_removed(const DirectoryHandle& dir, const std::string& name);
  // How many times a directory's names were read from the host.
  int64_t directory_reads() const { return directory_reads_; }
  // The process's current directory is another one now (it is held by the kernel as a
  // directory, so only the process's own chdir changes it): its identity is asked again.
  void current_directory_changed() { current_known_ = false; }

 private:
  // Hash and equality of names ignoring ASCII case, so that one bucket holds every
  // spelling of a name.
  struct FoldedHash {
    std::size_t operator()(std::string_view name) const;
  };
  struct FoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const;
  };
  using Listing = std::unordered_multiset<std::string, FoldedHash, FoldedEqual>;

  // The listing of `dir`, read now when it has none yet; nullptr when `dir` has no identity.
  Listing* listing_of(const DirectoryHandle& dir);
  // The listing of `dir` if it was read already.
  Listing* known_listing_of(const DirectoryHandle& dir);
  // The identity of `dir`; the current directory's is asked once, not at every name the
  // run makes or removes in it.
  bool identity_of(const DirectoryHandle& dir, DirectoryIdentity& identity);

  std::map<DirectoryIdentity, Listing> listings_;  // the directories read so far
  int64_t directory_reads_ = 0;                    // reads from the host, for tests
  DirectoryIdentity current_;                      // the current directory's identity, once asked
  bool current_known_ = false;                     // whether current_ holds it
};

}  // namespace ixo
