// Add with many workers against Add with one: the same archive, console bytes, stops and files left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <random>

#include "common/archive_reader.h"
#include "common/cli_runner.h"
#include "common/host_support.h"
#include "common/test_inputs.h"
#include "cli/add/add_command.h"
#include "cli/command_line.h"
#include "support/platform/dos.h"
#include "support/platform/program_stop.h"

namespace ixo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_ixo;
using test::TempDir;
using test::write_file;
using test::random_bytes;

std::string english(std::size_t n, int variant) {
  static constexpr std::string_view words[] = {"that ",  "which ",   "the ",   "question ", "nation ",
                                               "would ", "you are ", "ought ", "\r\n"};
  return test::random_words(n, static_cast<uint32_t>(variant), words);
}

// A tree of every kind of file Add meets: text, delta-coded data, noise that grows,
// empty files, a 513216-byte file, read-only files, nested directories.
void build_mixed_tree(const fs::path& root) {
  for (int i = 0; i < 12; ++i) {
    const fs::path dir = root / (i % 3 == 0 ? "" : i % 3 == 1 ? "sub" : "sub/deep");
    write_file(dir / ("t" + std::to_string(i) + ".txt"), english(1000 + 5000 * i, i));
    std::string ramp;
    for (int k = 0; k < 3000 + 2500 * i; ++k) ramp.push_back(static_cast<char>(k * (i + 1) + k / 300));
    write_file(dir / ("d" + std::to_string(i) + ".dat"), ramp);
    write_file(dir / ("n" + std::to_string(i) + ".bin"), random_bytes(200 + 700 * i, static_cast<uint32_t>(i)));
    if (i % 4 == 0) write_file(dir / ("e" + std::to_string(i)), "");
  }
  write_file(root / "big.pic", random_bytes(513216, 99).replace(0, 300000, std::string(300000, 'A')));
  write_file(root / "world95.txt", random_bytes(5000, 42));
  test::make_read_only(root / "sub" / "t1.txt");
  test::make_read_only(root / "n3.bin");
}

// What one in-process Add left: status, console text, archive bytes, work files.
struct AddOutcome {
  int status = 0;
  std::string console;
  std::string archive;
  std::vector<std::string> work_files;
  bool operator==(const AddOutcome&) const = default;
};

// Runs Add in-process in `dir` with `workers` threads, standard input at its end.
AddOutcome add_in_process(const fs::path& dir, const std::vector<std::string>& parameters, const fs::path& archive,
                          int workers) {
  const fs::path saved = fs::current_path();
  fs::current_path(dir);
  const int saved_stdin = dup(STDIN_FILENO);
  const int null_input = open("/dev/null", O_RDONLY);
  dup2(null_input, STDIN_FILENO);
  close(null_input);
  AddOutcome outcome;
  Console console(-1, false);
  {
    Dos dos(console);
    const Options options = parse_command_line(parameters, [](const std::string&) { return false; });
    try {
      run_add(dos, options, workers);
      dos.io().check_pending();
    } catch (const ProgramStop& stop) {
      outcome.status = stop.exit_status;
      console.write(stop.console_text);
    }
  }
  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);
  outcome.console = console.buffered();
  outcome.archive = read_file(archive);
  for (const char* name : {"$$temp~~.dat", "~~temp$$.dat", "~~temp$$.out"}) {
    if (fs::exists(dir / name)) outcome.work_files.push_back(std::string(name) + ":" + read_file(dir / name));
  }
  fs::current_path(saved);
  return outcome;
}

TEST(ParallelAddCli, ManyWorkersGiveTheBytesOfOne) {
  TempDir root;
  build_mixed_tree(root / "tree");
  const AddOutcome one = add_in_process(root / "tree", {"a", "/r", "../one.ixo"}, root / "ONE.IXO", 1);
  const AddOutcome many = add_in_process(root / "tree", {"a", "/r", "../many.ixo"}, root / "MANY.IXO", 6);
  ASSERT_EQ(one.status, 0) << one.console;
  EXPECT_GT(one.archive.size(), 100000u);
  EXPECT_TRUE(one == many);
  // Read-only sources are restored to read-only.
  EXPECT_TRUE(test::is_read_only(root / "tree" / "sub" / "t1.txt"));
}

