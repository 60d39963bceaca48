// The DOS services of a run that are alike on every host: the kept chain of directories
// below the base, and the last DOS time converted.
#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/platform/dos.h"
#include "support/platform/dos_file.h"
#include "support/platform/dos_name_parts.h"
#include "support/platform/io_errors.h"

namespace ixo {

std::optional<std::string> Dos::kept_host_path(const std::vector<std::string_view>& parts) const {
  if (parts.size() <= 1 || kept_.size() < parts.size() - 1) return std::nullopt;
  // The directories of the kept chain: a path is only a name, whatever it leads to now,
  // so they need no look again here (every reach through them verifies them).
  std::size_t matched = 0;
  while (matched + 1 < parts.size() && kept_[matched].component == parts[matched]) ++matched;
  if (matched + 1 != parts.size()) return std::nullopt;
  const DirectoryHandle& kept = kept_[matched - 1].handle;
  return join_host_path(kept.path(), host_name_in(kept, parts.back()));
}

const DirectoryHandle* Dos::kept_directory(const std::vector<std::string_view>& parts, std::size_t count,
                                           bool make_missing, int& error, std::size_t& failed) const {
  error = ERR_NONE;
  const DirectoryHandle* dir = base_.is_open() ? &base_ : &current_;
  for (std::size_t i = 0; i < count; ++i) {
    if (i < kept_.size() && kept_[i].component == parts[i] &&
        dir->holds_directory(kept_[i].host_name, kept_[i].identity)) {
      dir = &kept_[i].handle;
      continue;
    }
    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(std::min(i, kept_.size())), kept_.end());
    missing_leaf_ = {};
    checked_directories_.clear();
    const std::string host_name = host_name_in(*dir, parts[i]);
    DirectoryHandle child = dir->open_child(host_name);
    if (!child.is_open() && make_missing) {
      // A file or a link of that name makes this fail with 5, as any existing name does.
      const int err = dir->is_open() ? dir->make_child(host_name) : errno;
      if (err != 0) {
        error = err == ENOENT ? ERR_PATH_NOT_FOUND : dos_error_from_errno(err, IoKind::other);
        failed = i + 1;
        return nullptr;
      }
      child = dir->open_child(host_name);
      if (!child.is_open()) errno = EACCES;
    }
    DirectoryIdentity identity;
    if (!child.is_open() || !child.identity(identity)) {
      error = errno == ENOENT ? ERR_PATH_NOT_FOUND : dos_error_from_errno(errno, IoKind::other);
      failed = i + 1;
      return nullptr;
    }
    kept_.push_back({std::string(parts[i]), host_name, identity, std::move(child)});
    dir = &kept_.back().handle;
  }
  return dir;
}

const DirectoryHandle* Dos::reach_kept(std::string_view dos_name, std::string& leaf, int& error,
                                      LeafStatus* status) const {
  checked_directories_.clear();
  if (status != nullptr) *status = {};
  MissingLeaf taken;
  if (!keeps_missing_leaf(dos_name)) taken = std::exchange(missing_leaf_, {});
  if (!starts_at_base(dos_name)) {
    reached_ = reach(dos_name, Links::refuse, leaf, error, status);
    return error == ERR_NONE ? &reached_ : nullptr;
  }
  leaf.clear();
  const std::vector<std::string_view> parts = components_of(dos_name);
  // A lookup of this very name through the same kept directories that found nothing: the
  // create that follows makes the file only where nothing is, so it need not look again;
  // where make_directories found those directories with nothing that waits since, they
  // need no look again either.
  const bool lookup_taken = !taken.dos_name.empty() && taken.dos_name == dos_name;
  if (lookup_taken && taken.directories_checked) {
    error = ERR_NONE;
    leaf = std::move(taken.host_name);
    return &kept_[parts.size() - 2].handle;
  }
  std::size_t failed = 0;
  const DirectoryHandle* dir = kept_directory(parts, parts.empty() ? 0 : parts.size() - 1, false, error, failed);
  if (dir != nullptr && !parts.empty()) {
    leaf = lookup_taken ? std::move(taken.host_name) : host_name_in(*dir, parts.back(), status);
  }
  return dir;
}

bool Dos::keeps_missing_leaf(std::string_view dos_name) const {
  if (!is_work_file(dos_name)) return false;
  missing_leaf_.directories_checked = false;
  return true;
}

int Dos::make_directories(std::string_view dos_path, std::size_t& failed) const {
  const std::vector<std::string_view> parts = components_of(dos_path);
  int error = ERR_NONE;
  checked_directories_.clear();
  kept_directory(parts, parts.size(), true, error, failed);
  if (error == ERR_NONE) checked_directories_ = joined_components(parts, parts.size());
  return error;
}

void Dos::park_read_file(std::string dos_name, int fd, int64_t size) const {
  close_parked_file();
  parked_ = {std::move(dos_name), fd, size};
}

int Dos::take_parked_file(std::string_view dos_name, int64_t& size) const {
  if (parked_.fd < 0) return -1;
  if (parked_.dos_name != dos_name) {
    close_parked_file();
    return -1;
  }
  const ParkedFile parked = std::exchange(parked_, {});
  size = parked.size;
  return parked.fd;
}

int64_t Dos::local_time_of(uint32_t dos_timestamp) const {
  if (!last_time_known_ || last_dos_time_ != dos_timestamp) {
    last_host_time_ = host_time_of_dos_time(dos_timestamp);
    last_dos_time_ = dos_timestamp;
    last_time_known_ = true;
  }
  return last_host_time_;
}

}  // namespace ixo
