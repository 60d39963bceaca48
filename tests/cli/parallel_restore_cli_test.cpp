// Extract and Test with many workers against one: the same console bytes, statuses, extracted trees and work files left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/archive_reader.h"
#include "common/archive_image.h"
#include "common/cli_runner.h"
#include "common/host_support.h"
#include "common/misclaimed_entries.h"
#include "common/test_inputs.h"
#include "archive/archive_format.h"
#include "cli/command_line.h"
#include "cli/error_report.h"
#include "cli/extract_command.h"
#include "archive/work_files.h"
#include "engine/memory_compression.h"
#include "filters/delta_filter.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"
#include "support/crc32.h"
#include "support/platform/dos.h"
#include "support/platform/program_stop.h"

namespace ixo {
namespace {

namespace fs = std::filesystem;
using test::noise;
using test::wave;
using Bytes = std::vector<uint8_t>;
using test::read_file;
using test::run_ixo;
using test::TempDir;
using test::write_file;
using test::ArchiveImage;

// A fixed number, so the in-process comparisons ask for six workers whatever CPU count the test
// machine has; the tests that run the binary vary its CPUs instead.
constexpr int MANY_WORKERS = 6;

// The size and variant settle the contents, so a test can rebuild an entry's expected bytes by
// repeating the call: README. is stored as english(100, 8) and later compared with english(100,
// 8). Changing a variant in an archive means changing the expectation too.
Bytes english(std::size_t size, int variant) {
  return test::lcg_words<Bytes>(size, static_cast<uint32_t>(variant), test::COMMON_WORDS);
}

std::string as_string(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }


// Entries of every kind, in directories, with attributes; at least one compressed entry
// before every position the tests damage.
ArchiveImage mixed_archive() {
  ArchiveImage archive;
  // The order here gives the entry numbers the tests use as k: 0 STORY.TXT, 1 WAVE.DAT, 2
  // NOISE.BIN, 3 PLAIN.DAT, 4 EMPTY.TXT, 5 PIC.RAW, 6 SMALL.TXT, 7 BLOCKS.DAT, 8 README., 9
  // LAST.TXT, 10 TINY.DAT. Inserting an entry shifts the places that are damaged or cut.
  archive.text("", "STORY.TXT", english(30000, 1))
      .data("SUB\\", "WAVE.DAT", wave(40000, 2), 0x21)
      .raw("SUB\\", "NOISE.BIN", noise(7000, 3), noise(3, 1))
      .plain("MM\\", "PLAIN.DAT", wave(9000, 4))
      .raw("", "EMPTY.TXT", {})
      .transposed("SUB\\DEEP\\", "PIC.RAW", wave(TRANSPOSE_SIZE, 5))
      .text("SUB\\DEEP\\", "SMALL.TXT", english(17, 6))
      .data("", "BLOCKS.DAT", wave(4096 * 5, 7))
      .raw("", "README.", english(100, 8), noise(3, 1))
      .text("DOCS\\", "LAST.TXT", english(12000, 9))
      .plain("", "TINY.DAT", noise(1, 10));
  return archive;
}

// What one in-process run left: status, console bytes, and every file and directory of
// its directory (the work files included) with its contents and write permission.
struct Outcome {
  // Stays 0 unless the run ends by a ProgramStop, whose exit status then replaces it.
  int status = 0;
  std::string console;
  // Keyed by path relative to the run's directory, so runs in two different temporary directories
  // compare equal. A value is "rw:" or "ro:" followed by the file's bytes, or by <dir> for a
  // directory.
  std::map<std::string, std::string> files;
  bool operator==(const Outcome&) const = default;
};

std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    // The owner's write bit alone decides the prefix, so a file set to owner and group read counts
    // as "ro:". The mode is part of the compared string, which makes a lost read-only attribute
    // show up as a difference in contents.
    const bool writable = (item.symlink_status().permissions() & fs::perms::owner_write) != fs::perms::none;
    const std::string mode = writable ? "rw:" : "ro:";
    files[test::utf8_string(fs::relative(item.path(), dir))] =
        item.is_directory() ? mode + "<dir>" : mode + read_file(item.path());
  }
  return files;
}

// Runs X or T in-process in `dir` with `workers`, ending as the program ends (a pending
// error reported, then the work files deleted on a normal end).
Outcome run_in_process(const fs::path& dir, const std::string& command, const RestoreWorkers& workers) {
  // The archive is named without a directory, so the run depends on the current directory. That is
  // shared by the whole process, which is why runs made through this function must follow one
  // another and never overlap.
  const fs::path saved = fs::current_path();
  fs::current_path(dir);
  Outcome outcome;
  // Declared outside the block because its buffered text is read after Dos is gone. Dos is
  // destroyed at the closing brace, before the work files are removed and the directory is read.
  Console console(-1, false);
  {
    Dos dos(console);
    const Options options = parse_command_line({command, "arc"}, [](const std::string&) { return false; });
    // A stop arrives as an exception, and its text is appended to what the console already holds,
    // so the compared output has the final error message at its end. If check_pending throws, the
    // REPORT_OK report is not reached.
    try {
      if (command == "x") {
        extract_archive(dos, options, RestoreWorkers{workers});
      } else {
        test_archive(dos, options, RestoreWorkers{workers});
      }
      dos.io().check_pending();
      report_error(dos, REPORT_OK);
    } catch (const ProgramStop& stop) {
      outcome.status = stop.exit_status;
      console.write(stop.console_text);
    }
  }
  // The program's end deletes the work files, whatever they held.
  for (const char* name : WORK_FILE_NAMES) {
    // Windows deletes no read-only file: the attribute goes first.
    std::error_code ec;
    if (test::ON_WINDOWS) fs::permissions(dir / name, fs::perms::owner_write, fs::perm_options::add, ec);
    // A name that is not there is no error for fs::remove, and an empty directory of that name is
    // removed as well as a file.
    fs::remove(dir / name);
  }
  // The directory is left before its TempDir is destroyed, since Windows does not delete a
  // directory that is a process's current one.
  fs::current_path(saved);
  outcome.console = console.buffered();
  // Taken last, after the work files are removed. ARC.IXO is in the snapshot too, so a run that
  // altered the archive would be noticed.
  outcome.files = snapshot(dir);
  return outcome;
}

