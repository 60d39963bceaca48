// The A command: collects the files, creates the archive and appends one entry per file.
#include "cli/add/add_command.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/add/add_pipeline.h"
#include "archive/add_prepare.h"
#include "archive/archive_format.h"
#include "archive/work_files.h"
#include "cli/work_ahead.h"
#include "cli/add/add_filter_thread_steps.h"
#include "cli/add/add_memory_steps.h"
#include "cli/add/add_steps.h"
#include "cli/add/add_work_file_steps.h"
#include "cli/error_report.h"
#include "cli/options.h"
#include "cli/progress_display.h"
#include "cli/add/directory_walker.h"
#include "support/platform/cpu_count.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"
#include "support/platform/program/keyboard.h"

namespace ixo {
namespace {

constexpr int NAME_COLUMN_WIDTH = 15;
// Bytes that files prepared ahead may hold at once.
constexpr int64_t PIPELINE_BUDGET = int64_t{40} << 20;

// Add never replaces a file that is not an archive unless the archive name ends in .IXO:
// the shell may have made a source file the archive name.
bool may_replace(Dos& dos, const std::string& archive_name) {
  if (archive_name.size() >= 4 && archive_name.compare(archive_name.size() - 4, 4, ".IXO") == 0) return true;
  DosFile existing(dos);
  if (!existing.open_read_only(archive_name, Check::unchecked)) {
    dos.io().take();
    return true;
  }
  char magic[3] = {};
  const int32_t got = existing.read(magic, 3, Check::unchecked);
  dos.io().take();
  return got == 3 && magic[0] == 'I' && magic[1] == 'X' && magic[2] == 'O';
}

class AddCommand {
 public:
  AddCommand(Dos& dos, const Options& options, int workers)
      : dos_(dos), options_(options), console_(dos.console()), archive_(dos), run_(dos, options, archive_),
        workers_(workers) {}

  void run();

 private:
  // Appends one file's entry through `steps`; true when the file changed while it was read.
  bool add_file(const FileTableEntry& file, AddSteps& steps);
  // After a stop: the archive is cut back to its last complete entry.
  void cut_back_archive();

