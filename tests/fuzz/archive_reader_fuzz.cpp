// Fuzz target: an arbitrary file read as an archive by the L, T and X commands, through the program's own code.
//
// The input is written to A.IXO in a private scratch directory (the process's current
// directory from the first input on), then each command runs as the program runs it: a
// fresh Dos on a console that writes to memory, the command, the final check of the
// pending I/O error, and every stop caught as main catches it. Test and Extract run
// three times: with workers restoring ahead, with a look-ahead small enough that larger
// entries are streamed, and on one thread through the work files.
// Properties: no sanitizer report, every stop has a status the program defines and ends
// its output with a message line, the archive is never written, and Extract writes
// nothing outside the directory it runs in.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli/extract_command.h"
#include "cli/list_command.h"
#include "cli/options.h"
#include "fuzz_check.h"
#include "fuzz_scratch.h"
#include "support/platform/console.h"
#include "support/platform/dos.h"
#include "support/platform/program_stop.h"

namespace {

constexpr char ARCHIVE_NAME[] = "A.IXO";
// Workers of the parallel restore: the program takes one per processor; a few take the
// same paths at a fraction of the cost per input.
constexpr int WORKERS = 3;
// A look-ahead budget that entries of a few KB exceed, so that they take the streamed path.
constexpr int64_t SMALL_BUDGET = 4096;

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::scratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Scratch& scratch = fuzz::scratch();
  write_archive(data, size);
  using ixo::Dos;
  using ixo::Options;
  using ixo::RestoreWorkers;
  run_command([](Dos& dos, const Options& options) { ixo::list_archive(dos, options); }, "L");
  // With workers restoring entries ahead (as the program runs them, with as many as a
  // small machine has processors); with a look-ahead so small that every entry of more
  // than a few KB is streamed; then on one thread through the work files.
  for (const RestoreWorkers workers : {RestoreWorkers{WORKERS}, RestoreWorkers{WORKERS, SMALL_BUDGET}, RestoreWorkers{1}}) {
    run_command([&workers](Dos& dos, const Options& options) { ixo::test_archive(dos, options, workers); }, "T");
    run_command([&workers](Dos& dos, const Options& options) { ixo::extract_archive(dos, options, workers); }, "X");
    scratch.clean(ARCHIVE_NAME);
  }
  FUZZ_CHECK(archive_unchanged(data, size));
  return 0;
}
