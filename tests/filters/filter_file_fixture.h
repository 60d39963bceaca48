// Test fixture for the filters' file operations: a fresh scratch directory as the current directory, and a Dos on a silent console.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "common/golden.h"
#include "common/scratch_dir.h"
#include "support/platform/console.h"
#include "support/platform/dos.h"
#include "support/platform/program_stop.h"

namespace ixo::test {

class FilterFileTest : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    null_fd_ = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(null_fd_, 0);
    console_ = std::make_unique<Console>(null_fd_, false);
    dos_ = std::make_unique<Dos>(*console_);
  }

  void TearDown() override {
    dos_.reset();
    console_.reset();
    if (null_fd_ >= 0) ::close(null_fd_);
    ScratchDirTest::TearDown();
  }

  Dos& dos() { return *dos_; }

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
  int null_fd_ = -1;                 // /dev/null, the console's output
  std::unique_ptr<Console> console_;
  std::unique_ptr<Dos> dos_;
};

}  // namespace ixo::test
