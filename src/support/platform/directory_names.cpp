// DirectoryNames: each directory's names read once through its handle, looked up by a case-folded hash.
#include "support/platform/directory_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "support/platform/directory_handle.h"

namespace ixo {
namespace {

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::size_t DirectoryNames::FoldedHash::operator()(std::string_view name) const {
  // FNV-1a over the folded bytes.
  uint64_t hash = 14695981039346656037ull;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(fold(c));
    hash *= 1099511628211ull;
  }
  return static_cast<std::size_t>(hash);
}

bool DirectoryNames::FoldedEqual::operator()(std::string_view a, std::string_view b) const {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return fold(x) == fold(y); });
}

bool DirectoryNames::identity_of(const DirectoryHandle& dir, DirectoryIdentity& identity) {
  if (!dir.is_current()) return dir.identity(identity);
  if (!current_known_) {
    if (!dir.identity(current_)) return false;
    current_known_ = true;
  }
  identity = current_;
  return true;
}

DirectoryNames::Listing* DirectoryNames::known_listing_of(const DirectoryHandle& dir) {
  if (listings_.empty()) return nullptr;
  DirectoryIdentity identity;
  if (!identity_of(dir, identity)) return nullptr;
  const auto found = listings_.find(identity);
  return found == listings_.end() ? nullptr : &found->second;
}

DirectoryNames::Listing* DirectoryNames::listing_of(const DirectoryHandle& dir) {
  DirectoryIdentity identity;
  if (!identity_of(dir, identity)) return nullptr;
  const auto [at, inserted] = listings_.try_emplace(identity);
  if (inserted) {
    // A directory that cannot be read keeps an empty listing: the names the run makes in
    // it are still found, and it is not tried again for every name.
    std::vector<std::string> names;
    dir.read_names(names);
    ++directory_reads_;
    at->second.reserve(names.size());
    for (std::string& name : names) at->second.insert(std::move(name));
  }
  return &at->second;
}

std::string DirectoryNames::find_ignoring_case(const DirectoryHandle& dir, const std::string& name) {
  if (!dir.is_open()) return {};
  Listing* listing = listing_of(dir);
  if (listing == nullptr) return {};
  auto [first, last] = listing->equal_range(name);
  std::vector<std::string> candidates(first, last);
  std::sort(candidates.begin(), candidates.end());
  for (const std::string& candidate : candidates) {
    struct stat info;
    if (dir.status_of(candidate, Links::refuse, info)) return candidate;
    // Removed by someone else since the directory was read.
    note_removed(dir, candidate);
  }
  return {};
}

void DirectoryNames::note_added(const DirectoryHandle& dir, const std::string& name) {
  Listing* listing = known_listing_of(dir);
  if (listing == nullptr) return;
  auto [first, last] = listing->equal_range(name);
  if (std::find(first, last, name) == last) listing->insert(name);
}

void DirectoryNames::note_removed(const DirectoryHandle& dir, const std::string& name) {
  Listing* listing = known_listing_of(dir);
  if (listing == nullptr) return;
  auto [first, last] = listing->equal_range(name);
  const auto exact = std::find(first, last, name);
  if (exact != last) listing->erase(exact);
}

}  // namespace ixo