// Sets up the same starting directory twice, runs `command` with one worker and with
// many (their look-ahead holding at most `budget` bytes), expects the same outcome and
// returns it.
Outcome expect_same_with_many_workers(const std::function<void(const fs::path&)>& setup, const std::string& command,
                                      const std::string& label, int64_t budget = RESTORE_MEMORY_BUDGET) {
  TempDir one_dir;
  TempDir many_dir;
  // The setup is called once for each directory, so it must give the same files both times and
  // write nowhere but in the path it is given.
  setup(one_dir.path());
  setup(many_dir.path());
  const Outcome one = run_in_process(one_dir.path(), command, RestoreWorkers{1, budget});
  const Outcome many = run_in_process(many_dir.path(), command, RestoreWorkers{MANY_WORKERS, budget});
  EXPECT_EQ(one.status, many.status) << label << " " << command;
  EXPECT_EQ(one.console, many.console) << label << " " << command;
  // Compared as a plain truth value, so that a mismatch does not print whole file contents; the
  // loop below names the files that differ. The loop walks the one-worker files, so a file that
  // only the many-worker run left is caught by this line alone.
  EXPECT_TRUE(one.files == many.files) << label << " " << command;
  for (const auto& [name, contents] : one.files) {
    const auto it = many.files.find(name);
    if (it == many.files.end()) {
      ADD_FAILURE() << label << " " << command << ": many workers left no " << name;
    } else if (it->second != contents) {
      ADD_FAILURE() << label << " " << command << ": " << name << " differs";
    }
  }
  // The callers' checks on status, text and files are made on the one-worker run; the comparisons
  // above carry them over to the many-worker run.
  return one;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping matches count separately: four
  // backspaces in a row hold "\b\b\b" twice, at 0 and at 1.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

using test::WORK_FILES;

TEST(ParallelRestoreCli, EveryKindOfEntryGivesTheSameConsoleAndTree) {
  const ArchiveImage archive = mixed_archive();
  const auto setup = [&archive](const fs::path& dir) { archive.save(dir / "ARC.IXO"); };
  for (const std::string command : {"t", "x"}) {
    const Outcome outcome = expect_same_with_many_workers(setup, command, "mixed");
    EXPECT_EQ(outcome.status, 0) << outcome.console;
    EXPECT_EQ(count(outcome.console, "..OK\r\n"), static_cast<int>(archive.entries()));
    // A lower bound rather than an exact number: it shows that the console comparison covers
    // progress output and does not pass merely because both runs printed few figures.
    EXPECT_GT(count(outcome.console, "\b\b\b"), 40) << "the progress figures are part of the comparison";
    for (const char* work : WORK_FILES) EXPECT_EQ(outcome.files.count(work), 0u) << work;
    if (command == "x") {
      EXPECT_EQ(outcome.files.at("SUB/DEEP/PIC.RAW"), "rw:" + as_string(wave(TRANSPOSE_SIZE, 5)));
      // This is the entry stored with attribute 0x21, and it must come out read-only, while the
      // others checked here stay writable.
      EXPECT_EQ(outcome.files.at("SUB/WAVE.DAT"), "ro:" + as_string(wave(40000, 2)));
      // The entry is stored as "README." with a trailing dot and must land on disk without it.
      EXPECT_EQ(outcome.files.at("README"), "rw:" + as_string(english(100, 8)));
    }
  }
}

TEST(ParallelRestoreCli, DamagedEntryAtKFailsItsCrcAlikeAndTheRestFollows) {
  const ArchiveImage archive = mixed_archive();
  // The positions pick a text entry (0), a plain one (3), a data one (7) and, as entries() - 2 is
  // 9, the text entry LAST.TXT. Each has a payload whose middle byte can be changed; EMPTY.TXT at
  // 4 would have none.
  for (const std::size_t k : {std::size_t{0}, std::size_t{3}, std::size_t{7}, archive.entries() - 2}) {
    ArchiveImage damaged = archive;
    const ArchiveImage::Parts& parts = damaged.parts(k);
    damaged.bytes()[(parts.payload + parts.end) / 2] ^= 0x5A;
    const auto setup = [&damaged](const fs::path& dir) { damaged.save(dir / "ARC.IXO"); };
    for (const std::string command : {"t", "x"}) {
      const Outcome outcome = expect_same_with_many_workers(setup, command, "damaged at " + std::to_string(k));
      EXPECT_EQ(outcome.status, 135) << outcome.console;
      EXPECT_EQ(count(outcome.console, "..CRC failed\r\n"), 1) << k << outcome.console;
      // A failed CRC does not end the run: of 11 entries, 10 must still report OK, those after the
      // damaged one included, and the status tells of the failure at the end.
      EXPECT_EQ(count(outcome.console, "..OK\r\n"), static_cast<int>(archive.entries()) - 1) << k;
    }
  }
}

TEST(ParallelRestoreCli, ArchiveCutAtEntryKStopsWith100LeavingTheSameFiles) {
  const ArchiveImage archive = mixed_archive();
  struct Cut {
    std::size_t k;
    const char* where;
    std::size_t length;  // archive bytes kept
  };
  std::vector<Cut> cuts;
  // All four entries lie in a directory, so their stored path is not empty and a cut one byte
  // after the entry's start still falls inside it. With an empty path that cut would not test the
  // path at all.
  for (const std::size_t k : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{9}}) {
    const ArchiveImage::Parts& p = archive.parts(k);
    cuts.push_back({k, "path", p.start + 1});
    cuts.push_back({k, "record", p.record + 20});
    // Without side data the payload starts where the side data would, and this cut would fall in
    // the payload under the wrong label.
    if (p.payload > p.side) cuts.push_back({k, "side data", p.side + 1});
    cuts.push_back({k, "payload", p.payload + (p.end - p.payload) / 2});
    // The smallest possible loss: a single missing payload byte must stop the run as a read error
    // of the archive, not show up as a failed CRC.
    cuts.push_back({k, "payload end", p.end - 1});
  }
  for (const Cut& cut : cuts) {
    const auto setup = [&archive, &cut](const fs::path& dir) { archive.save(dir / "ARC.IXO", cut.length); };
    for (const std::string command : {"t", "x"}) {
      const std::string label = std::string("cut in the ") + cut.where + " of " + std::to_string(cut.k);
      const Outcome outcome = expect_same_with_many_workers(setup, command, label);
      EXPECT_EQ(outcome.status, 100) << label;
      EXPECT_TRUE(outcome.console.ends_with("Runtime error 100 at read ARC.IXO.\r\n")) << label;
    }
  }
}

