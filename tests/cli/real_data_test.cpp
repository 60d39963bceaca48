// Round trips of real files through the binary: a tree taken from the machine's own files, and the shared corpus.
//
// Add /R, Test and Extract run as a user runs them; every file must come back byte for
// byte. Host names become DOS names (valid 8.3 names upper-cased, others aliased), so the
// restored tree is compared with the source as a multiset of file contents, and file by
// file wherever every component of a path is a valid 8.3 name that no other name in its
// directory shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/archive_reader.h"
#include "common/cli_runner.h"
#include "common/host_support.h"
#include "common/golden.h"
#include "archive/archive_format.h"
#include "support/crc32.h"
#include "support/platform/dir_search.h"

namespace ixo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::RunResult;
using test::run_ixo;
using test::TempDir;

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

// Every regular file below `dir`, by path relative to it, with its bytes.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    if (item.is_regular_file()) files[test::utf8_string(fs::relative(item.path(), dir))] = read_file(item.path());
  }
  return files;
}

std::multiset<std::string> contents_of(const std::map<std::string, std::string>& files) {
  std::multiset<std::string> contents;
  for (const auto& [path, bytes] : files) contents.insert(bytes);
  return contents;
}

// The DOS path of a relative host path when every component is a valid 8.3 name that no
// other entry of its directory upper-cases to; empty otherwise (an alias decides it).
std::string plain_dos_path(const fs::path& root, const fs::path& relative) {
  std::string dos;
  fs::path dir = root;
  for (const auto& component : relative) {
    const std::string name = component.string();
    const std::string short_name = dos_short_name(name);
    if (short_name.empty()) return "";
    for (const auto& sibling : fs::directory_iterator(dir)) {
      const std::string other = sibling.path().filename().string();
      if (other != name && dos_short_name(other) == short_name) return "";
    }
    dos += (dos.empty() ? "" : "/") + short_name;
    dir /= component;
  }
  return dos;
}

// Copies up to `max_files` readable regular files of at most `max_size` bytes, and at
// most `max_total` bytes in all, from `from` (in sorted order, at most three directories
// deep) into `to`. Returns the number copied.
std::size_t copy_sample(const fs::path& from, const fs::path& to, std::size_t max_files, std::uintmax_t max_size,
                        std::uintmax_t max_total) {
  std::vector<fs::path> candidates;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(from, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it.depth() >= 3) it.disable_recursion_pending();
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    const auto size = it->file_size(ec);
    if (ec || size == 0 || size > max_size || !test::is_readable(it->path())) continue;
    candidates.push_back(it->path());
  }
  std::sort(candidates.begin(), candidates.end());
  std::size_t copied = 0;
  std::uintmax_t total = 0;
  for (const auto& path : candidates) {
    if (copied == max_files) break;
    const auto size = fs::file_size(path, ec);
    if (ec || total + size > max_total) continue;
    const fs::path target = to / fs::relative(path, from);
    fs::create_directories(target.parent_path());
    if (!fs::copy_file(path, target, ec) || ec) continue;
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    total += size;
    ++copied;
  }
  return copied;
}

// Adds everything below `source` with /R into ARC.IXO beside it, tests it, extracts it
// into a fresh directory and returns what was extracted.
struct RoundTrip {
  RunResult added, listed, tested, extracted;   // the four runs
  std::map<std::string, std::string> restored;  // files Extract wrote, by path
};

RoundTrip round_trip(const TempDir& root, const fs::path& source) {
  RoundTrip trip;
  trip.added = run_ixo(source, {"a", "/R", "../ARC.IXO"});
  trip.listed = run_ixo(root.path(), {"l", "arc"});
  trip.tested = run_ixo(root.path(), {"t", "arc"});
  fs::create_directory(root / "out");
  trip.extracted = run_ixo(root / "out", {"x", "../ARC.IXO"});
  trip.restored = files_below(root / "out");
  return trip;
}

