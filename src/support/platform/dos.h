// The DOS services of one program run: pending I/O error, console, names, file-level calls.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/platform/console.h"
#include "support/platform/directory_handle.h"
#include "support/platform/directory_names.h"
#include "support/platform/io_errors.h"
#include "support/platform/source_files.h"

namespace ixo {

struct SearchResult;

// Sees the bytes every read of a watched file delivers, and the file's state when it is
// closed: what a command actually read, whatever the file did meanwhile.
class ReadObserver {
 public:
  virtual ~ReadObserver() = default;
  virtual void on_read(const uint8_t* bytes, int32_t count) = 0;
  // The file's size and modification time (nanoseconds) just before it was closed.
  virtual void on_close(int64_t size, int64_t modified_ns) = 0;
};

// A file Add collected, as its opens find it again: through `opener` at `location`, its
// reads delivering at most `size_limit` bytes (its size when collected).
struct CollectedSource {
  SourceOpener* opener = nullptr;
  const SourceLocation* location = nullptr;
  int64_t size_limit = 0;
};

// Everything the program asks of the operating system, in DOS terms. One instance per
// run, passed explicitly; nothing above this layer knows it is not on DOS.
class Dos {
 public:
  explicit Dos(Console& console) : console_(&console), current_(DirectoryHandle::current(&names_)) {}
  ~Dos() { close_parked_file(); }
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  IoErrors& io() { return io_; }
  Console& console() { return *console_; }

  // Relative DOS names are reached from the directory at host path `path` (links on the
  // way followed: the caller names it) instead of the current directory, which stays as
  // it is (a library must not change the process's directory). False, errno set, when it
  // cannot be opened.
  bool set_base_directory(const std::string& path) {
    base_ = DirectoryHandle::open(path, &names_);
    kept_.clear();
    missing_leaf_ = {};
    checked_directories_.clear();
    return base_.is_open();
  }
  // Where relative DOS names start: the base directory, else the current directory; both
  // keep the run's DirectoryNames current.
  DirectoryHandle base_directory() const { return base_.is_open() ? base_.duplicate() : current_directory(); }

