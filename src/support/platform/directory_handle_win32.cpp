// DirectoryHandle on a Windows host: each directory held by a handle that pins it (no
// FILE_SHARE_DELETE, so it cannot be renamed or removed while held), its children reached
// by name below it with no reparse point (junction, symbolic link) entered and checked to
// lie in it by the final path of their own handle.
#include "support/platform/directory_handle.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "support/platform/host_name_rules.h"
#include "support/platform/win32_support.h"

namespace ixo {
namespace {

// fd_ of the current directory: reached by relative names, never held.
constexpr int CURRENT_DIRECTORY = -100;

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/' || dir.back() == '\\') return dir + name;
  return dir + "/" + name;
}

// Whether `name` in directory `dir` reaches a file of another name: the system also takes
// its own 8.3 names (PROG~FBU for a long name) for the files they stand for, which the
// program never does (it keeps its own alias rule). A name the directory holds in another
// case is the same name.
bool is_system_short_name(const std::string& dir, const std::string& name) {
  if (name.find_first_of("*?") != std::string::npos || name == "." || name == "..") return false;
  const std::wstring wide = wide_from_utf8(join(dir, name));
  if (wide.empty()) return false;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  const std::wstring asked = wide_from_utf8(name);
  return CompareStringOrdinal(found.cFileName, -1, asked.c_str(), -1, TRUE) != CSTR_EQUAL;
}

// A directory handle that pins the directory; FILE_FLAG_OPEN_REPARSE_POINT opens a link or
// junction itself, which is then refused.
HANDLE open_directory_handle(const std::wstring& path, Links links) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (links == Links::refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, flags, nullptr);
}

// A directory, and with Links::refuse no reparse point; else ENOTDIR.
bool is_directory(HANDLE handle, Links links) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  return links == Links::follow || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The final path of an open handle, as the system resolves it now.
std::wstring final_path(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length + 1);
  }
}

// Whether `child` is a path below `parent`, comparing as the file system does (ignoring case).
bool lies_below(const std::wstring& child, const std::wstring& parent) {
  if (parent.empty() || child.size() <= parent.size()) return false;
  if (CompareStringOrdinal(child.c_str(), static_cast<int>(parent.size()), parent.c_str(),
                           static_cast<int>(parent.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  return parent.back() == L'\\' || child[parent.size()] == L'\\';
}

// The attributes of `path`, of a reparse point itself with Links::refuse; false, errno set.
bool information_of(const std::wstring& path, Links links, BY_HANDLE_FILE_INFORMATION& info) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (links == Links::refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return false;
  }
  const bool ok = GetFileInformationByHandle(handle, &info) != 0;
  if (!ok) set_errno_from_last_error();
  CloseHandle(handle);
  return ok;
}

// A new file may take the place of a writable regular file only: never of a reparse point,
// a directory or a read-only file.
bool is_replaceable(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// A new file `path` that no one else can have opened: CREATE_NEW never opens what is there.
int create_new_file(const std::wstring& path) {
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return -1;
  }
  return descriptor_for(handle, false);
}

}  // namespace

DirectoryHandle::~DirectoryHandle() {
  if (fd_ >= 0) _close(fd_);
}

DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, CLOSED)),
      path_(std::move(other.path_)),
      names_(other.names_),
      identity_(other.identity_),
      identity_known_(std::exchange(other.identity_known_, false)) {}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) _close(fd_);
    fd_ = std::exchange(other.fd_, CLOSED);
    path_ = std::move(other.path_);
    names_ = other.names_;
    identity_ = other.identity_;
    identity_known_ = std::exchange(other.identity_known_, false);
  }
  return *this;
}

DirectoryHandle DirectoryHandle::current(DirectoryNames* names) { return DirectoryHandle(CURRENT_DIRECTORY, "", names); }

bool DirectoryHandle::is_current() const { return fd_ == CURRENT_DIRECTORY; }

DirectoryHandle DirectoryHandle::root(DirectoryNames* names) { return open("/", names); }

DirectoryHandle DirectoryHandle::open(const std::string& path, DirectoryNames* names) {
  const std::wstring wide = wide_path(path);
  if (wide.empty()) {
    errno = ENOENT;
    return DirectoryHandle();
  }
  const HANDLE handle = open_directory_handle(wide, Links::follow);
  if (handle == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return DirectoryHandle();
  }
  if (!is_directory(handle, Links::follow)) {
    CloseHandle(handle);
    errno = ENOTDIR;
    return DirectoryHandle();
  }
  const int fd = descriptor_for(handle, true);
  return DirectoryHandle(fd, fd < 0 ? std::string() : path, fd < 0 ? nullptr : names);
}

DirectoryHandle DirectoryHandle::duplicate() const {
  if (fd_ == CURRENT_DIRECTORY) return current(names_);
  if (fd_ < 0) return DirectoryHandle();
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(GetCurrentProcess(), handle_of(fd_), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    set_errno_from_last_error();
    return DirectoryHandle();
  }
  const int fd = descriptor_for(copy, true);
  return DirectoryHandle(fd, fd < 0 ? std::string() : path_, fd < 0 ? nullptr : names_);
}

