// The A command: collects the files, creates the archive and appends one entry per file.
#include "cli/add/add_command.h"

#include <algorithm>
#include <deque>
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
#include "cli/add/entry_batch.h"
#include "support/platform/cpu_count.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"
#include "support/platform/program/directory_lock.h"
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
  // Adds the entry of a file prepared ahead to batch_, its console line buffered; true
  // when the file changed while it was read.
  bool add_to_batch(const FileTableEntry& file, AddSteps& steps);
  // Writes "Compressing", the name shown and its padding.
  void start_line(const std::string& shown);
  // Runs the steps of a file with bytes from its path choice to its payload, filling
  // `record`; `whole_line`: the line is written at its end. True when the file changed.
  bool run_steps(const FileTableEntry& file, AddSteps& steps, EntryRecord& record, bool whole_line);
  // Writes the ratio and the line's end, and the line of a file that changed.
  void end_line(const EntryRecord& record, const std::string& shown, bool changed, bool flush);
  // Writes batch_ out. Where its bytes do not all reach the archive, the archive is cut back
  // before them, their console output dropped, and the entries are written again one by
  // one, meeting the failure where an entry written on its own meets it. `table`: the
  // files the batch's indices name.
  void write_batch(const FileTable& table);
  // On a stop: the batch's entries, whose lines may already be shown, are written if they
  // can be; nothing is written again.
  void write_batch_on_stop();
  // A prepared file the writer is done with, handed back to be freed; null when none.
  std::unique_ptr<PreparedFile> next_finished();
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
  EntryBatch batch_;            // entries prepared ahead, not yet written
  std::deque<std::unique_ptr<PreparedFile>> finished_;  // written, to be handed back
};

void AddCommand::start_line(const std::string& shown) {
  console_.write("Compressing ");
  console_.write_name(shown);
  const int padding = NAME_COLUMN_WIDTH - static_cast<int>(shown.size());
  console_.write(std::string(static_cast<std::size_t>(padding < 1 ? 1 : padding), ' '));
}

bool AddCommand::run_steps(const FileTableEntry& file, AddSteps& steps, EntryRecord& record, bool whole_line) {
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
  return steps.write_payload(record);
}

void AddCommand::end_line(const EntryRecord& record, const std::string& shown, bool changed, bool flush) {
  if (record.orig_size > 0) {
    console_.write_real(static_cast<double>(record.comp_size) / static_cast<double>(record.orig_size) * 100.0, 5, 1);
  } else {
    console_.write("100.0");
  }
  console_.write("%\r\n");
  if (flush) console_.flush();
  if (changed) {
    console_.write_name(shown);
    console_.write(" changed while it was read\r\n");
    if (flush) console_.flush();
  }
}

// The record of an entry whose payload is not complete yet: a reader stops at comp_size -1.
EntryRecord provisional_record(const FileTableEntry& file) {
  EntryRecord record;
  record.set_name(file.name);
  record.orig_size = file.size;
  record.timestamp = file.timestamp;
  record.attributes = file.attributes;
  record.comp_size = file.size > 0 ? -1 : 0;
  return record;
}

// The record of an entry for which nothing was read: an empty file, whatever it was when
// collected.
void make_empty(EntryRecord& record) {
  record.method = METHOD_RAW;
  record.crc32 = 0;
  record.last_byte = 0;
  record.side_length = 0;
  record.comp_size = 0;
}

// Appends an entry's path and `record` to `out`; returns the record's offset in it.
std::size_t append_head(std::vector<uint8_t>& out, const std::string& entry_path, const EntryRecord& record) {
  const std::size_t path_length = std::min<std::size_t>(entry_path.size(), 255);
  out.push_back(static_cast<uint8_t>(path_length));
  out.insert(out.end(), entry_path.begin(), entry_path.begin() + static_cast<std::ptrdiff_t>(path_length));
  const std::size_t record_offset = out.size();
  const auto bytes = encode_entry_record(record);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return record_offset;
}

bool AddCommand::add_to_batch(const FileTableEntry& file, AddSteps& steps) {
  const std::string entry_path = file.entry_path();
  const std::string shown = entry_path + file.name;
  if (batch_.empty()) {
    batch_.start = position_;
    batch_.bytes.clear();
    batch_.console_mark = console_.buffered().size();
  }
  start_line(shown);
  EntryRecord record = provisional_record(file);
  const std::size_t record_offset = append_head(batch_.bytes, entry_path, record);
  steps.append_entry_bytes(batch_.bytes);
  const bool changed = run_steps(file, steps, record, true);
  if (record.orig_size == 0) {
    make_empty(record);
    batch_.bytes.resize(record_offset + RECORD_SIZE);
  }
  const auto final_record = encode_entry_record(record);
  if (batch_.empty()) {
    batch_.first_record = record_offset;
    batch_.first_record_final = final_record;
  } else {
    std::copy(final_record.begin(), final_record.end(), batch_.bytes.begin() + static_cast<std::ptrdiff_t>(record_offset));
  }
  batch_.complete = batch_.bytes.size();
  end_line(record, shown, changed, false);
  return changed;
}

