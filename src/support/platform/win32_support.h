// What the Win32 platform files share: UTF-8 host names as UTF-16, descriptors over handles,
// errno values from Win32 errors, file identity and times from an open handle.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "support/platform/directory_names.h"

namespace ixo {

// Host names are UTF-8 in the program and UTF-16 for the system; names never pass through
// the ANSI code page. Bytes that are not UTF-8 give an empty result.
std::wstring wide_from_utf8(std::string_view utf8);
std::string utf8_from_wide(std::wstring_view wide);
// The system's name of host path `path` ("" is the current directory).
std::wstring wide_path(const std::string& path);

// The errno value closest to a Win32 error (EACCES for a sharing violation, ENOENT for a
// missing file or path, ...); EIO for errors without one.
int errno_from_win32(DWORD error);
// errno_from_win32(GetLastError()), also stored in errno.
int set_errno_from_last_error();

// A C run-time descriptor (binary mode: no line-end translation) that owns `handle`; -1
// when none could be had (the handle is then closed).
int descriptor_for(HANDLE handle, bool read_only);
// The handle of descriptor `fd`; INVALID_HANDLE_VALUE when it has none.
HANDLE handle_of(int fd);

// The volume serial number and file index of an open file or directory: its identity, as
// device and inode are on POSIX (the C run-time's stat gives every file inode 0).
bool identity_of(HANDLE handle, DirectoryIdentity& identity);

// Nanoseconds since 1970-01-01 UTC of a file time, and the reverse.
// The system attributes `now` with read-only, hidden, system and archive as `attributes`
// gives them (DOS bits); the system's other bits stay.
DWORD with_dos_attributes(DWORD now, uint8_t attributes);
int64_t unix_ns_from_file_time(const FILETIME& time);
FILETIME file_time_from_unix_seconds(int64_t seconds);

// Positioned and plain transfers on a handle: the bytes moved, -1 with errno set.
int64_t read_handle(HANDLE handle, void* bytes, std::size_t count, int64_t offset);
int64_t write_handle(HANDLE handle, const void* bytes, std::size_t count, int64_t offset);

}  // namespace ixo
