// Scratch directories for tests: a directory removed with its contents, a fixture that runs
// each test inside one, and whole-file reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/host_support.h"

namespace ixo::test {

// Removes `dir` with all its contents, read-only files and directories included (Windows
// deletes no read-only file); failures are ignored.
inline void remove_tree(const std::filesystem::path& dir) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
  }
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir, ec);
}

// A fresh directory below the system's temporary directory, removed with all its
// contents (read-only files included) when the object goes.
class TempDir {
 public:
  TempDir() {
    std::random_device seed;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("ixo-test-" + std::to_string(seed()));
      std::error_code ec;
      if (std::filesystem::create_directory(path_, ec)) break;
    }
  }
  ~TempDir() { remove_tree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;  // the directory
};

// Runs each test in a fresh TempDir that is the current directory while the test runs.
class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(scratch_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }
  const std::filesystem::path& scratch_dir() const { return scratch_.path(); }

 private:
  TempDir scratch_;                  // the scratch directory, removed after the test
  std::filesystem::path previous_;  // current directory before the test
};

// The host path of a UTF-8 name. On Windows a path made from a narrow string goes through
// the ANSI code page, so UTF-8 names are handed over as UTF-8.
inline std::filesystem::path host_path(std::string_view utf8) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
  return std::filesystem::path(std::string(utf8));
#endif
}

// Writes `bytes` as the whole file, creating the directories on its path.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (!path.parent_path().empty()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void write_file(const char* name, std::string_view bytes) { write_file(host_path(name), bytes); }
inline void write_file(const std::string& name, std::string_view bytes) { write_file(host_path(name), bytes); }

inline void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  return std::move(bytes).str();
}
inline std::string read_file(const char* name) { return read_file(host_path(name)); }
inline std::string read_file(const std::string& name) { return read_file(host_path(name)); }

// Every entry below `dir` (links not followed) by its name with `/`, with its kind, write
// permission and contents.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
    const std::filesystem::file_status status = item.symlink_status();
    const bool writable = (status.permissions() & std::filesystem::perms::owner_write) != std::filesystem::perms::none;
    std::string value = writable ? "rw:" : "ro:";
    if (std::filesystem::is_symlink(status)) {
      value += "<link " + std::filesystem::read_symlink(item.path()).string() + ">";
    } else if (std::filesystem::is_directory(status)) {
      value += "<dir>";
    } else {
      value += read_file(item.path());
    }
    files[utf8_string(std::filesystem::relative(item.path(), dir))] = value;
  }
  return files;
}

}  // namespace ixo::test
