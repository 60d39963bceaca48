// Test fixture for the filters' file operations: a fresh scratch directory as the current directory, and a Dos on a silent console.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/golden.h"
#include "support/platform/console.h"
#include "support/platform/dos.h"
#include "support/platform/program_stop.h"

namespace ixo::test {

class FilterFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "ixo_filters_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    std::filesystem::current_path(directory_);
    null_fd_ = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(null_fd_, 0);
    console_ = std::make_unique<Console>(null_fd_, false);
    dos_ = std::make_unique<Dos>(*console_);
  }

  void TearDown() override {
    dos_.reset();
    console_.reset();
    if (null_fd_ >= 0) ::close(null_fd_);
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  Dos& dos() { return *dos_; }

  static void write_bytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static std::vector<uint8_t> bytes_of_file(const std::string& name) { return read_file_bytes(name); }

  // The exit status of the ProgramStop that `run` throws, or -1 when it returns.
  static int stop_status(const std::function<void()>& run) {
    try {
      run();
    } catch (const ProgramStop& stop) {
      return stop.exit_status;
    }
    return -1;
  }

 private:
  std::filesystem::path previous_;   // current directory before the test
  std::filesystem::path directory_;  // the scratch directory of the test
  int null_fd_ = -1;                 // /dev/null, the console's output
  std::unique_ptr<Console> console_;
  std::unique_ptr<Dos> dos_;
};

}  // namespace ixo::test