void AddCommand::write_batch(const FileTable& table) {
  if (batch_.empty()) return;
  const int64_t end = batch_.start + static_cast<int64_t>(batch_.complete);
  {
    // A signal that ends the run meanwhile takes effect after the lines are out.
    EndSignalsDeferred deferred;
    archive_.write(batch_.bytes.data(), static_cast<int32_t>(batch_.complete), Check::unchecked);
    if (!dos_.io().pending()) {
      archive_.write_at(batch_.start + static_cast<int64_t>(batch_.first_record), batch_.first_record_final.data(),
                        static_cast<int32_t>(RECORD_SIZE), Check::unchecked);
    }
    if (!dos_.io().pending()) {
      complete_end_ = end;
      position_ = end;
      archive_.cut_back_on_end_signal(complete_end_);
      console_.flush();
    }
  }
  std::vector<std::unique_ptr<PreparedFile>> prepared = std::move(batch_.prepared);
  std::vector<std::size_t> files = std::move(batch_.files);
  batch_.prepared.clear();
  batch_.files.clear();
  if (dos_.io().pending()) {
    dos_.io().take();
    archive_.truncate(batch_.start, Check::unchecked);
    archive_.seek(batch_.start, Check::unchecked);
    dos_.io().take();
    position_ = batch_.start;
    console_.drop_unflushed(batch_.console_mark);
    for (std::size_t k = 0; k < files.size(); ++k) {
      AddMemorySteps steps(run_, *prepared[k]);
      add_file(table.entries[files[k]], steps);
    }
  }
  for (auto& file : prepared) finished_.push_back(std::move(file));
}

void AddCommand::write_batch_on_stop() {
  if (batch_.empty()) return;
  batch_.files.clear();
  EndSignalsDeferred deferred;
  archive_.write(batch_.bytes.data(), static_cast<int32_t>(batch_.complete), Check::unchecked);
  if (dos_.io().pending()) return;
  archive_.write_at(batch_.start + static_cast<int64_t>(batch_.first_record), batch_.first_record_final.data(),
                    static_cast<int32_t>(RECORD_SIZE), Check::unchecked);
  if (dos_.io().pending()) return;
  complete_end_ = batch_.start + static_cast<int64_t>(batch_.complete);
  archive_.cut_back_on_end_signal(complete_end_);
}

std::unique_ptr<PreparedFile> AddCommand::next_finished() {
  if (finished_.empty()) return nullptr;
  std::unique_ptr<PreparedFile> file = std::move(finished_.front());
  finished_.pop_front();
  return file;
}

bool AddCommand::add_file(const FileTableEntry& file, AddSteps& steps) {
  const std::string entry_path = file.entry_path();
  const std::string shown = entry_path + file.name;
  start_line(shown);
  const bool whole_line = steps.prepared_ahead();
  if (!whole_line) console_.flush();

  EntryRecord record = provisional_record(file);

  // Path and provisional record in one write.
  std::vector<uint8_t>& whole = run_.entry_buffer;
  whole.clear();
  const std::size_t record_offset = append_head(whole, entry_path, record);
  const auto head_size = static_cast<int32_t>(record_offset + RECORD_SIZE);
  const int64_t entry_start = position_ >= 0 ? position_ : archive_.position(Check::unchecked);
  const int64_t record_position = entry_start + static_cast<int64_t>(record_offset);
  // An entry prepared ahead goes out in one write: path, provisional record, side data and
  // payload. Where that write does not go through whole, the archive is cut back and the
  // pieces are written one by one as below, meeting the failure where they meet it.
  bool written_whole = false;
  if (file.size > 0 && whole_line && !dos_.io().pending() && steps.append_entry_bytes(whole)) {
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
  if (!written_whole) archive_.write(whole.data(), head_size, Check::unchecked);

  bool changed = false;
  if (file.size > 0) changed = run_steps(file, steps, record, whole_line);
  if (record.orig_size == 0) {
    make_empty(record);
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
  end_line(record, shown, changed, true);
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
  // Under no address-space limit the reading is the host's free memory, which no file's
  // work moves near the stop: on one CPU as when working ahead.
  run_.reuse_memory_reading = work_ahead || !address_space_limited();
  bool any_changed = false;
  try {
    for (std::size_t i = 0; i < table.entries.size(); ++i) {
      if (keyboard.key_pressed() && keyboard.read_key() == KEY_ESCAPE) report_error(dos_, REPORT_OK);
      const FileTableEntry& file = table.entries[i];
      // A small file prepared ahead joins the entries written together; anything else
      // (a file that may take a while, an entry written on its own) is preceded by them.
      const bool joins_batch = pipeline && file.size > 0 && file.size <= EntryBatch::FILE_BYTES;
      if (!joins_batch) write_batch(table);
      std::unique_ptr<PreparedFile> prepared = pipeline ? pipeline->take(i, next_finished()) : nullptr;
      bool changed = false;
      if (prepared && joins_batch && position_ >= 0 && !dos_.io().pending()) {
        AddMemorySteps steps(run_, *prepared);
        changed = add_to_batch(file, steps);
        batch_.files.push_back(i);
        batch_.prepared.push_back(std::move(prepared));
        if (batch_.full()) write_batch(table);
      } else if (prepared) {
        write_batch(table);
        AddMemorySteps steps(run_, *prepared);
        changed = add_file(file, steps);
        finished_.push_back(std::move(prepared));
      } else if (searches_in_parallel(run_, file)) {
        write_batch(table);
        AddFilterThreadSteps steps(run_, file, sources);
        changed = add_file(file, steps);
      } else {
        write_batch(table);
        AddWorkFileSteps steps(run_, file, sources);
        changed = add_file(file, steps);
      }
      any_changed = any_changed || changed;
    }
    write_batch(table);
  } catch (...) {
    write_batch_on_stop();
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