TEST(ParallelRestoreCli, UnsafeEntryAtKIsPassedOverAlikeAndEndsWith134) {
  // Three ways out of the destination: straight up, from the root, and by a path that starts
  // harmlessly. The last goes into SUB, back to the start and then one level above it, so looking
  // at the first component alone would not catch it.
  for (const std::string unsafe_path : {"..\\", "\\ROOT\\", "SUB\\..\\..\\"}) {
    ArchiveImage archive;
    archive.text("", "A.TXT", english(9000, 1))
        .data("SUB\\", "B.DAT", wave(20000, 2))
        .data(unsafe_path, "EVIL.DAT", wave(3000, 3))
        .text("", "C.TXT", english(5000, 4));
    const auto setup = [&archive](const fs::path& dir) { archive.save(dir / "ARC.IXO"); };
    const Outcome extracted = expect_same_with_many_workers(setup, "x", unsafe_path);
    EXPECT_EQ(extracted.status, 134) << extracted.console;
    EXPECT_EQ(count(extracted.console, "..unsafe path, skipped\r\n"), 1);
    // C.TXT comes after the refused entry, so its presence shows that extraction went on; the 134
    // is given at the end and not at the point of refusal.
    EXPECT_EQ(extracted.files.count("C.TXT"), 1u);
    // Testing writes no destination, so the same path is no obstacle there and the status is 0.
    const Outcome tested = expect_same_with_many_workers(setup, "t", unsafe_path);
    EXPECT_EQ(tested.status, 0) << tested.console;
  }
}

TEST(ParallelRestoreCli, ReadOnlyDestinationAtKStopsWith5AtTheSameStep) {
  const ArchiveImage archive = mixed_archive();
  // Raw, delta, plain, transposed and text destinations.
  for (const std::string destination : {"SUB/NOISE.BIN", "SUB/WAVE.DAT", "MM/PLAIN.DAT", "SUB/DEEP/PIC.RAW",
                                        "DOCS/LAST.TXT", "TINY.DAT"}) {
    // The read-only file is in place before the run, and replacing its permissions drops the
    // owner's write bit. Its directory exists beforehand too, so what fails is the creation of the
    // file.
    const auto setup = [&archive, &destination](const fs::path& dir) {
      archive.save(dir / "ARC.IXO");
      write_file(dir / destination, "old contents");
      fs::permissions(dir / destination, fs::perms::owner_read | fs::perms::group_read);
    };
    const Outcome outcome = expect_same_with_many_workers(setup, "x", destination);
    EXPECT_EQ(outcome.status, 5) << destination;
    // The program prints paths with backslashes, whereas the setup uses slashes for the host:
    // SUB/NOISE.BIN is expected as SUB\NOISE.BIN in the message.
    std::string dos_name = destination;
    std::replace(dos_name.begin(), dos_name.end(), '/', '\\');
    EXPECT_TRUE(outcome.console.ends_with("Runtime error 005 at create " + dos_name + ".\r\n"))
        << outcome.console;
  }
}

TEST(ParallelRestoreCli, DirectoryThatCannotBeMadeStopsAtTheRecordAlike) {
  const ArchiveImage archive = mixed_archive();
  // SUB blocks both SUB and SUB\DEEP, and its first entry is number 1; MM and DOCS are met later,
  // at entries 3 and 9, after other entries have been extracted.
  for (const std::string blocker : {"MM", "DOCS", "SUB"}) {
    const auto setup = [&archive, &blocker](const fs::path& dir) {
      archive.save(dir / "ARC.IXO");
      write_file(dir / blocker, "a file where a directory must go");
    };
    const Outcome outcome = expect_same_with_many_workers(setup, "x", blocker);
    // The exact status is left open here; what is required is that the run fails, that both worker
    // counts agree and that the blocking file keeps its contents.
    EXPECT_NE(outcome.status, 0) << blocker;
    EXPECT_EQ(outcome.files.at(blocker), "rw:a file where a directory must go");
  }
}

