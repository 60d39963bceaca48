// Extract, Test and Add against a hostile archive, links planted around them and a second process racing them:
// nothing outside the run's directory is written, read or changed.
#include <gtest/gtest.h>
#include <stdio.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

#include <chrono>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/archive_image.h"
#include "common/cli_runner.h"
#include "common/host_support.h"
#include "common/test_inputs.h"
#include "archive/archive_format.h"

namespace ixo {
namespace {

namespace fs = std::filesystem;
using test::ArchiveImage;
using test::noise;
using test::read_file;
using test::run_ixo;
using test::snapshot;
using test::TempDir;
using test::wave;
using test::write_file;
using Bytes = std::vector<uint8_t>;

using test::WORK_FILES;
// The run on one CPU, and so one worker, and on all of them ("").
const char* const ONE_CPU = "one CPU";
const char* const CPU_CHOICES[] = {ONE_CPU, ""};

test::RunResult run_on(const char* cpus, const fs::path& cwd, const std::vector<std::string>& args) {
  test::RunSetup setup;
  setup.one_cpu = cpus == ONE_CPU;
  return run_ixo(cwd, args, setup);
}

Bytes english(std::size_t size, int variant) {
  return test::lcg_words<Bytes>(size, static_cast<uint32_t>(variant), test::COMMON_WORDS);
}

std::string as_string(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

#ifndef _WIN32
// The permission bits of a file itself.
unsigned mode_of(const fs::path& file) {
  struct stat info;
  return lstat(file.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : ~0u;
}

bool exists_no_follow(const fs::path& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

double seconds_now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A second process attacking the run: `attack` runs in a child of its own and its result is
// the child's exit status. The attack should end by itself once `stop_file` exists.
class Attacker {
 public:
  Attacker(const fs::path& stop_file, const std::function<int()>& attack) : stop_file_(stop_file) {
    pid_ = fork();
    if (pid_ == 0) _exit(attack());
  }
  ~Attacker() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;

  // Asks the attack to end and returns its exit status (-1 when it had to be killed).
  int finish() {
    write_file(stop_file_, "");
    const double deadline = seconds_now() + 20;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (seconds_now() > deadline) return -1;
      usleep(1000);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  fs::path stop_file_;  // made by finish(): the attack ends
  pid_t pid_ = -1;      // the attacking process
};

// The first run of each directory's name that appears (a real directory): renamed away and
// replaced by a link to `target`. Exits 0 once the link is in place, 1 when stopped first.
int swap_directory_for_link(const fs::path& dir, const fs::path& target, const fs::path& stop_file) {
  for (int moved = 0;;) {
    struct stat info;
    if (lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      const fs::path away = dir.string() + ".moved" + std::to_string(moved++);
      // The run may make the directory again between the two calls: then both are repeated.
      if (rename(dir.c_str(), away.c_str()) == 0 && symlink(target.c_str(), dir.c_str()) == 0) return 0;
    }
    if (exists_no_follow(stop_file)) return 1;
  }
}

// Each of `names` in turn, once it appears as a regular file, is replaced by a link to the
// victim its entry is paired with. Exits with the number of files replaced.
int swap_files_for_links(const std::vector<std::pair<fs::path, fs::path>>& swaps, const fs::path& stop_file) {
  int swapped = 0;
  for (const auto& [name, victim] : swaps) {
    const fs::path link = name.string() + ".link";
    symlink(victim.c_str(), link.c_str());
    for (;;) {
      struct stat info;
      if (lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        if (rename(link.c_str(), name.c_str()) == 0) ++swapped;
        break;
      }
      if (exists_no_follow(stop_file)) return swapped;
    }
  }
  return swapped;
}
#endif

// A run's directory "work" with the "outside" directory next to it.
struct Neighbourhood {
  TempDir root;
  fs::path work = root / "work";
  fs::path outside = root / "outside";
  Neighbourhood() {
    fs::create_directory(work);
    fs::create_directory(outside);
  }
};

TEST(ConfinementCli, DirectorySwappedForALinkDuringExtractLeadsNowhereOutside) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links cannot be made under Wine";
#else
  constexpr int ENTRIES = 3000;
  ArchiveImage archive;
  for (int i = 0; i < ENTRIES; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.TXT", i);
    archive.raw("SUB\\", name, english(64, i));
  }
  for (const char* cpus : CPU_CHOICES) {
    Neighbourhood place;
    archive.save(place.work / "ARC.IXO");
    const fs::path stop = place.root / "stop";
    Attacker attacker(stop, [&] { return swap_directory_for_link(place.work / "SUB", "../outside", stop); });
    const auto result = run_on(cpus, place.work, {"x", "arc"});
    ASSERT_EQ(attacker.finish(), 0) << "the directory was never swapped; " << cpus;
    EXPECT_TRUE(fs::is_empty(place.outside)) << cpus;
    // The run stops at the link, or writes every entry below a real directory.
    const int restored = count(result.output, "..OK\r\n");
    EXPECT_TRUE(result.status != 0 || restored == ENTRIES) << result.status << " " << cpus;
    int found = 0;
    for (const auto& item : fs::recursive_directory_iterator(place.work)) {
      if (item.symlink_status().type() == fs::file_type::regular && item.path().filename() != "ARC.IXO") ++found;
    }
    EXPECT_EQ(found, restored) << cpus;
    EXPECT_LT(restored, ENTRIES) << "the run ended before the swap; " << cpus;
  }
#endif
}

#ifndef _WIN32
// Once `first_file` exists in `dir`, puts a new empty directory in its place in one step
// and moves the old one to `away`. Exits 0 once moved, 1 when stopped first.
int move_directory_away(const fs::path& dir, const fs::path& first_file, const fs::path& away,
                        const fs::path& stop_file) {
  const fs::path fresh = dir.string() + ".new";
  if (mkdir(fresh.c_str(), 0755) != 0) return 2;
  for (;;) {
    if (exists_no_follow(first_file) && renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0) {
      return rename(fresh.c_str(), away.c_str()) == 0 ? 0 : 3;
    }
    if (exists_no_follow(stop_file)) return 1;
  }
}

// The regular files directly in `dir`, sorted.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::is_directory(dir)) return names;
  for (const auto& item : fs::directory_iterator(dir)) {
    if (item.symlink_status().type() == fs::file_type::regular) names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}
#endif

// The directory being extracted into is swapped for another one and moved out of the tree
// mid-run, where a descriptor of it may still be held: every later entry goes into the
// directory now at its name in the tree. Outside are only the entries written before the
// swap (the first ones), inside all the others.
TEST(ConfinementCli, DirectoryMovedOutOfTheTreeDuringExtractIsNeverWrittenAgain) {
#ifdef _WIN32
  GTEST_SKIP() << "a directory exchanged for another in one step (RENAME_EXCHANGE) has no Windows form";
#else
  constexpr int ENTRIES = 3000;
  ArchiveImage archive;
  std::vector<std::string> names;
  for (int i = 0; i < ENTRIES; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.TXT", i);
    names.push_back(name);
    archive.raw("SUB\\", name, english(64, i));
  }
  for (const char* cpus : CPU_CHOICES) {
    Neighbourhood place;
    archive.save(place.work / "ARC.IXO");
    const fs::path stop = place.root / "stop";
    Attacker attacker(stop, [&] {
      return move_directory_away(place.work / "SUB", place.work / "SUB" / "F0010.TXT", place.outside / "SUB", stop);
    });
    const auto result = run_on(cpus, place.work, {"x", "arc"});
    ASSERT_EQ(attacker.finish(), 0) << "the directory was never moved; " << cpus;
    EXPECT_EQ(result.status, 0) << cpus << "\n" << result.output.substr(result.output.size() - std::min<std::size_t>(result.output.size(), 300));
    EXPECT_EQ(count(result.output, "..OK\r\n"), ENTRIES) << cpus;
    const std::vector<std::string> outside = files_in(place.outside / "SUB");
    const std::vector<std::string> inside = files_in(place.work / "SUB");
    EXPECT_FALSE(inside.empty()) << "the run ended before the move; " << cpus;
    ASSERT_EQ(outside.size() + inside.size(), names.size()) << cpus;
    EXPECT_TRUE(std::equal(outside.begin(), outside.end(), names.begin())) << cpus;
    EXPECT_TRUE(std::equal(inside.begin(), inside.end(), names.begin() + static_cast<std::ptrdiff_t>(outside.size())))
        << cpus;
  }
#endif
}

TEST(ConfinementCli, DestinationsSwappedForLinksKeepTheirTargetsModes) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links cannot be made under Wine";
#else
  constexpr int ENTRIES = 60;
  ArchiveImage archive;
  for (int i = 0; i < ENTRIES; ++i) {
    const uint8_t attributes = i % 2 == 0 ? 0x21 : 0x20;
    const std::string name = "D" + std::to_string(i) + (i % 4 < 2 ? ".TXT" : ".BIN");
    if (i % 4 < 2) {
      EntryRecord r = ArchiveImage::record_for(name, english(30000, i), METHOD_TEXT, attributes);
      archive.compressed("", r, {}, text_encode(english(30000, i)));
    } else {
      archive.raw("", name, noise(30000, i), {}, attributes);
    }
  }
  for (const char* cpus : CPU_CHOICES) {
    Neighbourhood place;
    archive.save(place.work / "ARC.IXO");
    // A writable victim for the entries made read-only, a read-only one for the others.
    const fs::path writable = place.outside / "writable.txt";
    const fs::path read_only = place.outside / "read-only.txt";
    write_file(writable, "outside, writable");
    write_file(read_only, "outside, read-only");
    fs::permissions(read_only, fs::perms::owner_read);
    const unsigned writable_mode = mode_of(writable);
    const unsigned read_only_mode = mode_of(read_only);
    std::vector<std::pair<fs::path, fs::path>> swaps;
    for (int i = 0; i < ENTRIES; ++i) {
      const std::string name = "D" + std::to_string(i) + (i % 4 < 2 ? ".TXT" : ".BIN");
      swaps.emplace_back(place.work / name, i % 2 == 0 ? writable : read_only);
    }
    const fs::path stop = place.root / "stop";
    Attacker attacker(stop, [&] { return swap_files_for_links(swaps, stop); });
    const auto result = run_on(cpus, place.work, {"x", "arc"});
    EXPECT_GT(attacker.finish(), 0) << "no destination was swapped; " << cpus;
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(count(result.output, "..OK\r\n"), ENTRIES) << cpus;
    EXPECT_EQ(mode_of(writable), writable_mode) << cpus;
    EXPECT_EQ(mode_of(read_only), read_only_mode) << cpus;
    EXPECT_EQ(read_file(writable), "outside, writable") << cpus;
    EXPECT_EQ(read_file(read_only), "outside, read-only") << cpus;
  }
#endif
}

// An archive of every method, so that every work file is written.
ArchiveImage every_method() {
  ArchiveImage archive;
  archive.text("", "A.TXT", english(20000, 1))
      .data("SUB\\", "B.DAT", wave(40000, 2), 0x21)
      .raw("", "C.BIN", noise(5000, 3))
      .plain("", "D.DAT", wave(9000, 4))
      .transposed("", "E.RAW", wave(TRANSPOSE_SIZE, 5));
  return archive;
}

// The outside file `name` and a hard link to it at `link`; returns the outside file.
fs::path linked_victim(const Neighbourhood& place, const std::string& name, const fs::path& link) {
  const fs::path victim = place.outside / name;
  write_file(victim, "outside file " + name);
  fs::create_hard_link(victim, link);
  return victim;
}

TEST(ConfinementCli, HardLinksAtDestinationsAndWorkFilesLeaveTheLinkedFilesAlone) {
  const ArchiveImage archive = every_method();
  for (const std::string command : {"x", "t"}) {
    std::map<std::string, test::RunResult> results;
    std::map<std::string, std::map<std::string, std::string>> trees;
    for (const char* cpus : CPU_CHOICES) {
      Neighbourhood place;
      archive.save(place.work / "ARC.IXO");
      fs::create_directory(place.work / "SUB");
      std::vector<fs::path> victims;
      for (const char* work : WORK_FILES) victims.push_back(linked_victim(place, work, place.work / work));
      for (const char* destination : {"A.TXT", "SUB/B.DAT", "C.BIN", "D.DAT", "E.RAW"}) {
        victims.push_back(linked_victim(place, fs::path(destination).filename().string(), place.work / destination));
      }
      const auto outside_before = snapshot(place.outside);
      results[cpus] = run_on(cpus, place.work, {command, "arc"});
      EXPECT_EQ(results[cpus].status, 0) << results[cpus].output;
      EXPECT_EQ(count(results[cpus].output, "..OK\r\n"), 5) << command << " " << cpus;
      EXPECT_TRUE(snapshot(place.outside) == outside_before) << command << " " << cpus;
      trees[cpus] = snapshot(place.work);
    }
    EXPECT_EQ(results[ONE_CPU].output, results[""].output) << command;
    EXPECT_TRUE(trees[ONE_CPU] == trees[""]) << command;
    if (command == "x") {
      EXPECT_TRUE(trees[""].at("A.TXT") == "rw:" + as_string(english(20000, 1)));
      EXPECT_TRUE(trees[""].at("SUB/B.DAT") == "ro:" + as_string(wave(40000, 2)));
    }
  }
}

TEST(ConfinementCli, AddWritesNoWorkFileHardLinkedOutside) {
  std::map<std::string, std::string> archives;
  for (const char* cpus : CPU_CHOICES) {
    Neighbourhood place;
    const std::pair<const char*, Bytes> sources[] = {
        {"story.txt", english(30000, 1)}, {"wave.dat", wave(50000, 2)}, {"pic.raw", wave(TRANSPOSE_SIZE, 3)}};
    for (const auto& [name, bytes] : sources) {
      write_file(place.work / name, as_string(bytes));
      // One time for both runs, so that their archives can be compared byte for byte.
      fs::last_write_time(place.work / name,
                          std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1000000000))));
    }
    for (const char* work : WORK_FILES) linked_victim(place, work, place.work / work);
    const auto outside_before = snapshot(place.outside);
    const auto result = run_on(cpus, place.work, {"a", "arc"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(snapshot(place.outside) == outside_before) << cpus;
    archives[cpus] = read_file(place.work / "ARC.IXO");
  }
  EXPECT_TRUE(archives[ONE_CPU] == archives[""]);
}

TEST(ConfinementCli, PlantedLinkAtTheDecompressedWorkFileStopsWith5AndNothingOfItsTargetIsRead) {
  if (test::ON_WINDOWS) GTEST_SKIP() << "symbolic links cannot be made under Wine";
  ArchiveImage archive;
  archive.text("", "A.TXT", english(20000, 1)).raw("", "B.BIN", noise(300, 2));
  for (const std::string command : {"x", "t"}) {
    std::map<std::string, std::string> outputs;
    for (const char* cpus : CPU_CHOICES) {
      Neighbourhood place;
      archive.save(place.work / "ARC.IXO");
      const fs::path secret = place.outside / "secret.txt";
      write_file(secret, "the neighbour's secret");
      fs::create_symlink(secret, place.work / "~~temp$$.dat");
      const auto result = run_on(cpus, place.work, {command, "arc"});
      EXPECT_EQ(result.status, 5) << result.output;
      EXPECT_TRUE(result.output.ends_with("Runtime error 005 at open ~~temp$$.dat.\r\n")) << result.output;
      // The decoder never ran: no destination, and the payload copy holds the payload only.
      EXPECT_FALSE(fs::exists(place.work / "A.TXT")) << command << " " << cpus;
      EXPECT_EQ(read_file(place.work / "$$temp~~.dat").find("secret"), std::string::npos);
      EXPECT_EQ(read_file(secret), "the neighbour's secret");
      outputs[cpus] = result.output;
    }
    EXPECT_EQ(outputs[ONE_CPU], outputs[""]) << command;
  }
}

TEST(ConfinementCli, EntryPathsNamingWorkFilesOrHoldingControlBytesArePassedOver) {
  ArchiveImage archive;
  archive.raw("", "FIRST.TXT", english(300, 1));
  const std::string unsafe_paths[] = {"$$TEMP~~.DAT\\", "~~temp$$.out\\", std::string("\0\\", 2), "D\1\\",
                                      "SUB\\~~TEMP$$.DAT.\\", "SUB\\\x7f\\"};
  for (std::size_t k = 0; k < std::size(unsafe_paths); ++k) {
    archive.text(unsafe_paths[k], "U" + std::to_string(k) + ".TXT", english(4000, 10 + static_cast<int>(k)));
  }
  archive.text("SUB\\", "AFTER.TXT", english(9000, 2)).data("", "LAST.DAT", wave(20000, 3));
  std::map<std::string, test::RunResult> results;
  std::map<std::string, std::map<std::string, std::string>> trees;
  for (const char* cpus : CPU_CHOICES) {
    TempDir dir;
    archive.save(dir / "ARC.IXO");
    results[cpus] = run_on(cpus, dir.path(), {"x", "arc"});
    trees[cpus] = snapshot(dir.path());
  }
  const auto& result = results[ONE_CPU];
  EXPECT_EQ(result.status, 134) << result.output;
  for (std::size_t k = 0; k < std::size(unsafe_paths); ++k) {
    const std::string name = "U" + std::to_string(k) + ".TXT";
    const std::string line = "Extacting " + name + std::string(12 - name.size(), ' ') + "..unsafe path, skipped\r\n";
    EXPECT_EQ(count(result.output, line), 1) << k << result.output;
  }
  EXPECT_EQ(count(result.output, "..OK\r\n"), 3) << result.output;
  EXPECT_TRUE(result.output.ends_with("Error #134:\r\nUnsafe path in archive\r\n")) << result.output;
  const std::map<std::string, std::string> expected = {
      {"ARC.IXO", trees[ONE_CPU].at("ARC.IXO")},
      {"FIRST.TXT", "rw:" + as_string(english(300, 1))},
      {"SUB", "rw:<dir>"},
      {"SUB/AFTER.TXT", "rw:" + as_string(english(9000, 2))},
      {"LAST.DAT", "rw:" + as_string(wave(20000, 3))},
  };
  EXPECT_TRUE(trees[ONE_CPU] == expected);
  EXPECT_EQ(results[""].status, result.status);
  EXPECT_EQ(results[""].output, result.output);
  EXPECT_TRUE(trees[""] == trees[ONE_CPU]);
}

// An entry whose destination is the archive being read, by its name or through a link beside
// it, is passed over in a directory the run keeps open as in any other; the names around it
// are restored.
TEST(ConfinementCli, EntriesNamingTheArchiveInAKeptDirectoryArePassedOver) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links cannot be made under Wine";
#else
  ArchiveImage archive;
  archive.raw("SUB\\", "FIRST.TXT", english(300, 1))
      .text("SUB\\", "ARC.IXO", english(4000, 2))
      .text("SUB\\", "LINK.IXO", english(5000, 3))
      .raw("SUB\\", "LINK2.IXO", english(200, 4))
      .text("SUB\\", "AFTER.TXT", english(9000, 5));
  std::map<std::string, test::RunResult> results;
  for (const char* cpus : CPU_CHOICES) {
    TempDir dir;
    fs::create_directory(dir / "SUB");
    archive.save(dir / "SUB" / "ARC.IXO");
    const std::string saved = read_file(dir / "SUB" / "ARC.IXO");
    fs::create_symlink("ARC.IXO", dir / "SUB" / "LINK.IXO");
    fs::create_symlink("ARC.IXO", dir / "SUB" / "LINK2.IXO");
    const auto& result = results[cpus] = run_on(cpus, dir.path(), {"x", "SUB/ARC.IXO"});
    EXPECT_EQ(result.status, 134) << cpus << result.output;
    for (const std::string name : {"ARC.IXO", "LINK.IXO", "LINK2.IXO"}) {
      const std::string line = "Extacting " + name + std::string(12 - name.size(), ' ') + "..unsafe path, skipped\r\n";
      EXPECT_EQ(count(result.output, line), 1) << cpus << name << result.output;
    }
    EXPECT_EQ(count(result.output, "..OK\r\n"), 2) << cpus << result.output;
    EXPECT_EQ(read_file(dir / "SUB" / "ARC.IXO"), saved) << cpus;
    EXPECT_TRUE(fs::is_symlink(dir / "SUB" / "LINK.IXO")) << cpus;
    EXPECT_TRUE(fs::is_symlink(dir / "SUB" / "LINK2.IXO")) << cpus;
    EXPECT_EQ(read_file(dir / "SUB" / "FIRST.TXT"), as_string(english(300, 1))) << cpus;
    EXPECT_EQ(read_file(dir / "SUB" / "AFTER.TXT"), as_string(english(9000, 5))) << cpus;
  }
  EXPECT_EQ(results[""].output, results[ONE_CPU].output);
#endif
}

}  // namespace
}  // namespace ixo