DirectoryHandle DirectoryHandle::open_child(const std::string& name, Links links) const {
  if (fd_ == CLOSED) {
    errno = EBADF;
    return DirectoryHandle();
  }
  const std::string path = join(path_, name);
  const std::wstring wide = wide_from_utf8(path);
  if (wide.empty() || name.empty()) {
    errno = ENOENT;
    return DirectoryHandle();
  }
  if (is_system_short_name(path_, name)) {
    errno = ENOENT;
    return DirectoryHandle();
  }
  const HANDLE handle = open_directory_handle(wide, links);
  if (handle == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return DirectoryHandle();
  }
  if (!is_directory(handle, links)) {
    CloseHandle(handle);
    errno = ENOTDIR;
    return DirectoryHandle();
  }
  // The child must lie in this very directory: its own final path starts with this one's.
  if (links == Links::refuse && name != "." && name != "..") {
    const HANDLE held = fd_ >= 0 ? handle_of(fd_) : open_directory_handle(L".", Links::follow);
    const std::wstring parent = final_path(held);
    if (fd_ < 0 && held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (!lies_below(final_path(handle), parent)) {
      CloseHandle(handle);
      errno = ENOTDIR;
      return DirectoryHandle();
    }
  }
  const int fd = descriptor_for(handle, true);
  return DirectoryHandle(fd, fd < 0 ? std::string() : path, fd < 0 ? nullptr : names_);
}

int DirectoryHandle::make_child(const std::string& name) const {
  const std::wstring wide = wide_from_utf8(join(path_, name));
  if (wide.empty()) return ENOENT;
  if (host_refuses_name(name) || is_system_short_name(path_, name)) return EACCES;
  if (!CreateDirectoryW(wide.c_str(), nullptr)) return set_errno_from_last_error();
  if (names_ != nullptr) names_->note_added(*this, name);
  return 0;
}

DirectoryHandle DirectoryHandle::open_parent(const std::string& path, std::string& leaf, DirectoryNames* names) {
  const std::size_t split = path.find_last_of("/\\");
  leaf = split == std::string::npos ? path : path.substr(split + 1);
  if (leaf.empty()) {
    errno = EISDIR;
    return DirectoryHandle();
  }
  if (split == std::string::npos) return current(names);
  return open(split == 0 ? std::string("/") : path.substr(0, split), names);
}

int DirectoryHandle::may_replace(const std::string& name) const {
  if (host_refuses_name(name) || is_system_short_name(path_, name)) return EACCES;
  BY_HANDLE_FILE_INFORMATION info;
  if (!information_of(wide_from_utf8(join(path_, name)), Links::refuse, info)) return errno == ENOENT ? 0 : errno;
  return is_replaceable(info) ? 0 : EACCES;
}

int DirectoryHandle::create_file(const std::string& name, bool likely_new, const LeafStatus* /*seen*/) const {
  // A device name or a name the system would cut (a trailing dot or space) would open
  // something else than the file asked for.
  if (host_refuses_name(name)) {
    errno = EACCES;
    return -1;
  }
  const std::wstring wide = wide_from_utf8(join(path_, name));
  if (wide.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (likely_new) {
    // Made at once where nothing is there, not even a file whose 8.3 name this is (the
    // create then fails with EEXIST); whatever is there is looked at as below.
    const int fd = create_new_file(wide);
    if (fd >= 0 || errno != EEXIST) {
      if (fd >= 0 && names_ != nullptr) names_->note_added(*this, name);
      return fd;
    }
  }
  if (is_system_short_name(path_, name)) {
    errno = EACCES;
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (information_of(wide, Links::refuse, info)) {
    if (!is_replaceable(info)) {
      errno = EACCES;
      return -1;
    }
    if (remove_file(name) != 0 && errno != ENOENT) return -1;
  }
  const int fd = create_new_file(wide);
  if (fd >= 0 && names_ != nullptr) names_->note_added(*this, name);
  return fd;
}

int DirectoryHandle::create_exclusive(const std::string& name) const {
  const std::wstring wide = wide_from_utf8(join(path_, name));
  if (wide.empty()) {
    errno = ENOENT;
    return -1;
  }
  const int fd = create_new_file(wide);
  if (fd >= 0 && names_ != nullptr) names_->note_added(*this, name);
  return fd;
}

int DirectoryHandle::create_temporary_file(std::string& name) const {
  // Random names: another process cannot foresee one, and a clash only costs another try.
  std::random_device entropy;
  std::mt19937_64 generator((static_cast<uint64_t>(entropy()) << 32) ^ entropy());
  constexpr int ATTEMPTS = 100;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    name = ".ixo-";
    for (uint64_t bits = generator(), k = 0; k < 16; ++k, bits >>= 4) name += DIGITS[bits & 15];
    name += ".tmp";
    const int fd = create_new_file(wide_from_utf8(join(path_, name)));
    if (fd >= 0) {
      if (names_ != nullptr) names_->note_added(*this, name);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;  // errno is EEXIST
}

int DirectoryHandle::rename_child(const std::string& from, const std::string& to) const {
  if (host_refuses_name(to) || is_system_short_name(path_, to)) return EACCES;
  const std::wstring source = wide_from_utf8(join(path_, from));
  const std::wstring target = wide_from_utf8(join(path_, to));
  if (source.empty() || target.empty()) return ENOENT;
  // A link at the target is replaced itself; MOVEFILE_REPLACE_EXISTING never follows it.
  if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return set_errno_from_last_error();
  if (names_ != nullptr) {
    names_->note_removed(*this, from);
    names_->note_added(*this, to);
  }
  return 0;
}

int DirectoryHandle::remove_file(const std::string& name) const {
  const std::wstring wide = wide_from_utf8(join(path_, name));
  if (wide.empty() || is_system_short_name(path_, name)) {
    errno = ENOENT;
    return ENOENT;
  }
  if (!DeleteFileW(wide.c_str())) return set_errno_from_last_error();
  if (names_ != nullptr) names_->note_removed(*this, name);
  return 0;
}

int DirectoryHandle::open_file(const std::string& name, int flags, Links links) const {
  const std::wstring wide = wide_from_utf8(join(path_, name));
  if (wide.empty() || host_refuses_name(name) || is_system_short_name(path_, name)) {
    errno = ENOENT;
    return -1;
  }
  const bool read_only = (flags & (_O_WRONLY | _O_RDWR)) == 0;
  const DWORD access = read_only ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const DWORD open_flags = FILE_ATTRIBUTE_NORMAL | (links == Links::refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  const HANDLE handle = CreateFileW(wide.c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING, open_flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      (links == Links::refuse && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
    CloseHandle(handle);
    errno = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : ELOOP;
    return -1;
  }
  return descriptor_for(handle, read_only);
}

bool DirectoryHandle::status_of(const std::string& name, Links links, struct stat& info) const {
  info = {};
  if (host_refuses_name(name) || is_system_short_name(path_, name)) {
    errno = ENOENT;
    return false;
  }
  BY_HANDLE_FILE_INFORMATION file;
  if (!information_of(wide_from_utf8(join(path_, name)), links, file)) return false;
  const DWORD attributes = file.dwFileAttributes;
  // A reparse point not followed is neither a file nor a directory: it is refused as a link is.
  if (links == Links::refuse && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    info.st_mode = 0;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.st_mode = static_cast<decltype(info.st_mode)>(_S_IFDIR | 0755);
  } else {
    info.st_mode = static_cast<decltype(info.st_mode)>(
        _S_IFREG | ((attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644));
  }
  info.st_size = static_cast<decltype(info.st_size)>(uint64_t{file.nFileSizeHigh} << 32 | file.nFileSizeLow);
  info.st_mtime = static_cast<decltype(info.st_mtime)>(unix_ns_from_file_time(file.ftLastWriteTime) / 1000000000);
  info.st_dev = static_cast<decltype(info.st_dev)>(file.dwVolumeSerialNumber);
  info.st_ino = static_cast<decltype(info.st_ino)>(file.nFileIndexLow);
  info.st_nlink = static_cast<decltype(info.st_nlink)>(file.nNumberOfLinks);
  return true;
}

bool DirectoryHandle::read_names(std::vector<std::string>& names) const {
  names.clear();
  if (fd_ == CLOSED) return false;
  const std::wstring pattern = wide_path(path_) + L"\\*";
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring_view host = found.cFileName;
    if (host != L"." && host != L"..") names.push_back(utf8_from_wide(host));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return true;
}

bool DirectoryHandle::holds_directory(const std::string& name, const DirectoryIdentity& identity) const {
  // As open_child verifies a child: by its volume serial and file index, no reparse point.
  BY_HANDLE_FILE_INFORMATION info;
  if (host_refuses_name(name) || !information_of(wide_from_utf8(join(path_, name)), Links::refuse, info)) return false;
  const DWORD attributes = info.dwFileAttributes;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
         DirectoryIdentity{info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow} ==
             identity;
}

bool DirectoryHandle::identity(DirectoryIdentity& identity) const {
  // A held handle names one directory for its whole life; the current directory may change.
  if (identity_known_) {
    identity = identity_;
    return true;
  }
  if (fd_ >= 0) {
    if (!identity_of(handle_of(fd_), identity)) return false;
    identity_ = identity;
    identity_known_ = true;
    return true;
  }
  if (fd_ != CURRENT_DIRECTORY) return false;
  const HANDLE handle = open_directory_handle(L".", Links::follow);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = identity_of(handle, identity);
  CloseHandle(handle);
  return known;
}

mode_t mode_with_attributes(mode_t mode, uint8_t attributes) {
  if (attributes & 0x01) return static_cast<mode_t>(mode & ~static_cast<mode_t>(_S_IWRITE | 0022));
  return static_cast<mode_t>(mode | _S_IWRITE);
}

}  // namespace ixo