  Dos& dos_;
  const Options& options_;
  Console& console_;
  DosFile archive_;             // the archive being written
  AddRun run_;                  // what the files' steps share
  int64_t complete_end_ = -1;   // archive offset after the last complete entry, -1 before the header
  int64_t position_ = -1;       // the archive's file position where known without asking, else -1
  int workers_;                 // threads preparing files ahead; 1: none
};

bool AddCommand::add_file(const FileTableEntry& file, AddSteps& steps) {
  const std::string entry_path = file.entry_path();
  const std::string shown = entry_path + file.name;
  console_.write("Compressing ");
  console_.write_name(shown);
  const int padding = NAME_COLUMN_WIDTH - static_cast<int>(shown.size());
  console_.write(std::string(static_cast<std::size_t>(padding < 1 ? 1 : padding), ' '));
  const bool whole_line = steps.prepared_ahead();
  if (!whole_line) console_.flush();

  EntryRecord record;
  record.set_name(file.name);
  record.orig_size = file.size;
  record.timestamp = file.timestamp;
  record.attributes = file.attributes;
  // Until its payload is complete the record says so: a reader stops at comp_size -1.
  record.comp_size = file.size > 0 ? -1 : 0;

  // Path and provisional record in one write.
  std::array<uint8_t, 1 + 255 + RECORD_SIZE> head;
  const std::size_t path_length = std::min<std::size_t>(entry_path.size(), 255);
  head[0] = static_cast<uint8_t>(path_length);
  std::memcpy(head.data() + 1, entry_path.data(), path_length);
  const auto provisional = encode_entry_record(record);
  std::memcpy(head.data() + 1 + path_length, provisional.data(), provisional.size());
  const int64_t entry_start = position_ >= 0 ? position_ : archive_.position(Check::unchecked);
  const int64_t record_position = entry_start + 1 + static_cast<int64_t>(path_length);
  const auto head_size = static_cast<int32_t>(1 + path_length + RECORD_SIZE);
  // An entry prepared ahead goes out in one write: path, provisional record, side data and
  // payload. Where that write does not go through whole, the archive is cut back and the
  // pieces are written one by one as below, meeting the failure where they meet it.
  bool written_whole = false;
  std::vector<uint8_t>& whole = run_.entry_buffer;
  whole.clear();
  if (file.size > 0 && whole_line && !dos_.io().pending()) {
    whole.assign(head.begin(), head.begin() + head_size);
    if (!steps.append_entry_bytes(whole)) whole.clear();
  }
  if (!whole.empty()) {
    archive_.write(whole.data(), static_cast<int32_t>(whole.size()), Check::unchecked);
    written_whole = !dos_.io().pending();
    if (!written_whole) {
      dos_.io().take();
      archive_.truncate(entry_start, Check::unchecked);
      archive_.seek(entry_start, Check::unchecked);
      dos_.io().take();
      steps.not_written();
    }
  }
  if (!written_whole) archive_.write(head.data(), head_size, Check::unchecked);

  bool changed = false;
  if (file.size > 0) {
    if (steps.has_bytes()) {
      const AddPath path = steps.choose_path();
      steps.reach(CheckedPoint::path_chosen);
      record.method = method_of(path);
      ProgressDisplay progress(console_, file.size);
      steps.filter(path);
      if (path == AddPath::text) {
        console_.write(" (txt) ");
        if (!whole_line) console_.flush();
        steps.confirm_filtered();
        steps.reach(CheckedPoint::filtered_confirmed);
      }
      test_memory(run_);
      steps.compress(path, progress);
      steps.reach(CheckedPoint::compressed);
      if (path == AddPath::delta) steps.reach(CheckedPoint::side_opened);
      steps.write_side_data(path, record);
    }
    steps.reach(CheckedPoint::payload_opened);
    changed = steps.write_payload(record);
  }
  if (record.orig_size == 0) {
    // Nothing was read: an empty file, whatever it was when collected.
    record.method = METHOD_RAW;
    record.crc32 = 0;
    record.last_byte = 0;
    record.side_length = 0;
    record.comp_size = 0;
    archive_.seek(record_position + RECORD_SIZE, Check::unchecked);
    archive_.truncate(record_position + RECORD_SIZE, Check::unchecked);
  }

  const int64_t end_position = written_whole && record.orig_size > 0 && !dos_.io().pending()
                                   ? entry_start + static_cast<int64_t>(whole.size())
                                   : archive_.position(Check::unchecked);
  if (dos_.io().pending()) {
    archive_.seek(record_position, Check::unchecked);
    write_entry_record(archive_, record, Check::unchecked);
    archive_.seek(end_position, Check::unchecked);
  } else {
    // The record is patched in place; the file position stays at the entry's end.
    const auto bytes = encode_entry_record(record);
    archive_.write_at(record_position, bytes.data(), static_cast<int32_t>(bytes.size()), Check::unchecked);
  }
  if (!dos_.io().pending()) {
    complete_end_ = end_position;
    archive_.cut_back_on_end_signal(complete_end_);
  }
  position_ = dos_.io().pending() ? -1 : end_position;

  if (record.orig_size > 0) {
    console_.write_real(static_cast<double>(record.comp_size) / static_cast<double>(record.orig_size) * 100.0, 5, 1);
  } else {
    console_.write("100.0");
  }
  write_flushed(dos_, "%\r\n");
  if (changed) {
    console_.write_name(shown);
    write_flushed(dos_, " changed while it was read\r\n");
  }
  return changed;
}

void AddCommand::cut_back_archive() {
  if (complete_end_ >= 0 && archive_.is_open()) archive_.truncate(complete_end_, Check::unchecked);
}

void AddCommand::run() {
  Keyboard keyboard(console_);
  FileTable table;
  const CollectSettings settings{options_.archive_name, options_.recurse};
  const bool work_ahead = workers_ > 1 && may_work_ahead(dos_);
  // From the second file collected on, the workers prepare files while collection goes on;
  // each directory's files are handed over once they are in the table.
  std::unique_ptr<AddPipeline> pipeline;
  std::size_t handed_over = 0;
  const auto hand_over = [&] {
    if (!work_ahead || table.entries.size() < 2) return;
    if (!pipeline) pipeline = std::make_unique<AddPipeline>(options_.no_multimedia, workers_, PIPELINE_BUDGET);
    for (; handed_over < table.entries.size(); ++handed_over) pipeline->add(table.entries[handed_over], table.directories);
  };
  std::size_t skipped = 0;
  if (options_.file_specs.empty()) {
    skipped += collect_files(dos_, settings, "*.*", table, hand_over);
  } else {
    for (const std::string& spec : options_.file_specs) skipped += collect_files(dos_, settings, spec, table, hand_over);
  }
  if (pipeline) pipeline->collection_done(table.directories);

  // The sources are opened again below the directories collected, as collection saw them.
  SourceOpener sources(table.directories);
  if (!may_replace(dos_, options_.archive_name)) report_error(dos_, REPORT_CANNOT_CREATE_OUTPUT);
  // The archive name is the user's own: its directories may be reached through links.
  archive_.create(options_.archive_name, Check::unchecked, Links::follow);
  write_archive_header(archive_, Check::unchecked);
  if (!dos_.io().pending()) {
    complete_end_ = HEADER_SIZE;
    archive_.cut_back_on_end_signal(complete_end_);
    position_ = HEADER_SIZE;
  }
  write_flushed(dos_, "Compressing " + std::to_string(table.entries.size()) + " file[s]\r\n");

  // Reading a file ahead of its coding is working ahead too: only where it cannot change a stop.
  if (work_ahead) run_.search_workers = workers_ - 1;
  run_.reuse_memory_reading = work_ahead;
  bool any_changed = false;
  try {
    std::unique_ptr<PreparedFile> prepared;  // the file being written, handed back with the next take
    for (std::size_t i = 0; i < table.entries.size(); ++i) {
      if (keyboard.key_pressed() && keyboard.read_key() == KEY_ESCAPE) report_error(dos_, REPORT_OK);
      const FileTableEntry& file = table.entries[i];
      prepared = pipeline ? pipeline->take(i, std::move(prepared)) : nullptr;
      bool changed = false;
      if (prepared) {
        AddMemorySteps steps(run_, *prepared);
        changed = add_file(file, steps);
      } else if (searches_in_parallel(run_, file)) {
        AddFilterThreadSteps steps(run_, file, sources);
        changed = add_file(file, steps);
      } else {
        AddWorkFileSteps steps(run_, file, sources);
        changed = add_file(file, steps);
      }
      any_changed = any_changed || changed;
    }
  } catch (...) {
    cut_back_archive();
    throw;
  }

  for (const char* name : WORK_FILE_NAMES) dos_.delete_file(name);
  archive_.close(Check::unchecked);
  // A changed file outweighs a skipped one; either is reported after every file is done.
  if (any_changed || skipped > 0) {
    dos_.io().check_pending();
    report_error(dos_, any_changed ? REPORT_FILE_CHANGED : REPORT_FILES_SKIPPED);
  }
}

}  // namespace

void run_add(Dos& dos, const Options& options, int workers) {
  dos.set_work_files(WORK_FILE_NAMES);
  AddCommand(dos, options, workers).run();
}

void run_add(Dos& dos, const Options& options) { run_add(dos, options, usable_cpu_count()); }

}  // namespace ixo
