// File identity, existence and replaceability by host path, from handles opened for their
// attributes only: the volume serial and file index identify a file (MinGW's stat gives
// every file inode 0).
#include "support/platform/program/host_file_status.h"

#include "support/platform/directory_names.h"
#include "support/platform/host_name_rules.h"
#include "support/platform/win32_support.h"

namespace ixo {
namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// An attribute handle of `path`; the reparse point itself with `own_link`.
HANDLE open_attributes(const std::string& path, bool own_link) {
  const std::wstring wide = wide_from_utf8(path);
  if (wide.empty()) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | (own_link ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::string& host_path) {
  const HANDLE handle = open_attributes(host_path, false);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  DirectoryIdentity identity;
  const bool known = identity_of(handle, identity);
  CloseHandle(handle);
  if (!known) return std::nullopt;
  return FileIdentity{identity.device, identity.inode};
}

bool host_file_exists(const std::string& host_path) {
  const HANDLE handle = open_attributes(host_path, false);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

bool missing_or_writable_regular_file(const std::string& host_path) {
  const std::size_t split = host_path.find_last_of("/\\");
  if (host_refuses_name(split == std::string::npos ? host_path : host_path.substr(split + 1))) return false;
  const HANDLE handle = open_attributes(host_path, true);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  constexpr DWORD REFUSED = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY |
                            FILE_ATTRIBUTE_DEVICE;
  return known && (info.dwFileAttributes & REFUSED) == 0;
}

}  // namespace ixo