  // The host path of a DOS name: either separator, a name shown by a directory search
  // reaches its host file, else each component is looked up exactly, then
  // case-insensitively. A name with a drive ("C:") records nothing and returns empty
  // with *error = 15. Components not found are kept as given (for creation).
  std::string host_path(std::string_view dos_name, int* error = nullptr) const;
  // host_path, or empty when its lookup found nothing at that name (neither exactly nor
  // ignoring case): a caller that only asks what is there needs no status call of its own.
  // `create_follows`: the name's create comes next, and nothing that can wait (a console
  // flush, another file call) comes between it and the make_directories of its directory;
  // that create may then take the directories make_directories found instead of looking
  // at them again.
  std::string existing_host_path(std::string_view dos_name, bool create_follows = false) const;
  // Makes the file `dos_name` new where that is surely what its create would do: the
  // last make_directories found its directories (below the base), and no name the run
  // knows in the last of them is like its last component (exactly or ignoring case). The
  // file is made only where nothing is at its name, and kept for the create of that name,
  // which must come next. False, with nothing made, where any of this does not hold or
  // something is at that name: the name is then looked up as existing_host_path does.
  bool make_new_file(std::string_view dos_name) const;
  // The descriptor of the file make_new_file made for `dos_name`, now the caller's, or -1.
  int take_made_file(std::string_view dos_name) const;
  // Closes and removes a file make_new_file made that no create took (a stop came first).
  void discard_made_file() const;
  // Keeps `fd`, a work file `dos_name` open for reading at its start and of `size` bytes,
  // for the open of that name for reading that comes next (DosFile::close_for_reopen).
  // Every other open, create or delete of a name first closes it.
  void park_read_file(std::string dos_name, int fd, int64_t size) const;
  // The descriptor parked for `dos_name`, now the caller's, and its size; -1 when none is
  // (one parked for another name is closed).
  int take_parked_file(std::string_view dos_name, int64_t& size) const;
  // Closes the descriptor parked, if any.
  void close_parked_file() const;
  // The directory that holds the last component of `dos_name`, reached component by
  // component from the base directory (the root for a name starting with a separator),
  // each component found as host_path finds it; `leaf` gets the host name of the last one
  // (empty for an empty name). With Links::refuse no directory is entered through a link.
  // On failure the handle is closed and `error` is the DOS error: 15 for a drive, 3 for a
  // directory that is missing or not a directory (a link included), 5 for no access.
  // `status`, when given, gets what the lookup of the last component saw there.
  DirectoryHandle reach(std::string_view dos_name, Links links, std::string& leaf, int& error,
                        LeafStatus* status = nullptr) const;
  // reach with Links::refuse, through the run's kept chain: the directories of the last
  // name reached below the base stay open, and each is used again only where a status
  // call (no link followed) still finds that very directory under its name in the one
  // before it, so names of one directory reopen nothing. The handle is valid until the
  // next call that reaches a name (null on failure).
  const DirectoryHandle* reach_kept(std::string_view dos_name, std::string& leaf, int& error,
                                    LeafStatus* status = nullptr) const;
  // Makes each missing directory of `dos_path` below the base, every one reached as
  // reach_kept reaches it. Returns 0, or the DOS error with `failed` the number of
  // components up to and with the one that could not be made or entered.
  int make_directories(std::string_view dos_path, std::size_t& failed) const;
  // The host name in `dir` of the DOS name component `component`: a name a search showed,
  // else the UTF-8 form of its code page 437 bytes, exactly, then the first name equal to it
  // ignoring ASCII case (from the run's DirectoryNames); else, for bytes that are not
  // UTF-8 of code page 437 characters, an existing host file of those very bytes (a
  // command-line name code page 437 cannot hold); else the UTF-8 form, for creation. A
  // trailing dot is dropped ("no extension"). `status`, when given, gets what a status
  // call of that name saw, where the lookup made one (a host may make none).
  std::string host_name_in(const DirectoryHandle& dir, std::string_view component, LeafStatus* status = nullptr) const;
  // The current directory, as a handle that keeps the run's DirectoryNames up to date
  // with what is made and removed through it and the directories opened from it.
  DirectoryHandle current_directory() const { return DirectoryHandle::current(&names_); }
  // The names of the directories this run has looked in.
  const DirectoryNames& directory_names() const { return names_; }
  // The process changed its current directory (change_directory): what the run knows of
  // the one before (its identity, the directories reached below it) is forgotten.
  void current_directory_changed() {
    discard_made_file();
    names_.current_directory_changed();
    kept_.clear();
    missing_leaf_ = {};
    checked_directories_.clear();
  }
  // Remembers that each result's DOS name in host directory `host_dir` is its host file;
  // `results` are sorted by DOS name, as a search gives them.
  void remember_names(const std::string& host_dir, const std::vector<SearchResult>& results);

  // Deletes a file; failure ignored.
  void delete_file(std::string_view name);
  // Read-only bit clears every write permission, a clear bit adds owner write; other
  // bits ignored; failure ignored.
  void set_file_attributes(std::string_view name, uint8_t attributes);
  // The run's work files: names whose files are private to the program, so that none of
  // them is ever opened through a link, for reading or writing.
  void set_work_files(std::span<const char* const> names);
  bool is_work_file(std::string_view name) const;
  // Bytes the process can still allocate.
  int64_t free_memory() const;
  // host_time_of_dos_time, the last answer kept: the entries of one tree share times, and
  // each conversion looks at the host's time zone file again.
  int64_t local_time_of(uint32_t dos_timestamp) const;

  // Every file opened under exactly `dos_name` from now on reports its reads to
  // `observer`; nullptr ends the watch. One name is watched at a time.
  void watch_reads(std::string dos_name, ReadObserver* observer) {
    watched_name_ = std::move(dos_name);
    watcher_ = observer;
  }
  ReadObserver* read_observer_for(std::string_view dos_name) const {
    return watcher_ != nullptr && dos_name == watched_name_ ? watcher_ : nullptr;
  }
  // Every file opened under exactly `dos_name` from now on is the collected `source`;
  // an empty name ends it. One source at a time.
  void open_as_source(std::string dos_name, const CollectedSource& source) {
    source_name_ = std::move(dos_name);
    source_ = source;
  }
  const CollectedSource* source_for(std::string_view dos_name) const {
    return source_.opener != nullptr && !source_name_.empty() && dos_name == source_name_ ? &source_ : nullptr;
  }