TEST(ParallelRestoreCli, EntriesTheLookAheadLeavesToTheWorkFilesFitInTheirTurn) {
  ArchiveImage archive;
  archive.text("", "A.TXT", english(9000, 1)).data("SUB\\", "B.DAT", wave(20000, 2));
  // A stream that restores more than its orig_size, then one of an unknown method.
  EntryRecord longer = ArchiveImage::record_for("LONGER.DAT", wave(9000, 3), METHOD_DATA);
  // Lowered after the record is built, so the entry claims 5000 bytes while its payload is still
  // the stream of 9000.
  longer.orig_size = 5000;
  archive.compressed("", longer, {}, wave(9000, 3));
  archive.text("", "C.TXT", english(5000, 4));
  EntryRecord unknown = ArchiveImage::record_for("ODD.DAT", wave(3000, 5), 9);
  archive.compressed("", unknown, {}, wave(3000, 5));
  archive.data("DEEP\\", "D.DAT", wave(30000, 6)).raw("", "E.TXT", english(700, 7), noise(3, 1));
  const auto setup = [&archive](const fs::path& dir) {
    archive.save(dir / "ARC.IXO");
    write_file(dir / "ODD.DAT", "an unknown method leaves the destination as it was");
  };
  for (const std::string command : {"t", "x"}) {
    const Outcome outcome = expect_same_with_many_workers(setup, command, "left to the work files");
    EXPECT_EQ(outcome.status, 135) << outcome.console;
    // LONGER.DAT's stream restores 9000 bytes where its entry claims 5000: decoding stops
    // there and it fails, as ODD.DAT does.
    EXPECT_EQ(count(outcome.console, "..OK\r\n"), 5) << outcome.console;
    EXPECT_EQ(count(outcome.console, "..CRC failed\r\n"), 2) << outcome.console;
    // 9000 * 100 / 5000 is 180, the figure that would be printed if decoding ran on to the end of
    // the stream instead of stopping at the claimed size.
    EXPECT_EQ(outcome.console.find("180\b\b\b"), std::string::npos) << "LONGER.DAT restores 9000 of 5000 bytes";
  }
}

TEST(ParallelRestoreCli, DeltaEntryWithShortSideDataStopsAlike) {
  ArchiveImage archive;
  archive.text("", "A.TXT", english(9000, 1));
  const Bytes file = wave(30000, 2);
  const DeltaEncoded encoded = delta_encode(file, true);
  EntryRecord r = ArchiveImage::record_for("SHORT.DAT", file, METHOD_DATA);
  const Bytes side(encoded.side.begin(), encoded.side.end() - 2);
  // The recorded length is shortened together with the data, so the archive itself stays well
  // formed and B.TXT starts where it should. The shortage is met only when the delta data is used,
  // which is why the error names the side work file and not ARC.IXO.
  r.side_length = static_cast<uint16_t>(side.size());
  archive.compressed("", r, side, encoded.filtered).text("", "B.TXT", english(4000, 3));
  const auto setup = [&archive](const fs::path& dir) { archive.save(dir / "ARC.IXO"); };
  for (const std::string command : {"t", "x"}) {
    const Outcome outcome = expect_same_with_many_workers(setup, command, "short side data");
    EXPECT_EQ(outcome.status, 100) << outcome.console;
    EXPECT_TRUE(outcome.console.ends_with("Runtime error 100 at read ~~temp$$.out.\r\n")) << outcome.console;
  }
}

TEST(ParallelRestoreCli, WorkFilesOfAnEarlierRunAndOnesThatCannotBeWrittenAreMetAlike) {
  const ArchiveImage archive = mixed_archive();
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> setup;
  };
  const Case cases[] = {
      // Left by an earlier stop; the cut at the first entry's record touches none of them.
      {"leftovers", [&archive](const fs::path& dir) {
         archive.save(dir / "ARC.IXO", archive.parts(0).record + 3);
         for (const char* work : WORK_FILES) write_file(dir / work, std::string("left by an earlier run: ") + work);
       }},
      {"leftovers then a later cut", [&archive](const fs::path& dir) {
         // Entry 6 is SMALL.TXT and the cut leaves two bytes of its payload, so six entries are
         // processed before the stop. Unlike the case above, the leftovers may be overwritten on
         // the way, and both runs must leave the same result.
         archive.save(dir / "ARC.IXO", archive.parts(6).payload + 2);
         for (const char* work : WORK_FILES) write_file(dir / work, std::string("left by an earlier run: ") + work);
       }},
      {"read-only payload copy", [&archive](const fs::path& dir) {
         archive.save(dir / "ARC.IXO");
         write_file(dir / "$$temp~~.dat", "read-only");
         fs::permissions(dir / "$$temp~~.dat", fs::perms::owner_read);
       }},
      {"directory in place of the side file", [&archive](const fs::path& dir) {
         archive.save(dir / "ARC.IXO");
         fs::create_directory(dir / "~~TEMP$$.OUT");
       }},
  };
  for (const Case& c : cases) {
    for (const std::string command : {"t", "x"}) {
      const Outcome outcome = expect_same_with_many_workers(c.setup, command, c.label);
      // The four cases stop for different reasons, so only failure is required in common; the
      // exact status and text are compared between the two runs.
      EXPECT_NE(outcome.status, 0) << c.label;
    }
  }
}

// The directory in the archive is spelled in capitals, while the program's messages write the name
// as $$temp~~.dat, so the refusal has to ignore case. The entries on either side are still
// extracted, giving two OK lines and status 134.
TEST(ParallelRestoreCli, PathNamingAWorkFileIsPassedOverAlike) {
  ArchiveImage archive;
  archive.raw("", "A.TXT", english(9000, 1), noise(3, 1))
      .raw("$$TEMP~~.DAT\\", "B.TXT", english(300, 2), noise(3, 1))
      .data("", "C.DAT", wave(20000, 3));
  const auto setup = [&archive](const fs::path& dir) { archive.save(dir / "ARC.IXO"); };
  const Outcome outcome = expect_same_with_many_workers(setup, "x", "work-file directory");
  EXPECT_EQ(outcome.status, 134) << outcome.console;
  // "Extacting" is the program's own spelling and the comparison is by bytes, so it must not be
  // corrected here. The padding after the name is part of the text as well.
  EXPECT_NE(outcome.console.find("Extacting B.TXT       ..unsafe path, skipped\r\n"), std::string::npos) << outcome.console;
  EXPECT_EQ(count(outcome.console, "..OK\r\n"), 2) << outcome.console;
  EXPECT_EQ(outcome.files.count("$$TEMP~~.DAT"), 0u);
  EXPECT_EQ(outcome.files.at("C.DAT"), "rw:" + as_string(wave(20000, 3)));
}

