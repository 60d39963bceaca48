// A host directory held by its descriptor; the files and directories below it are reached from it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/platform/directory_names.h"

namespace ixo {

// Whether a name may lead through a symbolic link.
enum class Links { refuse, follow };

// What a name's lookup saw at the name it found in its directory, through a status call of
// its own with no link followed, so that the open or create that follows need not look again.
struct LeafStatus {
  bool seen = false;     // the lookup looked at the name with a status call
  bool present = false;  // something was there; `info` is its status (of a link itself)
  struct stat info {};
};

// One open directory. Its children are found, made and opened relative to its descriptor,
// never by a path resolved again from the root, so a directory renamed or swapped for a
// link after it was reached cannot lead elsewhere. Failures return a closed handle or -1
// with errno set, as the host reports them; the caller turns them into DOS errors.
// A handle given the run's DirectoryNames tells it of every name it makes or removes,
// and so does every child opened from it.
class DirectoryHandle {
 public:
  DirectoryHandle() = default;
  ~DirectoryHandle();
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  DirectoryHandle(DirectoryHandle&& other) noexcept;
  DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;

  // The current directory (host path "") and the root ("/").
  static DirectoryHandle current(DirectoryNames* names = nullptr);
  static DirectoryHandle root(DirectoryNames* names = nullptr);
  // The directory at host path `path` (relative to the current directory, or absolute),
  // links on the way followed: a directory a caller names. Closed on failure, errno set.
  static DirectoryHandle open(const std::string& path, DirectoryNames* names = nullptr);
  // The directory that holds host path `path`, reached as open() reaches the directory part
  // `path` gives (the current directory when it has none); `leaf` gets the last component.
  // A path without a last component ("dir/") gives a closed handle and EISDIR.
  static DirectoryHandle open_parent(const std::string& path, std::string& leaf, DirectoryNames* names = nullptr);

  // Another handle of the same directory (a descriptor of its own), path and names.
  DirectoryHandle duplicate() const;

  bool is_open() const { return fd_ != CLOSED; }
  // Whether it is the process's current directory (current()), whichever that is now.
  bool is_current() const;
  // The host path it was reached by: the key of the names remembered for it, never opened.
  const std::string& path() const { return path_; }

  // The child directory `name` (a host name). With Links::refuse a symbolic link is not
  // entered (ENOTDIR).
  DirectoryHandle open_child(const std::string& name, Links links = Links::refuse) const;
  // Makes the child directory `name`: 0, or the errno of the failure.
  int make_child(const std::string& name) const;
  // A new empty file `name`, open for reading and writing. A writable regular file of that
  // name is removed first, so that an inode linked elsewhere keeps its contents; a link, a
  // directory or a read-only file there is refused (EACCES). Returns the descriptor.
  // `likely_new` only saves a call where nothing is at the name: the file is made first,
  // and what is there is looked at only when that fails. `seen`, what a lookup just saw at
  // the name, stands for that look where it has one (a host may look again all the same).
  int create_file(const std::string& name, bool likely_new = false, const LeafStatus* seen = nullptr) const;
  // A new empty file `name` where nothing is at that name (else -1 with errno EEXIST),
  // open for reading and writing, made with no link followed. Returns the descriptor.
  int create_exclusive(const std::string& name) const;
  // Whether a new file may take the place of `name`: 0 when nothing or a writable regular
  // file is there; EACCES for a link, a directory or a read-only file; else the errno.
  int may_replace(const std::string& name) const;
  // A new empty file under a name of its own that no one else uses, open for reading and
  // writing, made with no link followed; `name` gets its name. Returns the descriptor.
  int create_temporary_file(std::string& name) const;
  // Renames the child `from` to `to`, replacing whatever `to` names (a link itself, never
  // what it points to): 0, or the errno of the failure.
  int rename_child(const std::string& from, const std::string& to) const;
  // Removes the file (or link) `name`: 0, or the errno of the failure.
  int remove_file(const std::string& name) const;
  // Opens the existing file `name` with `flags`; with Links::refuse a link is refused (ELOOP).
  int open_file(const std::string& name, int flags, Links links) const;
  // The status of the child `name` (of a link itself with Links::refuse).
  bool status_of(const std::string& name, Links links, struct stat& info) const;
  // Whether the child `name`, no link followed, is the directory of `identity`.
  bool holds_directory(const std::string& name, const DirectoryIdentity& identity) const;
  // Every name of the directory but "." and ".."; false when it cannot be read.
  bool read_names(std::vector<std::string>& names) const;
  // The device and inode of the directory; false when the host cannot tell.
  bool identity(DirectoryIdentity& identity) const;

 private:
  DirectoryHandle(int fd, std::string path, DirectoryNames* names) : fd_(fd), path_(std::move(path)), names_(names) {}

  static constexpr int CLOSED = -1;
  int fd_ = CLOSED;  // the directory's descriptor (AT_FDCWD: the current directory, not owned)
  std::string path_;  // host path it was reached by
  DirectoryNames* names_ = nullptr;  // told of names made and removed, or none
  mutable DirectoryIdentity identity_;   // the directory's identity, once asked for
  mutable bool identity_known_ = false;  // identity_ holds it (never for the current directory)
};

// The host permission bits of a file of mode `mode` given DOS `attributes`: the read-only
// bit clears every write permission, a clear one adds owner write; other bits are ignored.
mode_t mode_with_attributes(mode_t mode, uint8_t attributes);

}  // namespace ixo
