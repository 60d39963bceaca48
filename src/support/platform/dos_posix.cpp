// The DOS services of a run on a POSIX host: name lookup, delete, attributes, directories, memory.
#include <dirent.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/platform/dos.h"

namespace ixo {
namespace {

// The key under which a host directory's shown names are kept: its lexically normal form.
std::string directory_key(const std::string& host_dir) {
  std::string key = std::filesystem::path(host_dir).lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key.empty() ? "." : key;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Upper-cases a-z only, like the DOS name rules; no length limit.
std::string upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The first host name in `dir` (byte order) equal to `name` ignoring ASCII case.
std::string find_ignoring_case(const std::string& dir, const std::string& name) {
  DIR* handle = opendir(dir.empty() ? "." : dir.c_str());
  if (handle == nullptr) return {};
  std::string best;
  while (dirent* entry = readdir(handle)) {
    const char* host = entry->d_name;
    if (strcasecmp(host, name.c_str()) == 0 && (best.empty() || best > host)) best = host;
  }
  closedir(handle);
  return best;
}

}  // namespace

void Dos::remember_name(const std::string& host_dir, const std::string& dos_name, const std::string& host_name) {
  shown_names_[{directory_key(host_dir), dos_name}] = host_name;
}

std::string Dos::host_path(std::string_view dos_name, int* error) const {
  if (error != nullptr) *error = kErrNone;
  if (dos_name.size() >= 2 && dos_name[1] == ':') {
    if (error != nullptr) *error = kErrInvalidDrive;
    return {};
  }
  std::string current;
  if (!dos_name.empty() && (dos_name[0] == '\\' || dos_name[0] == '/')) current = "/";
  std::size_t start = 0;
  while (start <= dos_name.size()) {
    std::size_t end = dos_name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = dos_name.size();
    std::string component(dos_name.substr(start, end - start));
    start = end + 1;
    if (component.empty()) continue;
    if (component != "." && component != "..") {
      // A trailing dot means "no extension", as on DOS.
      while (component.size() > 1 && component.back() == '.') component.pop_back();
      auto shown = shown_names_.find({directory_key(current.empty() ? "." : current), upper_ascii(component)});
      if (shown != shown_names_.end()) {
        component = shown->second;
      } else {
        struct stat info;
        if (lstat(join(current, component).c_str(), &info) != 0) {
          std::string found = find_ignoring_case(current, component);
          if (!found.empty()) component = found;
        }
      }
    }
    current = join(current, component);
  }
  return current;
}

void Dos::delete_file(std::string_view name) {
  const std::string path = host_path(name);
  if (!path.empty()) unlink(path.c_str());
}

void Dos::set_file_attributes(std::string_view name, uint8_t attributes) {
  const std::string path = host_path(name);
  struct stat info;
  if (path.empty() || stat(path.c_str(), &info) != 0) return;
  mode_t mode = info.st_mode & 07777;
  const mode_t old_mode = mode;
  if (attributes & 0x01) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else {
    mode |= S_IWUSR;
  }
  if (mode != old_mode) chmod(path.c_str(), mode);
}

void Dos::make_dir(std::string_view name, Check check) {
  int error = kErrNone;
  const std::string path = host_path(name, &error);
  std::string location = "mkdir " + std::string(name);
  if (error != kErrNone) {
    io_.fail(check, error, std::move(location));
    return;
  }
  if (check == Check::checked) io_.check_pending();
  if (mkdir(path.c_str(), 0777) != 0) {
    const int err = errno;
    int code = dos_error_from_errno(err, IoKind::other);
    if (err == ENOENT) code = kErrPathNotFound;
    io_.fail(check, code, std::move(location));
  }
}

int64_t Dos::free_memory() const {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    std::ifstream statm("/proc/self/statm");
    int64_t pages = 0;
    statm >> pages;
    const int64_t used = pages * sysconf(_SC_PAGESIZE);
    return std::max<int64_t>(0, static_cast<int64_t>(limit.rlim_cur) - used);
  }
  // The host's available memory. sysinfo is cheap enough to ask before every file; only
  // when its free RAM is low is the kernel's own estimate read, which counts the page
  // cache it can reclaim as well.
  struct sysinfo info;
  if (sysinfo(&info) == 0) {
    const int64_t free_ram = static_cast<int64_t>(info.freeram + info.bufferram) * static_cast<int64_t>(info.mem_unit);
    if (free_ram >= (int64_t{64} << 20)) return free_ram;
  }
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  int64_t value = 0;
  std::string unit;
  while (meminfo >> key >> value >> unit) {
    if (key == "MemAvailable:") return value * 1024;
  }
  return INT64_MAX;
}

}  // namespace ixo