TEST(ParallelRestoreCli, RandomlyDamagedArchivesGiveTheSameOutcome) {
  const ArchiveImage archive = mixed_archive();
  // The fixed seed makes the 24 archives the same on every run, so a failing trial number can be
  // repeated. The arithmetic wraps at 32 bits, and the shift by 8 drops the low bits, which repeat
  // quickly in a generator of this kind.
  uint32_t seed = 12345;
  const auto next_random = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int trial = 0; trial < 24; ++trial) {
    ArchiveImage damaged = archive;
    Bytes& bytes = damaged.bytes();
    // A few flips anywhere after the header: paths, records, side data and payloads alike.
    for (int flip = 0; flip < 1 + trial % 3; ++flip) {
      // The right side of a compound assignment is evaluated first, so the bit is drawn before the
      // position; splitting the line the other way round would produce different archives.
      // Positions start at HEADER_SIZE, so the header stays intact.
      bytes[HEADER_SIZE + next_random() % (bytes.size() - HEADER_SIZE)] ^= static_cast<uint8_t>(1u << (next_random() % 8));
    }
    // Every fourth trial (3, 7, 11 and so on to 23) is also cut, anywhere from directly after the
    // header to one byte before the end; the others keep their full length.
    const std::size_t length = trial % 4 == 3 ? HEADER_SIZE + next_random() % (bytes.size() - HEADER_SIZE) : bytes.size();
    const auto setup = [&damaged, length](const fs::path& dir) { damaged.save(dir / "ARC.IXO", length); };
    for (const std::string command : {"t", "x"}) {
      // The returned outcome is ignored on purpose: random damage may end in any status, and only
      // agreement between the two runs is required.
      expect_same_with_many_workers(setup, command, "trial " + std::to_string(trial));
    }
  }
}

// A look-ahead budget that every large entry below exceeds, so each one is streamed from
// the archive in its turn while the small ones are restored ahead.
constexpr int64_t SMALL_BUDGET = 256 << 10;

// Large entries of every compressed kind, some ending one byte short (last_byte), between
// small ones; entry k of LARGE_ENTRIES is each large one.
ArchiveImage large_archive() {
  ArchiveImage archive;
  // The payload is made from one byte less than the entry claims: 700000 of 700001 here, 600000 of
  // 600001 for the text. Neither is damage, as the extraction test expects status 0 and the full
  // contents back.
  const Bytes short_plain = wave(700001, 13);
  const Bytes short_text = english(600001, 16);
  // The order fixes the numbers used in LARGE_ENTRIES: 0 BIG.TXT, 1 SMALL.TXT, 2 WAVE.DAT, 3
  // PLAIN.DAT, 4 PIC.RAW, 5 NOISE.BIN, 6 SHORT.DAT, 7 SHORT.TXT, 8 LAST.DAT.
  archive.text("", "BIG.TXT", english(900000, 11))
      .text("", "SMALL.TXT", english(3000, 15))
      .data("SUB\\", "WAVE.DAT", wave(1200000, 12), 0x21)
      .plain("MM\\", "PLAIN.DAT", wave(700000, 17))
      .transposed("SUB\\", "PIC.RAW", wave(TRANSPOSE_SIZE, 14))
      .raw("", "NOISE.BIN", noise(400000, 16), noise(3, 1))
      .compressed("", ArchiveImage::record_for("SHORT.DAT", short_plain, METHOD_DATA), {},
                  Bytes(short_plain.begin(), short_plain.end() - 1))
      .compressed("", ArchiveImage::record_for("SHORT.TXT", short_text, METHOD_TEXT), {},
                  text_encode(Bytes(short_text.begin(), short_text.end() - 1)))
      .data("", "LAST.DAT", wave(5000, 18));
  return archive;
}
// Numbers 1 and 8 are left out as small, and 5 because NOISE.BIN is stored raw. The list must
// follow any change to the order in large_archive.
constexpr std::size_t LARGE_ENTRIES[] = {0, 2, 3, 4, 6, 7};

TEST(ParallelRestoreCli, EntriesAboveTheLookAheadBudgetRestoreAlike) {
  const ArchiveImage archive = large_archive();
  const auto setup = [&archive](const fs::path& dir) { archive.save(dir / "ARC.IXO"); };
  for (const std::string command : {"t", "x"}) {
    const Outcome outcome = expect_same_with_many_workers(setup, command, "large", SMALL_BUDGET);
    EXPECT_EQ(outcome.status, 0) << outcome.console;
    EXPECT_EQ(count(outcome.console, "..OK\r\n"), static_cast<int>(archive.entries())) << outcome.console;
    EXPECT_GT(count(outcome.console, "\b\b\b"), 800) << "the progress figures are part of the comparison";
    for (const char* work : WORK_FILES) EXPECT_EQ(outcome.files.count(work), 0u) << work;
    if (command == "x") {
      EXPECT_EQ(outcome.files.at("BIG.TXT"), "rw:" + as_string(english(900000, 11)));
      EXPECT_EQ(outcome.files.at("SUB/WAVE.DAT"), "ro:" + as_string(wave(1200000, 12)));
      EXPECT_EQ(outcome.files.at("SUB/PIC.RAW"), "rw:" + as_string(wave(TRANSPOSE_SIZE, 14)));
      EXPECT_EQ(outcome.files.at("SHORT.DAT"), "rw:" + as_string(wave(700001, 13)));
      EXPECT_EQ(outcome.files.at("SHORT.TXT"), "rw:" + as_string(english(600001, 16)));
    }
  }
}

