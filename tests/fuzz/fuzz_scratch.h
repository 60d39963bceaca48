// A private scratch directory per fuzz process, made the current directory: `root` holds
// only `work`; anything else appearing in `root` escaped from `work`.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "fuzz_check.h"

namespace fuzz {

class Scratch {
 public:
  Scratch() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
#ifdef _WIN32
    // No mkdtemp: a random name, made only if no one has it.
    std::random_device seed;
    do {
      root_ = base / ("ixo-fuzz-" + std::to_string(seed()));
    } while (!std::filesystem::create_directory(root_, ec));
#else
    std::string pattern = (base / "ixo-fuzz-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    root_ = pattern;
#endif
    work_ = root_ / "work";
    std::filesystem::create_directory(work_);
    FUZZ_CHECK(chdir(work_.string().c_str()) == 0);
  }
  // Removed with everything in it when the process ends normally.
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& work() const { return work_; }

  // Checks that nothing was written beside `work`, then empties `work` but for `keep`.
  void clean(const std::filesystem::path& keep = {}) const {
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      if (entry.path() != work_) {
        std::fprintf(stderr, "written outside the work directory: %s\n", entry.path().string().c_str());
        FUZZ_CHECK(entry.path() == work_);
      }
    }
    for (const auto& entry : std::filesystem::directory_iterator(work_)) {
      if (!keep.empty() && entry.path().filename() == keep) continue;
      std::error_code ec;
      std::filesystem::remove_all(entry.path(), ec);
      FUZZ_CHECK(!ec);
    }
  }

 private:
  std::filesystem::path root_;  // private directory of this process
  std::filesystem::path work_;  // root/work, the current directory
};

// The process's one scratch directory, made on first use.
inline Scratch& scratch() {
  static Scratch made;
  return made;
}

}  // namespace fuzz
