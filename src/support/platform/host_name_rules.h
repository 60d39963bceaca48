// Names the host's file system would not create as they are given, and its path separators.
#pragma once

#include <string_view>

namespace ixo {

// Whether the host would not make a file or directory of exactly this name (one path
// component): on Windows a reserved device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9,
// with any extension, which would open the device) or a name ending in a dot or a space
// (which the system cuts off, so another name would be written), or one holding a
// character below 32 or one of < > : " | ? * (refused, or for ':' a data stream of
// another file). POSIX hosts refuse none.
// Such a name is an unsafe destination.
bool host_refuses_name(std::string_view name);

// Whether `c` separates the components of a host path: '/' (a POSIX name may hold a
// backslash), on Windows '\\' too.
bool is_host_separator(char c);

}  // namespace ixo