TEST(ParallelAddCli, BinaryOnOneCpuAndOnAllGivesTheSameArchiveAndConsole) {
  TempDir root;
  build_mixed_tree(root / "tree");
  const auto one = run_ixo(root / "tree", {"a", "/r", "../same.ixo"}, test::on_one_cpu());
  const std::string one_archive = read_file(root / "SAME.IXO");
  const auto all = run_ixo(root / "tree", {"a", "/r", "../same.ixo"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(all.status, 0);
  EXPECT_TRUE(one.output == all.output);
  EXPECT_TRUE(one_archive == read_file(root / "SAME.IXO"));
}

// Machine-like data in pieces of a few kilobytes: text, samples, noise, zeros and copies
// of earlier pieces near and far, so the search meets every kind of match across segments.
std::string mixed_machine_data(std::size_t n, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string data;
  while (data.size() < n) {
    const std::size_t piece = 500 + generator() % 20000;
    switch (generator() % 5) {
      case 0: data += english(piece, static_cast<int>(generator())); break;
      case 1:
        for (std::size_t k = 0; k < piece; ++k) data.push_back(static_cast<char>(k * 3 + k / 97 + (k % 7 == 0)));
        break;
      case 2: data += random_bytes(piece, static_cast<uint32_t>(generator())); break;
      case 3: data.append(piece, '\0'); break;
      default:
        if (data.size() > piece) data += data.substr(generator() % (data.size() - piece), piece);
    }
  }
  data.resize(n);
  return data;
}

// Files of half a megabyte and more are started before their turn, the largest first, and
// one over a quarter of the look-ahead budget (4 MB) goes to the writer's streaming path,
// the small files after it read once the writer has begun it: none of this shows in the
// bytes, among small and empty files before, between and after them.
TEST(ParallelAddCli, LargeAndStreamedFilesAmongSmallOnesGiveTheBytesOfOne) {
  TempDir root;
  const fs::path tree = root / "tree";
  const std::size_t large_sizes[] = {600000, 2100000, 4500000, 1100000, 0, 3000000};
  for (std::size_t i = 0; i < std::size(large_sizes); ++i) {
    for (int k = 0; k < 40; ++k) {
      const std::string name = "s" + std::to_string(i) + "_" + std::to_string(k);
      write_file(tree / (name + ".txt"), english(500 + 97 * static_cast<std::size_t>(k), k));
      write_file(tree / (name + ".bin"), random_bytes(300 + 50 * static_cast<std::size_t>(k), static_cast<uint32_t>(k)));
    }
    const std::string large = "s" + std::to_string(i) + "_large";
    write_file(tree / (large + ".txt"), i % 2 == 0 ? english(large_sizes[i], 7 + static_cast<int>(i))
                                                    : mixed_machine_data(large_sizes[i], static_cast<uint32_t>(i)));
  }
  const AddOutcome one = add_in_process(tree, {"a", "/r", "../one.ixo"}, root / "ONE.IXO", 1);
  const AddOutcome many = add_in_process(tree, {"a", "/r", "../many.ixo"}, root / "MANY.IXO", 6);
  ASSERT_EQ(one.status, 0) << one.console;
  EXPECT_EQ(test::parse_archive(one.archive).size(), std::size(large_sizes) * 81);
  EXPECT_TRUE(one == many);
}

TEST(ParallelAddCli, OneLargeFileOnOneCpuAndOnAllGivesTheSameArchiveAndConsole) {
  TempDir root;
  write_file(root / "tree" / "large.bin", mixed_machine_data((8 << 20) + 123457, 16));
  const auto one = run_ixo(root / "tree", {"a", "../large.ixo"}, test::on_one_cpu());
  const std::string one_archive = read_file(root / "LARGE.IXO");
  const auto all = run_ixo(root / "tree", {"a", "../large.ixo"});
  ASSERT_EQ(one.status, 0) << one.output;
  EXPECT_EQ(all.status, 0);
  // The progress figures of every 4096-byte block are part of the console bytes.
  EXPECT_GT(one.output.size(), 2000u);
  EXPECT_TRUE(one.output == all.output);
  EXPECT_TRUE(one_archive == read_file(root / "LARGE.IXO"));
  const auto tested = run_ixo(root.path(), {"t", "large"});
  EXPECT_EQ(tested.status, 0) << tested.output;
}

// A text file beyond the look-ahead's budget, beside a small one: on all CPUs its text
// filter runs beside the parallel search and its figures wait until the filter has read
// the whole file; the archive and every console byte are those of one CPU.
TEST(ParallelAddCli, LargeTextFileOnOneCpuAndOnAllGivesTheSameArchiveAndConsole) {
  TempDir root;
  write_file(root / "tree" / "large.txt", english((41 << 20) + 4321, 5));
  write_file(root / "tree" / "small.txt", english(70000, 6));
  const auto one = run_ixo(root / "tree", {"a", "../text.ixo"}, test::on_one_cpu());
  const std::string one_archive = read_file(root / "TEXT.IXO");
  const auto all = run_ixo(root / "tree", {"a", "../text.ixo"});
  ASSERT_EQ(one.status, 0) << one.output;
  EXPECT_EQ(all.status, 0);
  EXPECT_NE(one.output.find(" (txt) "), std::string::npos) << one.output.substr(0, 400);
  EXPECT_GT(one.output.size(), 10000u);  // the figures of every 4096-byte block
  EXPECT_TRUE(one.output == all.output);
  EXPECT_TRUE(one_archive == read_file(root / "TEXT.IXO"));
  const auto entries = test::parse_archive(one_archive);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].record.method, METHOD_TEXT);
}