void expect_clean_round_trip(const RoundTrip& trip, const fs::path& source_dir) {
  const auto sources = files_below(source_dir);
  ASSERT_EQ(trip.added.status, 0) << trip.added.output.substr(0, 2000);
  EXPECT_TRUE(trip.added.errors.empty()) << trip.added.errors;
  EXPECT_EQ(count_of(trip.added.output, "%\r\n"), sources.size());
  EXPECT_EQ(trip.listed.status, 0);
  EXPECT_EQ(trip.tested.status, 0) << trip.tested.output.substr(0, 2000);
  EXPECT_EQ(count_of(trip.tested.output, "..OK\r\n"), sources.size());
  EXPECT_EQ(count_of(trip.tested.output, "..CRC failed"), 0u);
  EXPECT_TRUE(trip.tested.errors.empty()) << trip.tested.errors;
  EXPECT_EQ(trip.extracted.status, 0) << trip.extracted.output.substr(0, 2000);
  EXPECT_EQ(count_of(trip.extracted.output, "..OK\r\n"), sources.size());
  EXPECT_TRUE(trip.extracted.errors.empty()) << trip.extracted.errors;

  EXPECT_EQ(trip.restored.size(), sources.size());
  EXPECT_TRUE(contents_of(trip.restored) == contents_of(sources)) << "restored files differ from the sources";
  std::size_t compared = 0;
  for (const auto& [path, bytes] : sources) {
    const std::string dos = plain_dos_path(source_dir, path);
    if (dos.empty()) continue;
    const auto restored = trip.restored.find(dos);
    ASSERT_NE(restored, trip.restored.end()) << path << " was not extracted as " << dos;
    EXPECT_TRUE(restored->second == bytes) << path;
    ++compared;
  }
  EXPECT_GT(compared, 0u) << "no file could be compared by name";
  ::testing::Test::RecordProperty("files", static_cast<int>(sources.size()));
  ::testing::Test::RecordProperty("compared_by_name", static_cast<int>(compared));
}

TEST(RealData, TreeOfTheMachinesOwnFilesRoundTrips) {
  TempDir root;
  const fs::path source = root / "src";
  std::size_t copied = 0;
  const fs::path doc = test::machine_dir("/usr/share/doc");
  const fs::path include = test::machine_dir("/usr/include");
  if (fs::is_directory(doc)) copied += copy_sample(doc, source / "doc", 300, 128 << 10, 3 << 20);
  if (fs::is_directory(include)) copied += copy_sample(include, source / "include", 200, 64 << 10, 3 << 19);
  if (copied < 50) GTEST_SKIP() << "fewer than 50 readable files in /usr/share/doc and /usr/include";

  const RoundTrip trip = round_trip(root, source);
  expect_clean_round_trip(trip, source);
  // The tree holds text and data files alike: both methods must be in the archive.
  std::set<int> methods;
  for (const auto& entry : test::parse_archive(read_file(root / "ARC.IXO"))) methods.insert(entry.record.method);
  EXPECT_TRUE(methods.count(METHOD_TEXT) && (methods.count(METHOD_DATA) || methods.count(METHOD_RAW)));
}

TEST(RealData, SharedCorpusRoundTripsWithTheReferenceStreams) {
  const auto shared = test::shared_dir();
  if (!shared) GTEST_SKIP() << "no shared corpus in " << IXO_SHARED_DIR;
  TempDir root;
  const fs::path source = root / "src";
  fs::copy(*shared / "corpus", source, fs::copy_options::recursive);

  const RoundTrip trip = round_trip(root, source);
  expect_clean_round_trip(trip, source);

  // Every payload Add wrote is the reference stream of its method (unless stored raw).
  // Entries are matched to corpus files by size and CRC-32, since names may be aliases.
  std::map<std::string, std::string> golden;                  // "file form" -> sha256
  std::map<std::pair<int64_t, uint32_t>, std::string> file_of;  // (size, CRC-32) -> file
  for (const auto& row : test::load_golden()) {
    golden[row.file + " " + row.form] = row.sha256;
    file_of[{row.size, crc32_of(test::read_file_bytes(*shared / "corpus" / row.file))}] = row.file;
  }
  std::size_t checked = 0;
  for (const auto& entry : test::parse_archive(read_file(root / "ARC.IXO"))) {
    const auto file = file_of.find({entry.record.orig_size, entry.record.crc32});
    ASSERT_NE(file, file_of.end()) << entry.record.file_name();
    const std::string& name = file->second;
    const std::string stream = test::sha256_hex(entry.payload);
    if (entry.record.method == METHOD_TEXT) {
      EXPECT_EQ(stream, golden[name + " text-stream"]) << name;
    } else if (entry.record.method == METHOD_DATA && entry.record.orig_size == TRANSPOSE_SIZE) {
      EXPECT_EQ(stream, golden[name + " transposed-stream"]) << name;
    } else if (entry.record.method == METHOD_DATA) {
      EXPECT_EQ(stream, golden[name + " delta-stream"]) << name;
      EXPECT_EQ(test::sha256_hex(entry.side), golden[name + " delta-side"]) << name;
    } else {
      continue;
    }
    ++checked;
  }
  EXPECT_GT(checked, 20u);
}

}  // namespace
}  // namespace ixo