TEST(ParallelRestoreCli, DamagedLargeEntryFailsItsCrcAlike) {
  const ArchiveImage archive = large_archive();
  struct Damage {
    const char* where;
    // Must stay below 1, or the changed byte would lie beyond the payload. For a payload of 1000
    // bytes the three values give offsets 10, 500 and 990.
    double at;  // fraction of the payload
  };
  const Damage damages[] = {{"start", 0.01}, {"middle", 0.5}, {"end", 0.99}};
  for (const std::size_t k : LARGE_ENTRIES) {
    for (const Damage& damage : damages) {
      ArchiveImage damaged = archive;
      const ArchiveImage::Parts& parts = damaged.parts(k);
      damaged.bytes()[parts.payload + static_cast<std::size_t>(damage.at * static_cast<double>(parts.end - parts.payload))] ^= 0x5A;
      const auto setup = [&damaged](const fs::path& dir) { damaged.save(dir / "ARC.IXO"); };
      for (const std::string command : {"t", "x"}) {
        const std::string label = std::string("damaged at the ") + damage.where + " of " + std::to_string(k);
        const Outcome outcome = expect_same_with_many_workers(setup, command, label, SMALL_BUDGET);
        EXPECT_EQ(outcome.status, 135) << label << outcome.console;
        // The damage may surface after much of the entry has been streamed, and still a single
        // failure line is expected.
        EXPECT_EQ(count(outcome.console, "..CRC failed\r\n"), 1) << label;
      }
    }
  }
}

// Entries that restore to another size than they claim, their CRC-32 that of what they
// give, and empty compressed entries with data: restored ahead within the budget and
// streamed above it (the short streams), each is judged as on one worker.
TEST(ParallelRestoreCli, EntryRestoringToAnotherSizeThanItClaimsIsJudgedAlikeOnEveryPath) {
  for (const test::MisclaimedEntry& entry : test::misclaimed_entries()) {
    const ArchiveImage archive = test::archive_around(entry);
    const auto setup = [&archive](const fs::path& dir) { archive.save(dir / "ARC.IXO"); };
    // The same archive is run under both budgets, because the budget decides whether an entry is
    // restored ahead or streamed in its turn, and the verdict must not depend on that.
    for (const int64_t budget : {RESTORE_MEMORY_BUDGET, SMALL_BUDGET}) {
      for (const std::string command : {"t", "x"}) {
        const std::string label = entry.label + (budget == SMALL_BUDGET ? ", small budget" : "");
        const Outcome outcome = expect_same_with_many_workers(setup, command, label, budget);
        // At most one entry of the archive is expected to fail, the misclaimed one; the entries
        // around it must report OK in either case.
        const int damaged = entry.passes ? 0 : 1;
        EXPECT_EQ(outcome.status, entry.passes ? 0 : 135) << label << outcome.console;
        EXPECT_EQ(count(outcome.console, "..CRC failed\r\n"), damaged) << label;
        EXPECT_EQ(count(outcome.console, "..OK\r\n"), static_cast<int>(archive.entries()) - damaged) << label;
      }
    }
  }
}

TEST(ParallelRestoreCli, ArchiveCutInsideALargeEntryStopsWith100Alike) {
  const ArchiveImage archive = large_archive();
  for (const std::size_t k : LARGE_ENTRIES) {
    const ArchiveImage::Parts& p = archive.parts(k);
    // The cuts fall just after the record, just inside the payload, at its middle and one byte
    // before its end. For an entry without side data the first two are the same length.
    for (const std::size_t length : {p.side + 1, p.payload + 1, (p.payload + p.end) / 2, p.end - 1}) {
      const auto setup = [&archive, length](const fs::path& dir) { archive.save(dir / "ARC.IXO", length); };
      for (const std::string command : {"t", "x"}) {
        const std::string label = "cut at " + std::to_string(length) + " in " + std::to_string(k);
        const Outcome outcome = expect_same_with_many_workers(setup, command, label, SMALL_BUDGET);
        EXPECT_EQ(outcome.status, 100) << label;
        EXPECT_TRUE(outcome.console.ends_with("Runtime error 100 at read ARC.IXO.\r\n")) << label;
      }
    }
  }
}

TEST(ParallelRestoreCli, LargeDestinationThatCannotBeCreatedStopsAfterItsFiguresAlike) {
  const ArchiveImage archive = large_archive();
  for (const std::string destination : {"BIG.TXT", "SUB/WAVE.DAT", "MM/PLAIN.DAT", "SUB/PIC.RAW", "SHORT.DAT"}) {
    const auto setup = [&archive, &destination](const fs::path& dir) {
      archive.save(dir / "ARC.IXO");
      write_file(dir / destination, "old contents");
      // The old file keeps its contents but loses the owner's write bit, so the create fails; the
      // last check of this test confirms that the contents survived.
      fs::permissions(dir / destination, fs::perms::owner_read | fs::perms::group_read);
    };
    const Outcome outcome = expect_same_with_many_workers(setup, "x", destination, SMALL_BUDGET);
    EXPECT_EQ(outcome.status, 5) << destination;
    std::string dos_name = destination;
    std::replace(dos_name.begin(), dos_name.end(), '/', '\\');
    EXPECT_TRUE(outcome.console.ends_with("Runtime error 005 at create " + dos_name + ".\r\n")) << outcome.console;
    // Every figure of the entry comes first.
    const std::size_t line = outcome.console.rfind("Extacting ");
    // An assertion that ends the test, since substr with npos as its start would throw.
    ASSERT_NE(line, std::string::npos);
    EXPECT_GT(count(outcome.console.substr(line), "\b\b\b"), 100) << destination;
    EXPECT_EQ(outcome.files.at(destination), "ro:old contents");
  }
}