TEST(ParallelAddCli, OneLargeFileOfEveryPathGivesTheBytesOfOneWorker) {
  TempDir root;
  // Every path a file takes beside the search: text (held figures), delta, transposed
  // (the one size), and with /MM the source itself; two and eight workers cut each file
  // into a dozen to a hundred segments.
  const std::string data = mixed_machine_data((2 << 20) + 4099, 3);
  std::string block_image = random_bytes(TRANSPOSE_SIZE, 5);
  for (std::size_t i = 0; i < block_image.size(); i += 3) block_image[i] = static_cast<char>(i / 1024);
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> parameters;
    uint8_t method;
    bool side_data;
  } cases[] = {
      {"text", english((3 << 20) + 17, 7), {"a", "../out.ixo"}, METHOD_TEXT, false},
      {"delta", data, {"a", "../out.ixo"}, METHOD_DATA, true},
      {"transposed", block_image, {"a", "../out.ixo"}, METHOD_DATA, false},
      {"source itself", data, {"a", "/mm", "../out.ixo"}, METHOD_DATA, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "in");
    write_file(root / "in" / "large.bin", c.bytes);
    const AddOutcome one = add_in_process(root / "in", c.parameters, root / "OUT.IXO", 1);
    ASSERT_EQ(one.status, 0) << one.console;
    const auto entries = test::parse_archive(one.archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].record.method, c.method);
    EXPECT_EQ(entries[0].record.side_length > 0, c.side_data);
    for (const int workers : {2, 8}) {
      EXPECT_TRUE(one == add_in_process(root / "in", c.parameters, root / "OUT.IXO", workers)) << workers << " workers";
    }
  }
}

TEST(ParallelAddCli, EscapeAfterSomeFilesStopsAtTheSamePlace) {
  if (test::ON_WINDOWS) GTEST_SKIP() << "keys come from a pseudo-terminal, which Windows lacks";
  TempDir root;
  build_mixed_tree(root / "tree");
  for (const std::string& keys : {std::string("\033"), std::string("abc\033"), std::string("0123456789\033")}) {
    test::RunSetup on_one_cpu = test::typing(keys);
    on_one_cpu.one_cpu = true;
    const auto one = run_ixo(root / "tree", {"a", "/r", "../esc.ixo"}, on_one_cpu);
    const std::string one_archive = read_file(root / "ESC.IXO");
    const auto all = run_ixo(root / "tree", {"a", "/r", "../esc.ixo"}, test::typing(keys));
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(all.status, 0);
    EXPECT_TRUE(one.output == all.output) << keys.size();
    EXPECT_TRUE(one_archive == read_file(root / "ESC.IXO")) << keys.size();
    // Each key before the Esc let one more file in.
    EXPECT_EQ(test::parse_archive(one_archive).size(), keys.size() - 1);
  }
}

TEST(ParallelAddCli, UnreadableSourceStopsAtTheSameFileLeavingNoWorkFile) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX modes (mode 0) and another user (setpriv) have no Windows form";
#else
  TempDir root;
  build_mixed_tree(root / "tree");
  const fs::path blocked = root / "tree" / "sub" / "d4.dat";
  chmod(blocked.c_str(), 0);
  std::string prefix;
  if (geteuid() == 0) {
    // Root reads every file: run the program as an unprivileged user instead.
    if (system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "running as root without setpriv";
    for (const auto& entry : fs::recursive_directory_iterator(root.path()))
      lchown(entry.path().c_str(), 65534, 65534);
    lchown(root.path().c_str(), 65534, 65534);
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  }
  const auto one = run_ixo(root / "tree", {"a", "/r", "../stop.ixo"}, "", prefix + " taskset -c 0");
  const std::string one_archive = read_file(root / "STOP.IXO");
  const auto expect_no_work_file = [&root] {
    for (const char* name : {"$$temp~~.dat", "~~temp$$.dat", "~~temp$$.out"}) EXPECT_FALSE(fs::exists(root / "tree" / name)) << name;
  };
  expect_no_work_file();
  chmod(blocked.c_str(), 0);  // the stop left the attribute Add set for the reading
  const auto all = run_ixo(root / "tree", {"a", "/r", "../stop.ixo"}, "", prefix);
  EXPECT_NE(one.status, 0) << one.output;
  EXPECT_EQ(one.status, all.status);
  EXPECT_NE(one.output.find("D4.DAT"), std::string::npos);
  EXPECT_TRUE(one.output == all.output);
  EXPECT_TRUE(one_archive == read_file(root / "STOP.IXO"));
  expect_no_work_file();
  chmod(blocked.c_str(), 0644);
#endif
}

