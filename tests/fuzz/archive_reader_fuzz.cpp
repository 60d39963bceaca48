// Fuzz target: an arbitrary file read as an archive by the L, T and X commands, through the program's own code.
//
// The input is written to A.IXO in a private scratch directory (the process's current
// directory from the first input on), then each command runs as the program runs it: a
// fresh Dos on a console that writes to memory, the command, the final check of the
// pending I/O error, and every stop caught as main catches it. Test and Extract run
// twice: with workers restoring ahead, and on one thread through the work files.
// Properties: no sanitizer report, every stop has a status the program defines and ends
// its output with a message line, the archive is never written, and Extract writes
// nothing outside the directory it runs in.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "cli/extract_command.h"
#include "cli/list_command.h"
#include "cli/options.h"
#include "fuzz_check.h"
#include "support/platform/console.h"
#include "support/platform/dos.h"
#include "support/platform/program_stop.h"

namespace {

namespace fs = std::filesystem;

constexpr char ARCHIVE_NAME[] = "A.IXO";
// Workers of the parallel restore: the program takes one per processor; a few take the
// same paths at a fraction of the cost per input.
constexpr int WORKERS = 3;

// The scratch directory of this process: `root` holds only `work`, the current directory
// in which the commands run; anything else appearing in `root` escaped from `work`.
// Removed with everything in it when the process ends normally.
class Scratch {
 public:
  Scratch() {
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0
                              ? fs::path("/dev/shm")
                              : fs::temp_directory_path();
    std::string pattern = (base / "ixo-fuzz-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    root_ = pattern;
    work_ = root_ / "work";
    fs::create_directory(work_);
    FUZZ_CHECK(chdir(work_.c_str()) == 0);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& root() const { return root_; }
  const fs::path& work() const { return work_; }

 private:
  fs::path root_;  // private directory of this process
  fs::path work_;  // root/work, the current directory of every command
};

Scratch& scratch() {
  static Scratch made;
  return made;
}

// Statuses a command may end with on a damaged archive: success, not an archive, wrong
// version, the DOS error numbers of failed file operations (missing file or path, access
// denied, short read or write), an unsafe entry passed over (134) and failed checks (135).
bool is_defined_status(int status) {
  static const std::set<int> defined = {0, 1, 2, 3, 5, 100, 101, 134, 135};
  return defined.count(status) != 0;
}

template <typename Command>
void run_command(Command command, const char* letter) {
  ixo::Console console(-1, false);
  ixo::Options options;
  options.command = letter;
  options.archive_name = ARCHIVE_NAME;
  int status = 0;
  std::string output;
  try {
    ixo::Dos dos(console);
    command(dos, options);
    dos.io().check_pending();
  } catch (const ixo::ProgramStop& stop) {
    status = stop.exit_status;
    output = stop.console_text;
  }
  output = console.buffered() + output;
  if (!is_defined_status(status)) {
    std::fprintf(stderr, "command %s ended with status %d: %s\n", letter, status, output.c_str());
    FUZZ_CHECK(is_defined_status(status));
  }
  if (status != 0) FUZZ_CHECK(output.size() >= 2 && output.compare(output.size() - 2, 2, "\r\n") == 0);
}

// True when A.IXO still holds exactly the input: readers never write the archive.
bool archive_unchanged(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(ARCHIVE_NAME, "rb");
  if (file == nullptr) return false;
  std::vector<uint8_t> bytes(size + 1);
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return got == size && std::equal(data, data + size, bytes.begin());
}

void write_archive(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(ARCHIVE_NAME, "wb");
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
  FUZZ_CHECK(std::fclose(file) == 0);
}

// Removes everything the commands left in the work directory but the archive, and
// checks that nothing was written beside the work directory.
void clean_scratch() {
  const Scratch& s = scratch();
  for (const auto& entry : fs::directory_iterator(s.root())) {
    if (entry.path() != s.work()) {
      std::fprintf(stderr, "written outside the extraction directory: %s\n", entry.path().c_str());
      FUZZ_CHECK(entry.path() == s.work());
    }
  }
  for (const auto& entry : fs::directory_iterator(s.work())) {
    if (entry.path().filename() == ARCHIVE_NAME) continue;
    std::error_code ec;
    fs::remove_all(entry.path(), ec);
    FUZZ_CHECK(!ec);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scratch();
  write_archive(data, size);
  using ixo::Dos;
  using ixo::Options;
  run_command([](Dos& dos, const Options& options) { ixo::list_archive(dos, options); }, "L");
  // With workers restoring entries ahead (as the program runs them, with as many as a
  // small machine has processors), then on one thread through the work files.
  run_command([](Dos& dos, const Options& options) { ixo::test_archive(dos, options, ixo::RestoreWorkers{WORKERS}); }, "T");
  run_command([](Dos& dos, const Options& options) { ixo::extract_archive(dos, options, ixo::RestoreWorkers{WORKERS}); }, "X");
  clean_scratch();
  run_command([](Dos& dos, const Options& options) { ixo::test_archive(dos, options, ixo::RestoreWorkers{1}); }, "T");
  run_command([](Dos& dos, const Options& options) { ixo::extract_archive(dos, options, ixo::RestoreWorkers{1}); }, "X");
  FUZZ_CHECK(archive_unchanged(data, size));
  clean_scratch();
  return 0;
}
