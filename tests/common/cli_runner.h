// Test helpers: temporary directories and runs of the real ixo binary inside them.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace ixo::test {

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
  ~TempDir() {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;  // the directory
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  if (!path.parent_path().empty()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What one run of the program gave.
struct RunResult {
  int status = -1;     // exit status, or 128 + signal number
  std::string output;  // everything written to standard output
  std::string errors;  // everything written to standard error
};

// Runs the ixo binary with `args` in directory `cwd`, with `input` as its standard input
// (a file, so it ends after those bytes). `shell_prefix`, when given, is run by /bin/sh
// before exec (for example "ulimit -f 100; trap '' XFSZ;").
inline RunResult run_ixo(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                         const std::string& input = "", const std::string& shell_prefix = "") {
  TempDir io;
  write_file(io / "stdin", input);
  const std::string out_path = (io / "stdout").string();
  const std::string err_path = (io / "stderr").string();
  const std::string in_path = (io / "stdin").string();
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<std::string> argv_strings;
    if (shell_prefix.empty()) {
      argv_strings.push_back(IXO_BINARY);
      argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    } else {
      argv_strings = {"/bin/sh", "-c", shell_prefix + " \"$0\" \"$@\"", IXO_BINARY};
      argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    }
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  RunResult result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  result.output = read_file(out_path);
  result.errors = read_file(err_path);
  return result;
}

}  // namespace ixo::test
