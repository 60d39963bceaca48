// DosFile's DOS open/create semantics, alike on every host: the run's checks, the moves, the
// way a name is reached; the host files hold the transfers, sizes, times and attributes.
#include <fcntl.h>

#include <cerrno>
#include <string>
#include <utility>

#include "support/platform/dos.h"
#include "support/platform/dos_file.h"
#include "support/platform/end_signal_cut_back.h"

namespace ixo {

DosFile::~DosFile() {
  release_signal_cut();
  if (fd_ >= 0) close_descriptor(fd_);
}

void DosFile::release_signal_cut() {
  if (!cut_on_signal_) return;
  ixo::cut_back_on_end_signal(-1, 0);
  cut_on_signal_ = false;
}

void DosFile::cut_back_on_end_signal(int64_t size) {
  if (fd_ < 0) return;
  ixo::cut_back_on_end_signal(fd_, size);
  cut_on_signal_ = true;
}

DosFile::DosFile(DosFile&& other) noexcept
    : dos_(other.dos_),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      observer_(std::exchange(other.observer_, nullptr)),
      cut_on_signal_(std::exchange(other.cut_on_signal_, false)),
      errors_(std::exchange(other.errors_, nullptr)),
      size_limit_(std::exchange(other.size_limit_, -1)),
      position_(std::exchange(other.position_, 0)),
      known_size_(std::exchange(other.known_size_, -1)),
      end_seen_(std::exchange(other.end_seen_, -1)),
      mode_seen_(std::exchange(other.mode_seen_, -1)) {}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    release_signal_cut();
    if (fd_ >= 0) close_descriptor(fd_);
    dos_ = other.dos_;
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    observer_ = std::exchange(other.observer_, nullptr);
    cut_on_signal_ = std::exchange(other.cut_on_signal_, false);
    errors_ = std::exchange(other.errors_, nullptr);
    size_limit_ = std::exchange(other.size_limit_, -1);
    position_ = std::exchange(other.position_, 0);
    known_size_ = std::exchange(other.known_size_, -1);
    end_seen_ = std::exchange(other.end_seen_, -1);
    mode_seen_ = std::exchange(other.mode_seen_, -1);
  }
  return *this;
}

void DosFile::fail(Check check, int code, const char* verb) {
  IoErrors& errors = errors_ != nullptr && check == Check::unchecked ? *errors_ : dos_->io();
  errors.fail(check, code, std::string(verb) + " " + name_);
}

bool DosFile::require_open(const char* verb, Check check) {
  if (check == Check::checked) dos_->io().check_pending();
  if (fd_ >= 0) return true;
  fail(check, ERR_FILE_NOT_OPEN, verb);
  return false;
}

void DosFile::start_open(std::string_view name, Check check) {
  if (check == Check::checked) dos_->io().check_pending();
  // A file parked for another open is closed before any name is reached.
  dos_->close_parked_file();
  release_signal_cut();
  if (fd_ >= 0) {
    close_descriptor(fd_);
    fd_ = -1;
  }
  size_limit_ = -1;
  position_ = 0;  // where a new descriptor starts
  known_size_ = -1;
  end_seen_ = -1;
  mode_seen_ = -1;
  name_ = std::string(name);
}

bool DosFile::open_existing(std::string_view name, Check check, Links links) {
  return open_with(name, O_RDWR, true, links, "open", check);
}

bool DosFile::open_read_only(std::string_view name, Check check, Links links) {
  if (const CollectedSource* source = dos_->source_for(name)) return open_source(name, *source, check);
  if (open_parked(name, check)) return true;
  return open_with(name, O_RDONLY, false, links, "open", check);
}

bool DosFile::open_parked(std::string_view name, Check check) {
  // The pending error is looked at before the descriptor is taken, so that a stop there
  // leaves it with the run, which closes it.
  if (check == Check::checked) dos_->io().check_pending();
  int64_t size = -1;
  const int fd = dos_->take_parked_file(name, size);
  if (fd < 0) return false;
  start_open(name, Check::unchecked);
  fd_ = fd;
  known_size_ = size;
  observer_ = dos_->read_observer_for(name_);
  return true;
}

void DosFile::close_for_reopen(Check check) {
  if (!require_open("close", check)) return;
  const bool unread = position_ == 0 && end_seen_ < 0 && observer_ == nullptr && size_limit_ < 0 && !cut_on_signal_;
  if (!unread || !dos_->is_work_file(name_)) {
    close(check);
    return;
  }
  dos_->park_read_file(name_, std::exchange(fd_, -1), known_size_);
}