TEST(ParallelRestoreCli, LargeEntriesTheStreamLeavesToTheWorkFilesRestoreAlike) {
  struct Case {
    const char* label;
    // Appends the odd entry between A.TXT and C.TXT, so there is ordinary work before it and,
    // where the run goes on, after it.
    std::function<void(ArchiveImage&)> add;
    int status;
  };
  const Case cases[] = {
      {"stream longer than orig_size",
       [](ArchiveImage& archive) {
         EntryRecord r = ArchiveImage::record_for("LONGER.DAT", wave(900000, 3), METHOD_DATA);
         r.orig_size = 500000;
         archive.compressed("", r, {}, wave(900000, 3));
       },
       135},
      {"text longer than orig_size",
       [](ArchiveImage& archive) {
         const Bytes text = english(900000, 4);
         EntryRecord r = ArchiveImage::record_for("LONGER.TXT", text, METHOD_TEXT);
         // The coded stream fits (it is shorter), the decoded text does not.
         r.orig_size = static_cast<int32_t>(text_encode(text).size()) + 10;
         archive.compressed("", r, {}, text_encode(text));
       },
       135},
      {"unknown method",
       [](ArchiveImage& archive) {
         archive.compressed("", ArchiveImage::record_for("ODD.DAT", wave(600000, 5), 9), {}, wave(600000, 5));
       },
       135},
      {"short side data",
       [](ArchiveImage& archive) {
         const Bytes file = wave(900000, 6);
         const DeltaEncoded encoded = delta_encode(file, true);
         EntryRecord r = ArchiveImage::record_for("SHORT.DAT", file, METHOD_DATA);
         const Bytes side(encoded.side.begin(), encoded.side.end() - 2);
         // Kept equal to the data actually stored, so that the entry after this one is still found
         // at the right place.
         r.side_length = static_cast<uint16_t>(side.size());
         archive.compressed("", r, side, encoded.filtered);
       },
       100},
      {"more side data than blocks",
       [](ArchiveImage& archive) {
         const Bytes file = wave(900000, 7);
         const DeltaEncoded encoded = delta_encode(file, true);
         EntryRecord r = ArchiveImage::record_for("LONGSIDE.DAT", file, METHOD_DATA);
         Bytes side = encoded.side;
         // Adds 40 bytes of value 3 behind the genuine side data. The expected status is 0, so the
         // surplus must be ignored and must not disturb the decoding.
         side.insert(side.end(), 40, 3);
         r.side_length = static_cast<uint16_t>(side.size());
         archive.compressed("", r, side, encoded.filtered);
       },
       0},
  };
  for (const Case& c : cases) {
    ArchiveImage archive;
    archive.text("", "A.TXT", english(9000, 1));
    c.add(archive);
    archive.text("", "C.TXT", english(5000, 2));
    const auto setup = [&archive](const fs::path& dir) {
      archive.save(dir / "ARC.IXO");
      // Written for all the cases, though only the unknown method names this file; extraction must
      // leave the same thing there with one worker and with many.
      write_file(dir / "ODD.DAT", "an unknown method leaves the destination as it was");
    };
    for (const std::string command : {"t", "x"}) {
      const Outcome outcome = expect_same_with_many_workers(setup, command, c.label, SMALL_BUDGET);
      EXPECT_EQ(outcome.status, c.status) << c.label << outcome.console;
    }
  }
}

// Under a file-size limit the work files meet it first: the payload copy of the second
// entry is larger than the limit, every destination before it smaller.
TEST(ParallelRestoreCli, FileSizeLimitIsMetByTheSameFileAlike) {
  if (test::ON_WINDOWS) GTEST_SKIP() << "a file-size limit (ulimit -f) has no Windows form";
  ArchiveImage archive;
  archive.text("", "A.TXT", english(9000, 1)).plain("", "B.DAT", wave(300000, 2)).text("", "C.TXT", english(500, 3));
  for (const std::string command : {"t", "x"}) {
    TempDir one_dir;
    TempDir all_dir;
    archive.save(one_dir / "ARC.IXO");
    archive.save(all_dir / "ARC.IXO");
    // The shell counts in blocks of 512 bytes, and 400 * 512 is 204800. Ignoring XFSZ is inherited
    // by the program, so a write beyond the limit fails and can be reported as error 101 instead
    // of the signal ending the process.
    const std::string limit = "ulimit -f 400; trap '' XFSZ;";  // 204800 bytes
    // taskset follows the shell commands in the prefix, so the limit and the ignored signal are
    // already in force when it starts the program on CPU 0.
    const auto one = run_ixo(one_dir.path(), {command, "arc"}, "", limit + " taskset -c 0");
    const auto all = run_ixo(all_dir.path(), {command, "arc"}, "", limit);
    EXPECT_EQ(one.status, 101) << one.output;
    EXPECT_TRUE(one.output.ends_with("Runtime error 101 at write $$temp~~.dat.\r\n")) << one.output;
    EXPECT_EQ(all.status, one.status);
    EXPECT_TRUE(one.output == all.output) << all.output;
    EXPECT_TRUE(snapshot(one_dir.path()) == snapshot(all_dir.path())) << command;
  }
}

