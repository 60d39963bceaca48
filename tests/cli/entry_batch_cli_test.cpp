// Small files prepared ahead go out together: few writes, and every stop in the middle of
// them shows the console and keeps the archive of a run that wrote them one by one.
#include <gtest/gtest.h>
#include <signal.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "common/archive_reader.h"
#include "common/cli_runner.h"
#include "common/host_support.h"
#include "common/test_inputs.h"
#include "archive/archive_format.h"

namespace ixo {
namespace {

namespace fs = std::filesystem;
using test::parse_archive;
using test::read_file;
using test::run_ixo;
using test::TempDir;
using test::write_file;

#ifdef _WIN32
TEST(EntryBatchCli, StopsMidBatch) {
  GTEST_SKIP() << "write counts (/proc), file-size limits and POSIX signals have no Windows form";
}
#else

// `count` files of 1-3 KB in three directories, text and noise in turn.
void build_small_files(const fs::path& root, int count) {
  static constexpr std::string_view words[] = {"entry ", "batch ", "the ", "write ", "line ", "\r\n"};
  for (int i = 0; i < count; ++i) {
    const fs::path dir = root / (i % 3 == 0 ? "a" : i % 3 == 1 ? "b" : "b/c");
    const std::size_t size = 1000 + static_cast<std::size_t>(i * 37 % 2000);
    const auto seed = static_cast<uint32_t>(i);
    write_file(dir / ("f" + std::to_string(i) + (i % 2 ? ".bin" : ".txt")),
               i % 2 ? test::random_bytes(size, seed) : test::random_words(size, seed, words));
  }
}

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

bool several_cpus() {
  cpu_set_t cpus;
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) >= 2;
}

// Write calls of this process and of the children it has reaped (/proc/self/io).
int64_t write_calls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "syscw:") return value;
  }
  return -1;
}

// The end of the first `count` entries of `archive`.
std::size_t end_of_entries(const std::string& archive, std::size_t count) {
  const auto entries = parse_archive(archive);
  if (count == 0) return HEADER_SIZE;
  const auto& last = entries.at(count - 1);
  return last.offset + 1 + last.path.size() + RECORD_SIZE + last.side.size() + last.payload.size();
}

// A stopped run against the run nothing stopped: its output is a prefix of that run's
// output followed by `stop_text`, and its archive is that run's archive cut after the
// entries whose lines it completed (at least `least`), and, for a stop that may come as an
// entry's ratio is shown (`ratio_stops`: a break), after that entry too: it was complete.
void expect_stopped_as_written_one_by_one(const test::RunResult& stopped, const std::string& stopped_archive,
                                          const test::RunResult& whole, const std::string& whole_archive,
                                          const std::string& stop_text, std::size_t least, bool ratio_stops) {
  const std::size_t text_at = stopped.output.find(stop_text);
  ASSERT_NE(text_at, std::string::npos) << stopped.output.substr(stopped.output.size() - 300);
  const std::string shown = stopped.output.substr(0, text_at);
  ASSERT_TRUE(whole.output.starts_with(shown)) << shown.substr(shown.size() > 300 ? shown.size() - 300 : 0);
  const std::size_t lines = count_of(shown, "%\r\n");
  const bool at_ratio = ratio_stops && whole.output.find("%\r\n", shown.size()) == shown.size() + 5;
  const std::size_t kept = lines + (at_ratio ? 1 : 0);
  EXPECT_GE(lines, least);
  EXPECT_LT(kept, parse_archive(whole_archive).size());
  EXPECT_EQ(parse_archive(stopped_archive).size(), kept) << lines << " lines";
  EXPECT_TRUE(stopped_archive == whole_archive.substr(0, end_of_entries(whole_archive, kept)))
      << stopped_archive.size() << " bytes, " << lines << " lines";
}

TEST(EntryBatchCli, SmallFilesPreparedAheadTakeFewWrites) {
  if (!several_cpus()) GTEST_SKIP() << "one CPU: nothing is prepared ahead";
  TempDir root;
  constexpr int FILES = 640;
  build_small_files(root / "tree", FILES);
  const int64_t before = write_calls();
  ASSERT_GE(before, 0) << "no /proc/self/io";
  const auto result = run_ixo(root / "tree", {"a", "/r", "../w.ixo"});
  const int64_t writes = write_calls() - before;
  ASSERT_EQ(result.status, 0) << result.output;
  ASSERT_EQ(parse_archive(read_file(root / "W.IXO")).size(), static_cast<std::size_t>(FILES));
  // One by one, every entry took three: the entry, its record's patch, its line.
  EXPECT_LT(writes, FILES / 8) << writes << " writes for " << FILES << " entries";
}