bool DosFile::open_source(std::string_view name, const CollectedSource& source, Check check) {
  start_open(name, check);
  int error = ERR_NONE;
  const int fd = source.opener->open(*source.location, error, &known_size_);
  if (fd < 0) {
    fail(check, error, "open");
    return false;
  }
  fd_ = fd;
  size_limit_ = source.size_limit;
  observer_ = dos_->read_observer_for(name_);
  return true;
}

bool DosFile::create(std::string_view name, Check check, Links directories) {
  start_open(name, check);
  // Made new for this very create, with nothing in between.
  if (const int made = dos_->take_made_file(name); made >= 0) {
    fd_ = made;
    known_size_ = 0;
    return true;
  }
  std::string leaf;
  int error = ERR_NONE;
  // Directories reached with no link followed come from the run's kept chain.
  DirectoryHandle followed;
  const DirectoryHandle* dir = &followed;
  // What the lookup saw at the name decides what the create does there.
  LeafStatus seen;
  if (dos_->is_work_file(name) || directories == Links::refuse) {
    dir = dos_->reach_kept(name, leaf, error, &seen);
  } else {
    followed = dos_->reach(name, directories, leaf, error, &seen);
  }
  if (error != ERR_NONE || dir == nullptr || leaf.empty()) {
    fail(check, error != ERR_NONE ? error : ERR_PATH_NOT_FOUND, "create");
    return false;
  }
  // Work files are made again for every file; other names are mostly new.
  const int fd = dir->create_file(leaf, !dos_->is_work_file(name), &seen);
  if (fd < 0) {
    const int err = errno;
    fail(check, err == ENOENT ? ERR_PATH_NOT_FOUND : dos_error_from_errno(err, IoKind::other), "create");
    return false;
  }
  fd_ = fd;
  known_size_ = 0;  // made new
  return true;
}

int32_t DosFile::read_exact(void* buffer, int32_t count, Check check) {
  const int32_t got = read(buffer, count, check);
  if (got < count && fd_ >= 0) {
    fail(check, ERR_READ_FAULT, "read");
  }
  return got;
}

int32_t DosFile::write(const void* buffer, int32_t count, Check check) { return write_from(-1, buffer, count, check); }

int32_t DosFile::write_at(int64_t position, const void* buffer, int32_t count, Check check) {
  return write_from(position, buffer, count, check);
}

int64_t DosFile::known_position() {
  if (position_ < 0) position_ = host_position();
  return position_;
}

void DosFile::account_read(int32_t total, bool met_end) {
  if (position_ < 0) return;
  position_ += total;
  if (met_end) {
    end_seen_ = position_;
    known_size_ = position_;
  }
}

void DosFile::account_write(int64_t position, int32_t total) {
  if (total <= 0) return;
  end_seen_ = -1;
  const int64_t end = position < 0 ? (position_ < 0 ? -1 : position_ + total) : position + total;
  if (position < 0 && position_ >= 0) position_ += total;
  if (end < 0) {
    known_size_ = -1;
  } else if (known_size_ >= 0 && end > known_size_) {
    known_size_ = end;
  }
}

void DosFile::seek(int64_t position, Check check) {
  if (!require_open("seek", check)) return;
  // The descriptor is already there: nothing moves.
  if (position >= 0 && position == position_) return;
  if (position < 0 || !host_seek(position)) {
    fail(check, ERR_READ_FAULT, "seek");
    return;
  }
  position_ = position;
}

int64_t DosFile::position(Check check) {
  if (!require_open("seek", check)) return 0;
  const int64_t at = known_position();
  if (at < 0) {
    fail(check, ERR_READ_FAULT, "seek");
    return 0;
  }
  return at;
}

bool DosFile::at_end(Check check) {
  if (!require_open("eof", check)) return true;
  if (position_ >= 0) {
    // Nothing beyond a source's limit is ever read; a read that met the end saw it just now.
    if ((size_limit_ >= 0 && position_ >= size_limit_) || position_ == end_seen_) return true;
    // Short of the size last learnt: a file that shrank since is met by the next read.
    if (position_ < known_size_) return false;
  }
  // At or past it, the host tells whether the file grew meanwhile.
  return position(check) >= size(check);
}

}  // namespace ixo