 private:
  // Whether a DOS name starts at the base directory: it names no drive and no root.
  static bool starts_at_base(std::string_view dos_name);
  // The host path of the DOS name of components `parts` (one below the base) where the
  // kept chain holds every directory of it; none otherwise.
  std::optional<std::string> kept_host_path(const std::vector<std::string_view>& parts) const;

  // One directory of the kept chain.
  struct KeptDirectory {
    std::string component;       // the DOS name component it was reached by
    std::string host_name;       // its host name in the directory before it
    DirectoryIdentity identity;  // the directory found there
    DirectoryHandle handle;      // open on it
  };
  // The directory of the first `count` components of `parts` below the base, as
  // reach_kept reaches it; with `make_missing` a missing one is made (make_directories).
  const DirectoryHandle* kept_directory(const std::vector<std::string_view>& parts, std::size_t count,
                                        bool make_missing, int& error, std::size_t& failed) const;

  // host_name_in's answer for the last component of the last name found through the kept
  // chain where nothing was at it; the next reach_kept of that name takes it instead of
  // looking again (its create makes the file only where nothing is).
  struct MissingLeaf {
    std::string dos_name;   // the name looked up
    std::string host_name;  // the host name of its last component
    bool directories_checked = false;  // its directories are those make_directories just found
  };
  // A file make_new_file made, for the create of its name.
  struct MadeFile {
    std::string dos_name;   // the name it was made for
    std::string host_name;  // its host name in its directory
    std::size_t kept = 0;   // its directory's place in the kept chain
    int fd = -1;            // open on it; -1: none
  };
  // A work file kept open for its next open for reading.
  struct ParkedFile {
    std::string dos_name;  // the name it was opened by
    int fd = -1;           // open on it at its start; -1: none
    int64_t size = -1;     // its size as the file knew it
  };
  // Whether reaching `dos_name` leaves missing_leaf_ for the create of its own name: a
  // work file's does (the work files are in the base directory and change none of the
  // kept chain), though that create then looks at its directories again; any other
  // name's reach uses it up.
  bool keeps_missing_leaf(std::string_view dos_name) const;
  // host_name_in for the last of `parts` in kept directory `dir`; `missing` tells whether
  // nothing was found at it.
  std::string leaf_name_in(const DirectoryHandle& dir, std::string_view component, bool& missing,
                           LeafStatus* status = nullptr) const;

  Console* console_;  // the program's console
  DirectoryHandle base_;  // where relative names start; closed: the current directory
  DirectoryHandle current_;  // the current directory (not opened: the host's own handle of it)
  mutable std::vector<KeptDirectory> kept_;  // the kept chain, from the base down
  mutable DirectoryHandle reached_;          // reach_kept's answer for a name from the root
  mutable MissingLeaf missing_leaf_;         // a lookup the next reach_kept may take, or empty
  mutable std::string checked_directories_;  // the path the last make_directories found whole, or empty
  mutable MadeFile made_file_;               // a file made for the create that comes next, or none
  mutable ParkedFile parked_;                // a work file kept open for its next open, or none
  mutable uint32_t last_dos_time_ = 0;       // the last time local_time_of converted
  mutable int64_t last_host_time_ = 0;       // its answer
  mutable bool last_time_known_ = false;     // whether there was one
  IoErrors io_;       // pending I/O error of unchecked operations
  // (host directory, DOS name) -> host name, for every name a search has shown.
  std::map<std::pair<std::string, std::string>, std::string> shown_names_;
  std::string watched_name_;         // the name whose reads are watched
  ReadObserver* watcher_ = nullptr;  // who sees them, or none
  std::string source_name_;          // the name opened as a collected source
  CollectedSource source_;           // how it is opened
  std::vector<std::string> work_files_;  // names given to set_work_files
  // Each directory's names, read once; lookups are logically const, so it is mutable.
  mutable DirectoryNames names_;
};

}  // namespace ixo