// The binary with its own budget: entries above 40 MB, streamed on all CPUs and through the
// work files on one; then the same archive under a file-size limit the destination meets.
TEST(ParallelRestoreCli, BinaryRestoresEntriesAboveTheBudgetAsOnOneCpu) {
  // Three MiB above the program's own budget, so that both BIG.TXT and BIG.DAT exceed it without a
  // budget being passed in, which a run of the binary does not allow here.
  const Bytes story = english(RESTORE_MEMORY_BUDGET + (3 << 20), 21);
  ArchiveImage archive;
  archive.text("", "BIG.TXT", story).text("", "SMALL.TXT", english(4000, 22)).plain("", "BIG.DAT", story);
  ArchiveImage damaged = archive;
  // Entry 2 is BIG.DAT, the last one, so the damaged archive restores a large text and a small
  // entry before it meets the changed byte.
  damaged.bytes()[(damaged.parts(2).payload + damaged.parts(2).end) / 2] ^= 0x24;
  struct Case {
    const char* label;
    const ArchiveImage* archive;
    std::string prefix;  // shell commands before the program's
    int status;
  };
  const Case cases[] = {
      {"whole", &archive, "", 0},
      {"damaged", &damaged, "", 135},
      {"file-size limit", &archive, "ulimit -f 20000; trap '' XFSZ;", 101},  // 10 MB
  };
  for (const Case& c : cases) {
    if (test::ON_WINDOWS && !c.prefix.empty()) continue;  // no file-size limit there
    for (const std::string command : {"t", "x"}) {
      TempDir one_dir;
      TempDir all_dir;
      c.archive->save(one_dir / "ARC.IXO");
      c.archive->save(all_dir / "ARC.IXO");
      // A shell prefix has to come before the CPU restriction, so with a limit the two are joined
      // into one prefix; without one the helper's own form is used.
      const auto one = c.prefix.empty() ? run_ixo(one_dir.path(), {command, "arc"}, test::on_one_cpu())
                                        : run_ixo(one_dir.path(), {command, "arc"}, "", c.prefix + " taskset -c 0");
      const auto all = run_ixo(all_dir.path(), {command, "arc"}, "", c.prefix);
      const std::string label = std::string(c.label) + " " + command;
      // Shows the last 300 characters at most, as the output is long; the min keeps the
      // subtraction from wrapping when there are fewer.
      EXPECT_EQ(one.status, c.status) << label << one.output.substr(one.output.size() - std::min<std::size_t>(300, one.output.size()));
      EXPECT_EQ(all.status, one.status) << label;
      EXPECT_TRUE(one.output == all.output) << label;
      const auto one_files = snapshot(one_dir.path());
      EXPECT_TRUE(one_files == snapshot(all_dir.path())) << label;
      if (c.status == 0 && command == "x") {
        EXPECT_TRUE(one_files.at("BIG.DAT") == "rw:" + as_string(story)) << label;
      }
    }
  }
}

// The binary on one CPU (one worker) and on all of them, on an archive Add made of a tree.
TEST(ParallelRestoreCli, BinaryOnOneCpuAndOnAllRestoresTheSame) {
  TempDir root;
  const fs::path tree = root / "tree";
  for (int i = 0; i < 30; ++i) {
    // The remainder spreads the files evenly over the tree's top, sub and sub/deep, ten rounds
    // each, so the added archive holds entries from three directory levels.
    const fs::path dir = tree / (i % 3 == 0 ? "" : i % 3 == 1 ? "sub" : "sub/deep");
    write_file(dir / ("t" + std::to_string(i) + ".txt"), as_string(english(500 + 3000 * i, i)));
    write_file(dir / ("d" + std::to_string(i) + ".dat"), as_string(wave(1000 + 2500 * i, i)));
    write_file(dir / ("n" + std::to_string(i) + ".bin"), as_string(noise(100 + 300 * i, i)));
  }
  write_file(tree / "pic.raw", as_string(wave(TRANSPOSE_SIZE, 99)));
  write_file(tree / "empty", "");
  // The archive is written beside the tree and not in it, so it cannot become one of its own
  // entries. It is read back below under its upper-case name.
  ASSERT_EQ(run_ixo(tree, {"a", "/r", "../arc.ixo"}).status, 0);
  std::string bytes = read_file(root / "ARC.IXO");
  const auto entries = test::parse_archive(bytes);
  // Thirty rounds of three files make 90, and pic.raw and empty bring it to 92. The test ends here
  // if entries are missing, because the code below indexes into the list.
  ASSERT_GT(entries.size(), 90u);
  // A damaged entry in the middle.
  std::size_t k = entries.size() / 2;
  while (entries[k].payload.size() < 100) ++k;
  const auto& middle = entries[k];
  // Walks the entry's layout to the middle of its payload: one byte, the path, the record, the
  // side data, then half the payload. With a path of 4 characters the record starts 5 bytes after
  // the entry's offset.
  bytes[middle.offset + 1 + middle.path.size() + RECORD_SIZE + middle.side.size() + middle.payload.size() / 2] ^= 0x11;
  for (const std::string command : {"t", "x"}) {
    TempDir one_dir;
    TempDir all_dir;
    write_file(one_dir / "ARC.IXO", bytes);
    write_file(all_dir / "ARC.IXO", bytes);
    const auto one = run_ixo(one_dir.path(), {command, "arc"}, test::on_one_cpu());
    const auto all = run_ixo(all_dir.path(), {command, "arc"});
    EXPECT_EQ(one.status, 135) << one.output;
    EXPECT_EQ(all.status, one.status);
    EXPECT_TRUE(one.output == all.output) << command;
    EXPECT_EQ(count(one.output, "..CRC failed"), 1) << command;
    EXPECT_TRUE(snapshot(one_dir.path()) == snapshot(all_dir.path())) << command;
  }
}

}  // namespace
}  // namespace ixo
