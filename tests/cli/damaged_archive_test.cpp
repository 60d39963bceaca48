// Damaged archives through the real binary: every truncation and thousands of single-bit flips, listed and tested.
//
// An archive that Add made from files of every method is cut at every length and has
// single bits flipped (seeded); List and Test run on each damaged copy, many at once,
// each run in its own directory and under a time limit. No run may crash, hang or print
// to standard error (a sanitizer report); each must end with a status the program
// defines and with its own last words: a verdict per tested entry ("..OK" or "..CRC
// failed"), a runtime error line or an error message. A cut archive must keep every
// entry before the cut: it lists and tests exactly those. When Test finds nothing wrong,
// Extract must restore the original bytes: a damaged archive never passes for a good one.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/archive_reader.h"
#include "common/cli_runner.h"
#include "common/host_support.h"
#include "common/misclaimed_entries.h"
#include "common/test_inputs.h"
#include "archive/archive_format.h"
#include "cli/banner.h"
#include "filters/transposition.h"
#include "support/platform/console.h"

namespace ixo {
namespace {

namespace fs = std::filesystem;
using test::parse_archive;
using test::read_file;
using test::RunResult;
using test::TempDir;
using test::write_file;

constexpr auto RUN_LIMIT = std::chrono::seconds(30);

// One damaged copy of an archive and what the commands made of it.
struct Case {
  std::string label;    // how the copy was damaged
  std::string archive;  // its bytes
  RunResult list;       // L
  RunResult test;       // T
  // The damage lies where Test, by its rules, does not look but Extract does: a method
  // byte turned into an unknown method (Test checks the payload copy it left in place).
  bool unseen_by_test = false;
  bool extracted = false;  // X ran (Test found nothing wrong)
  RunResult extract;       // X, in a fresh directory
  std::vector<std::string> extracted_files;  // bytes of every file X wrote
};

// Runs the commands of many cases, as many children at once as there are processors.
// Each slot owns a directory (the current directory of its runs, holding the damaged
// archive D.IXO and the work files) and the files that take its runs' output.
class CasePool {
 public:
  explicit CasePool(std::vector<Case>& cases) : cases_(cases) {
    const unsigned processors = std::max(2u, std::thread::hardware_concurrency());
    slots_.resize(processors);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      slots_[i].dir = scratch_ / ("slot" + std::to_string(i));
      fs::create_directories(slots_[i].dir);
    }
  }

#ifdef _WIN32
  // A thread per slot runs its cases' commands one after another, each to its end.
  void run_all() {
    std::atomic<std::size_t> next = 0;
    std::vector<std::thread> workers;
    for (Slot& slot : slots_) {
      workers.emplace_back([this, &slot, &next] {
        for (std::size_t index = next++; index < cases_.size(); index = next++) {
          slot.case_index = index;
          slot.stage = Stage::list;
          write_file(slot.dir / "D.IXO", cases_[index].archive);
          start(slot);
          while (advance(slot, slot.status)) {
          }
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
  }
#else
  void run_all() {
    std::size_t next = 0;
    std::size_t active = 0;
    while (next < cases_.size() || active > 0) {
      for (Slot& slot : slots_) {
        if (slot.pid > 0 || next >= cases_.size()) continue;
        slot.case_index = next++;
        slot.stage = Stage::list;
        write_file(slot.dir / "D.IXO", cases_[slot.case_index].archive);
        start(slot);
        ++active;
      }
      int wait_status = 0;
      const pid_t done = waitpid(-1, &wait_status, WNOHANG);
      if (done > 0) {
        for (Slot& slot : slots_) {
          if (slot.pid != done) continue;
          slot.pid = -1;
          const int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
          if (!advance(slot, status)) --active;
        }
        continue;
      }
      const auto now = std::chrono::steady_clock::now();
      for (Slot& slot : slots_) {
        if (slot.pid > 0 && now - slot.started > RUN_LIMIT) {
          kill(slot.pid, SIGKILL);
          waitpid(slot.pid, nullptr, 0);
          slot.pid = -1;
          if (!advance(slot, -1)) --active;  // -1: the run did not end
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  }
#endif

 private:
  enum class Stage { list, test, extract };
  struct Slot {
    fs::path dir;                 // current directory of the slot's runs
#ifdef _WIN32
    int status = -1;              // exit status of the run start() made
#else
    pid_t pid = -1;               // the running child, -1 when idle
#endif
    std::size_t case_index = 0;   // the case being run
    Stage stage = Stage::list;    // which command is running
    std::chrono::steady_clock::time_point started;  // when the child started
  };

  fs::path out_path(const Slot& slot) const { return slot.dir.string() + ".out"; }
  fs::path err_path(const Slot& slot) const { return slot.dir.string() + ".err"; }

  void start(Slot& slot) {
    fs::path cwd = slot.dir;
    std::vector<std::string> words = {IXO_BINARY, "l", "D.IXO"};
    if (slot.stage == Stage::test) words[1] = "t";
    if (slot.stage == Stage::extract) {
      cwd = slot.dir / "x";
      test::remove_tree(cwd);
      fs::create_directory(cwd);
      words = {IXO_BINARY, "x", "../D.IXO"};
    }
#ifdef _WIN32
    // The run to its end, its output in the slot's files as the POSIX children write them.
    const RunResult run = test::IxoProcess(cwd, {words.begin() + 1, words.end()}).wait();
    write_file(out_path(slot), run.output);
    write_file(err_path(slot), run.errors);
    slot.status = run.status;
#else
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // posix_spawn, not fork: copying the page tables of a sanitized test process for
    // thousands of runs would cost more than the runs.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path(slot).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path(slot).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    slot.started = std::chrono::steady_clock::now();
    const int failed = posix_spawn(&slot.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(failed, 0) << "cannot start " << argv[0];
#endif
  }

  // Records the run that ended and starts the slot's next one; false when the case is done.
  bool advance(Slot& slot, int status) {
    Case& c = cases_[slot.case_index];
    RunResult result{status, read_file(out_path(slot)), read_file(err_path(slot))};
    switch (slot.stage) {
      case Stage::list:
        c.list = std::move(result);
        slot.stage = Stage::test;
        start(slot);
        return true;
      case Stage::test: {
        c.test = std::move(result);
        for (const char* work : {"$$temp~~.dat", "~~temp$$.dat", "~~temp$$.out"}) fs::remove(slot.dir / work);
        const bool clean = c.test.status == 0 && c.test.output.find("..CRC failed") == std::string::npos;
        if (!clean) return false;
        slot.stage = Stage::extract;
        start(slot);
        return true;
      }
      case Stage::extract:
        c.extracted = true;
        c.extract = std::move(result);
        for (const auto& item : fs::recursive_directory_iterator(slot.dir / "x")) {
          if (item.is_regular_file()) c.extracted_files.push_back(read_file(item.path()));
        }
        return false;
    }
    return false;
  }

  std::vector<Case>& cases_;  // the cases, filled in as their runs end
  TempDir scratch_;           // the slots' directories
  std::vector<Slot> slots_;   // one per concurrent child
};

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

std::size_t banner_lines() {
  Console console(-1, false);
  write_banner(console);
  return count_of(console.buffered(), "\r\n");
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The code of the "Runtime error NNN at LOCATION." line that ends `output`, or -1.
int runtime_error_code(const std::string& output) {
  const std::size_t line = output.rfind("Runtime error ");
  if (line == std::string::npos || !ends_with(output, ".\r\n")) return -1;
  const std::string rest = output.substr(line + 14);
  const bool digits = rest.size() > 7 && std::isdigit(static_cast<unsigned char>(rest[0])) &&
                      std::isdigit(static_cast<unsigned char>(rest[1])) && std::isdigit(static_cast<unsigned char>(rest[2]));
  if (!digits || rest.compare(3, 4, " at ") != 0 || rest.find("\r\n") != rest.size() - 2) return -1;
  return std::stoi(rest.substr(0, 3));
}

// Why a List or Test run did not end as the program ends, or "" when it did. The
// statuses a damaged archive may give: success, not an archive, wrong version (also
// runtime error 2, a missing file) and a short read.
std::string misbehaviour(const RunResult& run, bool is_test) {
  if (run.status == -1) return "did not end within the time limit";
  if (!run.errors.empty()) return "wrote to standard error: " + run.errors.substr(0, 400);
  static const std::set<int> defined = {0, 1, 2, 100, 135};
  if (!defined.count(run.status)) return "ended with status " + std::to_string(run.status);
  const int runtime_code = runtime_error_code(run.output);
  const bool every_verdict =
      count_of(run.output, "Testing ") == count_of(run.output, "..OK\r\n") + count_of(run.output, "..CRC failed\r\n");
  switch (run.status) {
    case 0:
      if (!ends_with(run.output, "\r\n")) return "output does not end with a line";
      if (is_test && !every_verdict) return "a tested entry has no verdict";
      if (is_test && count_of(run.output, "..CRC failed") > 0) return "a failed check ended with status 0";
      return "";
    case 135:
      if (!is_test || !every_verdict || count_of(run.output, "..CRC failed") == 0) return "status 135 without a failed check";
      return ends_with(run.output, "Error #135:\r\nCRC errors in archive\r\n") ? "" : "status 135 without its message";
    case 1:
      return ends_with(run.output, "Error #1:\r\nNot an IXO archive\r\n") ? "" : "status 1 without its message";
    case 2:
      if (ends_with(run.output, "Error #2:\r\nWrong header version\r\n")) return "";
      return runtime_code == 2 ? "" : "status 2 without its message";
    default:
      return runtime_code == run.status ? "" : "status without its runtime error line";
  }
}

// Where each entry of a well-formed archive ends (the offsets at which a cut leaves only
// complete entries), and where its path and record end.
struct Layout {
  std::vector<std::size_t> entry_ends;   // offset after each entry
  std::vector<std::size_t> record_ends;  // offset after each entry's record
};

Layout layout_of(const std::string& archive) {
  Layout layout;
  for (const auto& entry : parse_archive(archive)) {
    const std::size_t record_end = entry.offset + 1 + entry.path.size() + RECORD_SIZE;
    layout.record_ends.push_back(record_end);
    layout.entry_ends.push_back(record_end + entry.side.size() + entry.payload.size());
  }
  return layout;
}

// Checks one cut exactly: the entries wholly before the cut list and test "..OK"; a cut
// inside an entry stops List with a short read (after the entry's line when the cut is in
// its side data or payload); Test stops with a short read at any cut inside an entry.
void expect_cut_behaviour(const Case& c, std::size_t length, const Layout& layout) {
  SCOPED_TRACE(c.label);
  if (length < 3) {
    EXPECT_EQ(c.list.status, 1);
    EXPECT_EQ(c.test.status, 1);
    return;
  }
  if (length == 3) {  // the missing version byte counts as zero
    EXPECT_EQ(c.list.status, 2);
    EXPECT_EQ(c.test.status, 2);
    return;
  }
  std::size_t whole = 0;   // entries wholly before the cut
  std::size_t listed = 0;  // entries whose path and record are before the cut
  for (std::size_t i = 0; i < layout.entry_ends.size(); ++i) {
    if (layout.entry_ends[i] <= length) ++whole;
    if (layout.record_ends[i] <= length) ++listed;
  }
  const bool at_boundary = length <= HEADER_SIZE || std::count(layout.entry_ends.begin(), layout.entry_ends.end(), length) > 0;
  EXPECT_EQ(c.list.status, at_boundary ? 0 : 100) << c.list.output;
  // The banner, the two headings and one line per entry whose record was read.
  EXPECT_EQ(count_of(c.list.output, "\r\n") - count_of(c.list.output, "Runtime error"), banner_lines() + 2 + listed)
      << c.list.output;
  EXPECT_EQ(c.test.status, at_boundary ? 0 : 100) << c.test.output;
  EXPECT_EQ(count_of(c.test.output, "..OK\r\n"), whole) << c.test.output;
  EXPECT_EQ(count_of(c.test.output, "..CRC failed"), 0u) << c.test.output;
  if (!at_boundary) {
    EXPECT_TRUE(ends_with(c.test.output, "Runtime error 100 at read D.IXO.\r\n")) << c.test.output;
  }
}

// The cases of one archive: cuts at `lengths`, then `flips` distinct single-bit flips.
std::vector<Case> damaged_copies(const std::string& archive, const std::vector<std::size_t>& lengths, std::size_t flips,
                                 uint32_t seed) {
  std::vector<Case> cases;
  auto add = [&cases](std::string label, std::string bytes) {
    Case c;
    c.label = std::move(label);
    c.archive = std::move(bytes);
    cases.push_back(std::move(c));
  };
  for (const std::size_t length : lengths) add("cut at " + std::to_string(length), archive.substr(0, length));
  // Offsets of each entry's record.
  std::vector<std::size_t> records;
  for (const auto& entry : parse_archive(archive)) records.push_back(entry.offset + 1 + entry.path.size());
  std::mt19937 generator(seed);
  std::set<std::size_t> bits;
  const std::size_t total_bits = archive.size() * 8;
  while (bits.size() < std::min(flips, total_bits)) bits.insert(generator() % total_bits);
  for (const std::size_t bit : bits) {
    std::string flipped = archive;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    const std::size_t at = bit / 8;
    const auto new_byte = static_cast<uint8_t>(flipped[at]);
    add("bit " + std::to_string(bit % 8) + " of byte " + std::to_string(at), std::move(flipped));
    for (const std::size_t record : records) {
      if (at == record + 29 && new_byte > METHOD_TEXT) cases.back().unseen_by_test = true;
    }
  }
  return cases;
}

// Runs every case and checks the promises every damaged copy must keep; the first few
// cases that break one are reported.
void expect_program_behaviour(std::vector<Case>& cases, const std::vector<std::string>& sources) {
  CasePool(cases).run_all();
  std::multiset<std::string> originals(sources.begin(), sources.end());
  originals.erase("");
  int reported = 0;
  for (const Case& c : cases) {
    std::string problem;
    if (const std::string why = misbehaviour(c.list, false); !why.empty()) problem = "List " + why + "\n" + c.list.output;
    if (const std::string why = misbehaviour(c.test, true); problem.empty() && !why.empty()) {
      problem = "Test " + why + "\n" + c.test.output;
    }
    if (problem.empty() && c.extracted && c.unseen_by_test) {
      // Extract meets damage that Test passed over: it must still end as the program ends.
      static const std::set<int> defined = {0, 2, 3, 5, 100, 134, 135};
      if (c.extract.status == -1 || !c.extract.errors.empty() || !defined.count(c.extract.status)) {
        problem = "Extract ended with status " + std::to_string(c.extract.status) + "\n" + c.extract.output +
                  c.extract.errors;
      }
    } else if (problem.empty() && c.extracted) {
      // Test found nothing wrong: Extract must give the files' true bytes (names may differ).
      std::multiset<std::string> restored(c.extracted_files.begin(), c.extracted_files.end());
      restored.erase("");
      if ((c.extract.status == -1 || !c.extract.errors.empty() || (c.extract.status != 0 && c.extract.status != 134))) {
        problem = "Extract after a clean Test ended with status " + std::to_string(c.extract.status) + "\n" +
                  c.extract.output + c.extract.errors;
      } else if (c.extract.status == 0 && !std::includes(originals.begin(), originals.end(), restored.begin(), restored.end())) {
        problem = "Test reported every entry OK but Extract restored other bytes\n" + c.test.output;
      }
    }
    if (!problem.empty() && reported++ < 8) ADD_FAILURE() << c.label << ": " << problem;
  }
  EXPECT_EQ(reported, 0) << "damaged copies that broke a promise, of " << cases.size();
}

// Zeros below a first row of 216 different bytes: transposed, it compresses to little.
std::string first_row_picture() {
  std::string bytes(TRANSPOSE_SIZE, '\0');
  for (int i = 0; i < 216; ++i) bytes[i] = static_cast<char>(i + 1);
  return bytes;
}

std::string english(std::size_t size) { return test::repeated_line(size, test::TOLD_LINE); }

std::string ramp(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 3 + i / 700);
  return bytes;
}

// Builds an archive with the binary from `files` (name -> bytes) with /R.
std::string archive_of(const std::vector<std::pair<std::string, std::string>>& files) {
  TempDir dir;
  for (const auto& [name, bytes] : files) write_file(dir / name, bytes);
  const RunResult made = test::run_ixo(dir.path(), {"a", "/R", "arc"});
  EXPECT_EQ(made.status, 0) << made.output;
  return read_file(dir / "ARC.IXO");
}

std::vector<std::string> contents_of(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<std::string> contents;
  for (const auto& file : files) contents.push_back(file.second);
  return contents;
}

// An empty file, a text, a delta-coded data file with two distance bytes, a data file
// that does not shrink (raw, its distance byte kept) and a one-byte text (raw, no side
// data), two of them in subdirectories.
const std::vector<std::pair<std::string, std::string>> MIXED_FILES = {
    {"e.dat", ""},
    {"a.txt", english(300)},
    {"n.bin", test::random_bytes(64, 5)},
    {"sub/b.dat", ramp(4200)},
    {"sub/deep/c.txt", "x"},
};

// Flips per archive of every method: fewer under the sanitizers, whose runs cost several
// times as much, to keep the test within two minutes on two processors.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t BIT_FLIPS = 2000;
#else
constexpr std::size_t BIT_FLIPS = 3000;
#endif

TEST(DamagedArchive, EveryCutAndThousandsOfBitFlipsOfAnArchiveOfEveryMethod) {
  const std::string archive = archive_of(MIXED_FILES);
  const auto entries = parse_archive(archive);
  ASSERT_EQ(entries.size(), MIXED_FILES.size());
  EXPECT_LT(archive.size(), 1000u) << "keep the archive small: every cut is run";
  std::set<std::pair<int, bool>> kinds;  // (method, has side data)
  for (const auto& entry : entries) kinds.insert({entry.record.method, !entry.side.empty()});
  EXPECT_TRUE(kinds.count({0, true}) && kinds.count({0, false}) && kinds.count({1, true}) && kinds.count({2, false}))
      << "the archive no longer holds an entry of every kind";

  std::vector<std::size_t> lengths(archive.size());
  for (std::size_t i = 0; i < lengths.size(); ++i) lengths[i] = i;
  std::vector<Case> cases = damaged_copies(archive, lengths, BIT_FLIPS, 20261222);
  expect_program_behaviour(cases, contents_of(MIXED_FILES));
  const Layout layout = layout_of(archive);
  for (std::size_t i = 0; i < lengths.size(); ++i) expect_cut_behaviour(cases[i], lengths[i], layout);
}

// The 513216-byte entry decompresses half a megabyte per Test, so its cuts are taken
// densely around the entry boundaries and sparsely inside, with fewer flips.
TEST(DamagedArchive, CutsAndBitFlipsOfATransposedEntry) {
  const std::vector<std::pair<std::string, std::string>> files = {{"a.txt", english(200)},
                                                                  {"pic.raw", first_row_picture()}};
  const std::string archive = archive_of(files);
  const Layout layout = layout_of(archive);
  ASSERT_EQ(layout.entry_ends.size(), 2u);
  std::set<std::size_t> chosen;
  std::vector<std::size_t> marks = {0, HEADER_SIZE, archive.size()};
  for (std::size_t i = 0; i < 2; ++i) {
    marks.push_back(layout.record_ends[i]);
    marks.push_back(layout.entry_ends[i]);
  }
  for (const std::size_t mark : marks) {
    for (std::size_t d = 0; d <= 6; ++d) {
      if (mark >= d) chosen.insert(mark - d);
      chosen.insert(mark + d);
    }
  }
  for (std::size_t length = 0; length < archive.size(); length += 97) chosen.insert(length);
  std::vector<std::size_t> lengths;
  for (const std::size_t length : chosen) {
    if (length < archive.size()) lengths.push_back(length);
  }
  std::vector<Case> cases = damaged_copies(archive, lengths, 100, 513216);
  expect_program_behaviour(cases, contents_of(files));
  for (std::size_t i = 0; i < lengths.size(); ++i) expect_cut_behaviour(cases[i], lengths[i], layout);
}

// The line of an entry in `output`: from the command word and its name cell (the name
// padded to 12 characters) to the line's CR LF, or "" when there is none.
std::string entry_line(const std::string& output, const std::string& word, const std::string& name) {
  const std::string start = word + name + std::string(NAME_SIZE - name.size(), ' ');
  const std::size_t at = output.find(start);
  if (at == std::string::npos) return "";
  const std::size_t end = output.find("\r\n", at);
  return end == std::string::npos ? "" : output.substr(at, end - at);
}

// An entry whose data restores to another size than its record claims is damaged on every
// path, with a matching CRC-32 too; an empty compressed entry's data is passed over. The
// entries after it are restored either way, on one CPU (the work files) and on all (the
// look-ahead; the 2^31 - 1 byte stream exceeds its budget and is streamed).
TEST(DamagedArchive, EntryRestoringToAnotherSizeThanItsRecordClaimsFailsAndTheRestFollow) {
  const std::vector<test::SoundEntry> sound = test::sound_entries();
  for (const test::MisclaimedEntry& entry : test::misclaimed_entries()) {
    const test::ArchiveImage archive = test::archive_around(entry);
    const std::string name = entry.record.file_name();
    for (const std::string command : {"t", "x"}) {
      const std::string word = command == "t" ? "Testing " : "Extacting ";
      std::string first_output;
      for (const bool one_cpu : {true, false}) {
        const std::string label = entry.label + ", " + command + (one_cpu ? ", one CPU" : ", all CPUs");
        SCOPED_TRACE(label);
        TempDir dir;
        archive.save(dir / "ARC.IXO");
        test::RunSetup setup;
        setup.one_cpu = one_cpu;
        const RunResult run = test::run_ixo(dir.path(), {command, "arc"}, setup);
        EXPECT_EQ(run.errors, "");
        const std::string verdict = entry.passes ? "..OK" : "..CRC failed";
        const std::string line = entry_line(run.output, word, name);
        if (entry.compressed_and_short) {
          EXPECT_TRUE(ends_with(line, verdict)) << run.output;  // after its progress figures
        } else {
          EXPECT_EQ(line, word + name + std::string(NAME_SIZE - name.size(), ' ') + verdict) << run.output;
        }
        EXPECT_EQ(count_of(run.output, "..CRC failed\r\n"), entry.passes ? 0u : 1u) << run.output;
        for (const test::SoundEntry& file : sound) {
          EXPECT_TRUE(ends_with(entry_line(run.output, word, file.name), "..OK")) << file.name << "\n" << run.output;
        }
        if (entry.passes) {
          EXPECT_EQ(run.status, 0) << run.output;
        } else {
          EXPECT_EQ(run.status, 135) << run.output;
          EXPECT_TRUE(ends_with(run.output, "Error #135:\r\nCRC errors in archive\r\n")) << run.output;
        }
        if (command == "x") {
          for (const test::SoundEntry& file : sound) {
            const std::string content(file.content.begin(), file.content.end());
            EXPECT_TRUE(read_file(dir / file.name) == content) << file.name;
          }
          if (entry.passes) {
            EXPECT_EQ(read_file(dir / name), "");
          }
        }
        for (const char* work : test::WORK_FILES) EXPECT_FALSE(fs::exists(dir / work)) << work;
        if (one_cpu) {
          first_output = run.output;
        } else {
          EXPECT_TRUE(run.output == first_output) << "one CPU and all CPUs differ";
        }
      }
    }
  }
}

}  // namespace
}  // namespace ixo