// The archive reaches the file-size limit set while the run was paused after collection:
// the entries that fit are kept with their lines, the one that met the limit stops.
TEST(EntryBatchCli, LimitReachedAmongEntriesGoingOutTogetherStopsAsWrittenOneByOne) {
  if (!several_cpus()) GTEST_SKIP() << "one CPU: nothing is prepared ahead";
  TempDir root;
  build_small_files(root / "tree", 600);
  const auto whole = run_ixo(root / "tree", {"a", "/r", "../whole.ixo"}, test::on_one_cpu());
  ASSERT_EQ(whole.status, 0) << whole.output;
  const std::string whole_archive = read_file(root / "WHOLE.IXO");
  for (const int room : {1, 20000, 70000}) {
    fs::remove(root / "CUT.IXO");
    test::RunSetup setup;
    setup.small_output_pipe = true;  // the run cannot get far past what the test read
    test::IxoProcess run(root / "tree", {"a", "/r", "../cut.ixo"}, setup);
    ASSERT_TRUE(run.read_until(" file[s]\r\n"));
    kill(run.pid(), SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(run.pid(), &status, WUNTRACED), run.pid());
    ASSERT_TRUE(WIFSTOPPED(status));
    struct stat archive {};
    ASSERT_EQ(stat((root / "CUT.IXO").c_str(), &archive), 0);
    const auto limit = static_cast<rlim_t>(archive.st_size + room);
    const rlimit file_size{limit, limit};
    ASSERT_EQ(prlimit(run.pid(), RLIMIT_FSIZE, &file_size, nullptr), 0);
    kill(run.pid(), SIGCONT);
    const auto stopped = run.wait();
    EXPECT_EQ(stopped.status, 101) << room;
    SCOPED_TRACE(room);
    expect_stopped_as_written_one_by_one(stopped, read_file(root / "CUT.IXO"), whole, whole_archive,
                                         "Runtime error 101 at write ../CUT.IXO.", room > 1 ? 5 : 0, false);
  }
}

// The system call the run's main thread is blocked in (-1 when it is not in one).
long blocked_in(pid_t pid) {
  std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return call >> number ? number : -1;
}

// SIGTERM while the lines of entries written together wait for the console's reader: the
// run ends once they are out, keeping exactly the entries they show.
TEST(EntryBatchCli, SignalWhileLinesWaitEndsTheRunWithTheirEntriesKept) {
  if (!several_cpus()) GTEST_SKIP() << "one CPU: nothing is prepared ahead";
  TempDir root;
  build_small_files(root / "tree", 600);
  const auto whole = run_ixo(root / "tree", {"a", "/r", "../whole.ixo"}, test::on_one_cpu());
  ASSERT_EQ(whole.status, 0) << whole.output;
  test::RunSetup setup;
  setup.small_output_pipe = true;  // the lines fill it: the run waits in a console write
  test::IxoProcess run(root / "tree", {"a", "/r", "../cut.ixo"}, setup);
  ASSERT_TRUE(run.read_until(" file[s]\r\n"));
  if (std::ifstream call("/proc/" + std::to_string(run.pid()) + "/syscall"); !(call >> std::ws) || call.eof()) {
    GTEST_SKIP() << "the system call of another process cannot be seen here";
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (blocked_in(run.pid()) != SYS_write && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(blocked_in(run.pid()), SYS_write) << "the run never waited for its reader";
  kill(run.pid(), SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(run.running()) << "the run ended before its lines were out";
  const auto stopped = run.wait();
  EXPECT_EQ(stopped.status, 128 + SIGTERM);
  EXPECT_TRUE(whole.output.starts_with(stopped.output));
  const std::string archive = read_file(root / "CUT.IXO");
  const std::size_t lines = count_of(stopped.output, "%\r\n");
  EXPECT_GT(lines, 0u);
  EXPECT_EQ(parse_archive(archive).size(), lines);
  const std::string whole_archive = read_file(root / "WHOLE.IXO");
  EXPECT_TRUE(archive == whole_archive.substr(0, end_of_entries(whole_archive, lines)));
}

// Ctrl-Break while entries are prepared and written: the lines shown are those of the
// entries the archive keeps.
TEST(EntryBatchCli, BreakAmongEntriesGoingOutTogetherKeepsTheEntriesShown) {
  if (!several_cpus()) GTEST_SKIP() << "one CPU: nothing is prepared ahead";
  TempDir root;
  build_small_files(root / "tree", 4000);
  const auto whole = run_ixo(root / "tree", {"a", "/r", "../whole.ixo"}, test::on_one_cpu());
  ASSERT_EQ(whole.status, 0) << whole.output;
  const std::string whole_archive = read_file(root / "WHOLE.IXO");
  int stopped_runs = 0;
  for (int attempt = 0; attempt < 5 && stopped_runs < 2; ++attempt) {
    fs::remove(root / "CUT.IXO");
    test::IxoProcess run(root / "tree", {"a", "/r", "../cut.ixo"});
    ASSERT_TRUE(run.read_until(" file[s]\r\n"));
    // Some entries out first, so that the break comes among entries being written.
    if (attempt % 2 == 1) run.read_until("%\r\n");
    kill(run.pid(), SIGINT);
    const auto stopped = run.wait();
    if (stopped.status == 0) continue;  // it ended before the break came
    ++stopped_runs;
    EXPECT_EQ(stopped.status, 255);
    EXPECT_TRUE(stopped.output.ends_with("^C\r\n"));
    expect_stopped_as_written_one_by_one(stopped, read_file(root / "CUT.IXO"), whole, whole_archive, "^C\r\n", 0, true);
  }
  if (stopped_runs == 0) GTEST_SKIP() << "every run ended before its break";
}

#endif

}  // namespace
}  // namespace ixo
