// A directory of thousands of entries, whose details the search takes on several threads,
// is collected as on one CPU, where it takes them one by one.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>

#include "common/archive_reader.h"
#include "common/cli_runner.h"
#include "common/host_support.h"
#include "common/test_inputs.h"

namespace ixo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_ixo;
using test::TempDir;
using test::write_file;

// Every kind of entry a search meets, among `count` small files: long names that get
// aliases, read-only files, a link to a file (listed as it), a link to a directory, a
// dangling link and a FIFO (never listed), subdirectories, and `blocked`, a large
// directory that may be listed but not searched.
void build_large_directory(const fs::path& root, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string name = i % 4 == 0 ? "Long name " + std::to_string(i) + ".text" : "f" + std::to_string(i) + ".txt";
    write_file(root / name, test::random_bytes(20 + static_cast<std::size_t>(i % 50), static_cast<uint32_t>(i)));
    if (i % 97 == 0) test::make_read_only(root / name);
  }
  write_file(root / "sub" / "inner.txt", "inside");
  // Windows lets the program read this directory: a few files show that, where each costs
  // the one-CPU run its work files under Wine.
  const int blocked = test::ON_WINDOWS ? 10 : count;
  for (int i = 0; i < blocked; ++i) write_file(root / "blocked" / ("b" + std::to_string(i)), "never read");
#ifndef _WIN32
  fs::create_symlink("f1.txt", root / "link.txt");
  fs::create_directory_symlink("sub", root / "linkdir");
  fs::create_symlink("missing.txt", root / "dangling.txt");
  ASSERT_EQ(mkfifo((root / "pipe.txt").c_str(), 0644), 0);
#endif
}

TEST(LargeDirectoryCli, CollectedOnAllCpusAsOnOne) {
  const bool root_user = test::running_as_root();
  if (root_user && system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "running as root without setpriv";
  TempDir dir;
  const fs::path tree = dir / "tree";
  // Above the 2048 entries from which a directory's statuses are taken on several threads.
  const int count = test::ON_WINDOWS ? 2500 : 5000;
  build_large_directory(tree, count);
  test::RunSetup setup;
#ifndef _WIN32
  // The blocked directory refuses another user only; root reads all.
  if (root_user) {
    chmod(dir.path().c_str(), 0755);
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) lchown(entry.path().c_str(), 65534, 65534);
    lchown(dir.path().c_str(), 65534, 65534);
    setup.shell_prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  }
  chmod((tree / "blocked").c_str(), 0644);
#endif
  setup.one_cpu = true;
  const auto one = run_ixo(tree, {"a", "/r", "../one.ixo"}, setup);
  const std::string one_archive = read_file(dir / "ONE.IXO");
  setup.one_cpu = false;
  const auto all = run_ixo(tree, {"a", "/r", "../all.ixo"}, setup);
  EXPECT_EQ(one.status, test::ON_WINDOWS ? 0 : 138) << one.output.substr(one.output.size() - 200);
  EXPECT_EQ(all.status, one.status);
  EXPECT_TRUE(all.output == one.output);
  EXPECT_TRUE(read_file(dir / "ALL.IXO") == one_archive);
  const auto entries = test::parse_archive(one_archive);
  // The files, the link to a file and the file below: the other links, the FIFO and the
  // blocked directory's files are left out.
  EXPECT_EQ(entries.size(), test::ON_WINDOWS ? 2501u + 10u : 5002u);
  if (!test::ON_WINDOWS) {
    EXPECT_NE(one.output.find("Skipping BLOCKED\\: cannot be read\r\n"), std::string::npos);
  }
  EXPECT_NE(one.output.find(test::ON_WINDOWS ? "~500.TEX" : "~1000.TEX"), std::string::npos);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// Under an address-space limit that leaves no room for a helper thread's stack, the
// search takes every status itself: each run ends as the unlimited one, or, below what
// the program needs, with a memory error, never by a failed thread.
TEST(LargeDirectoryCli, SearchedUnderAnAddressSpaceLimitAsWithout) {
  if (SANITIZED) GTEST_SKIP() << "an address-space limit cannot be combined with the sanitizers";
  if (test::ON_WINDOWS) GTEST_SKIP() << "an address-space limit (ulimit -v) has no Windows form";
  TempDir dir;
  for (int i = 0; i < 5000; ++i) write_file(dir / "tree" / ("f" + std::to_string(i) + ".txt"), "file " + std::to_string(i));
  const auto unlimited = run_ixo(dir / "tree", {"a", "../free.ixo"});
  ASSERT_EQ(unlimited.status, 0);
  int finished = 0;
  for (int kb = 10000; kb <= 26000; kb += 4000) {
    fs::remove(dir / "LIMITED.IXO");
    const auto limited = run_ixo(dir / "tree", {"a", "../limited.ixo"}, "", "ulimit -v " + std::to_string(kb) + ";");
    SCOPED_TRACE(kb);
    if (limited.status == 16 || limited.status == 203) continue;
    ASSERT_EQ(limited.status, 0) << limited.output.substr(limited.output.size() > 300 ? limited.output.size() - 300 : 0);
    EXPECT_TRUE(limited.output == unlimited.output);
    EXPECT_TRUE(read_file(dir / "LIMITED.IXO") == read_file(dir / "FREE.IXO"));
    ++finished;
  }
  EXPECT_GT(finished, 0) << "no limit let the run finish";
}

}  // namespace
}  // namespace ixo
