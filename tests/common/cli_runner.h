// Test helpers: runs of the real ixo binary in scratch directories.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/run_setup.h"
#include "common/scratch_dir.h"
#ifdef _WIN32
#include "common/ixo_process_win32.h"
#else
#include "common/ixo_process_posix.h"
#endif

namespace ixo::test {

// Runs the ixo binary with `args` in directory `cwd`, with `input` as its standard input
// (a file, so it ends after those bytes). `shell_prefix`, when given, is run by /bin/sh
// before exec (for example "ulimit -f 100; trap '' XFSZ;").
inline RunResult run_ixo(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                         const std::string& input = "", const std::string& shell_prefix = "") {
  RunSetup setup;
  setup.input = input;
  setup.shell_prefix = shell_prefix;
  return IxoProcess(cwd, args, setup).wait();
}

// A setup whose standard input is a terminal on which `keys` were typed.
inline RunSetup typing(const std::string& keys) {
  RunSetup setup;
  setup.input = keys;
  setup.input_on_terminal = true;
  return setup;
}

// A setup that pins the run to one processor, so that every command works on one thread.
inline RunSetup on_one_cpu() {
  RunSetup setup;
  setup.one_cpu = true;
  return setup;
}

inline RunResult run_ixo(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                         const RunSetup& setup) {
  return IxoProcess(cwd, args, setup).wait();
}

}  // namespace ixo::test
