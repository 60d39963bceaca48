// SourceOpener's chain of verified directories, alike on every host: each directory of a
// source is opened again below the one before it and checked to be the one collected.
#include <algorithm>
#include <cerrno>

#include "support/platform/io_errors.h"
#include "support/platform/source_files.h"

namespace ixo {

const DirectoryHandle* SourceOpener::directory(int32_t index, int& dos_error) {
  if (!chain_.empty() && chain_.back().first == index) return &chain_.back().second;
  wanted_.clear();
  for (int32_t at = index; at >= 0; at = (*directories_)[static_cast<std::size_t>(at)].parent) wanted_.push_back(at);
  std::reverse(wanted_.begin(), wanted_.end());
  if (wanted_.empty()) {
    dos_error = ERR_PATH_NOT_FOUND;
    return nullptr;
  }
  std::size_t kept = 0;
  while (kept < chain_.size() && kept < wanted_.size() && chain_[kept].first == wanted_[kept]) ++kept;
  chain_.erase(chain_.begin() + static_cast<std::ptrdiff_t>(kept), chain_.end());
  for (std::size_t i = kept; i < wanted_.size(); ++i) {
    const SourceDirectory& record = (*directories_)[static_cast<std::size_t>(wanted_[i])];
    // The start is the user's own path; below it no link is entered.
    DirectoryHandle handle =
        i == 0 ? DirectoryHandle::open(record.host_name) : chain_.back().second.open_child(record.host_name);
    if (!handle.is_open()) {
      dos_error = errno == ENOENT ? ERR_PATH_NOT_FOUND : dos_error_from_errno(errno, IoKind::other);
      return nullptr;
    }
    DirectoryIdentity now;
    if (!handle.identity(now) || now != record.identity) {
      dos_error = ERR_PATH_NOT_FOUND;
      return nullptr;
    }
    chain_.emplace_back(wanted_[i], std::move(handle));
  }
  return &chain_.back().second;
}

}  // namespace ixo