TEST(ParallelAddCli, WorkFileThatCannotBeReplacedStopsAlikeOnOneCpuAndOnAll) {
  TempDir root;
  build_mixed_tree(root / "tree");
  const fs::path work_file = root / "tree" / "$$temp~~.dat";
  const auto plant = [&] {
    write_file(work_file, "left by someone");
    test::make_read_only(work_file);
  };
  plant();
  // The filter cannot create its output: its pending error stops the run.
  const auto one = run_ixo(root / "tree", {"a", "/r", "../work.ixo"}, test::on_one_cpu());
  const std::string one_archive = read_file(root / "WORK.IXO");
  plant();  // the stop deleted the work files
  const auto all = run_ixo(root / "tree", {"a", "/r", "../work.ixo"});
  EXPECT_EQ(one.status, 5) << one.output;
  EXPECT_TRUE(one.output.ends_with("Runtime error 005 at create $$temp~~.dat.\r\n")) << one.output;
  EXPECT_EQ(all.status, one.status);
  EXPECT_TRUE(one.output == all.output);
  EXPECT_TRUE(one_archive == read_file(root / "WORK.IXO"));
}

// One large file, whose stream goes through the tree on a thread of its own on every CPU,
// stopped mid-way: by a write beyond the file-size limit (the same console bytes and
// archive as on one CPU), and by Ctrl-Break and SIGTERM once its progress shows (the
// stop's own ending, no work file left, a sound archive).
TEST(ParallelAddCli, OneLargeFileStoppedMidStreamEndsAsOnOneCpu) {
#ifdef _WIN32
  GTEST_SKIP() << "a file-size limit (ulimit -f) and POSIX signals have no Windows form";
#else
  TempDir root;
  write_file(root / "tree" / "large.bin", mixed_machine_data((8 << 20) + 777, 21));
  const auto no_work_file = [&] {
    for (const char* name : test::WORK_FILES) EXPECT_FALSE(fs::exists(root / "tree" / name)) << name;
  };
  // 400 blocks of 512 bytes: the stream's work file reaches the limit long before its end.
  const std::string limit = "ulimit -f 400; trap '' XFSZ;";
  const auto one = run_ixo(root / "tree", {"a", "../full.ixo"}, "", "taskset -c 0; " + limit);
  const std::string one_archive = read_file(root / "FULL.IXO");
  const auto all = run_ixo(root / "tree", {"a", "../full.ixo"}, "", limit);
  EXPECT_EQ(one.status, 101) << one.output.substr(one.output.size() - std::min<std::size_t>(one.output.size(), 200));
  EXPECT_NE(one.output.find("Runtime error 101"), std::string::npos);
  EXPECT_EQ(all.status, one.status);
  EXPECT_TRUE(one.output == all.output);
  EXPECT_TRUE(one_archive == read_file(root / "FULL.IXO"));
  no_work_file();
  for (const bool one_cpu : {true, false}) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
      const std::string label = std::string(one_cpu ? "one CPU" : "all CPUs") + ", signal " + std::to_string(signal_number);
      fs::remove(root / "STOP.IXO");
      test::RunSetup setup;
      setup.one_cpu = one_cpu;
      test::IxoProcess run(root / "tree", {"a", "../stop.ixo"}, setup);
      // The progress figures of a few blocks: the stream is under way.
      ASSERT_TRUE(run.read_until("  5")) << label << run.output();
      kill(run.pid(), signal_number);
      const test::RunResult ended = run.wait();
      if (signal_number == SIGINT) {
        EXPECT_EQ(ended.status, 255) << label;
        EXPECT_TRUE(ended.output.ends_with("^C\r\n")) << label;
      } else {
        ASSERT_TRUE(WIFSIGNALED(ended.wait_status)) << label << " status " << ended.status;
        EXPECT_EQ(WTERMSIG(ended.wait_status), signal_number) << label;
      }
      no_work_file();
      // Cut back to its header: an archive without entries, which lists as such.
      const auto listed = run_ixo(root.path(), {"l", "stop"});
      EXPECT_EQ(listed.status, 0) << label << listed.output;
      EXPECT_EQ(listed.output.find("LARGE.BIN"), std::string::npos) << label;
    }
  }
#endif
}

}  // namespace
}  // namespace ixo
