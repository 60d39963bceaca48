// The A command: collects the files, creates the archive and appends one entry per file.
#include "driver/add_command.h"

#include <string>
#include <vector>

#include "driver/archive_format.h"
#include "driver/error_report.h"
#include "driver/options.h"
#include "driver/progress_display.h"
#include "driver/work_files.h"
#include "engine/file_compression.h"
#include "filters/delta_filter.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"
#include "support/crc32.h"
#include "support/directory_walker.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"
#include "support/platform/keyboard.h"

namespace ixo {
namespace {

constexpr int64_t MIN_FREE_MEMORY = 150000;
constexpr int kNameColumnWidth = 15;
constexpr int32_t kDeltaBlock = 4096;
constexpr int32_t kMaxSideLength = 65535;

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

// The side data a delta-filtered file of `size` bytes would carry.
int64_t side_length_for(int32_t size) { return size / kDeltaBlock + (size % kDeltaBlock > 16 ? 1 : 0); }

// Copies the whole of an open file into the archive through the copy buffer.
void copy_into_archive(DosFile& source, DosFile& archive, std::vector<uint8_t>& buffer) {
  while (!source.at_end(Check::checked)) {
    const int32_t got = source.read(buffer.data(), kCopyBlock, Check::checked);
    if (got <= 0) break;
    archive.write(buffer.data(), got, Check::unchecked);
  }
}

class AddCommand {
 public:
  AddCommand(Dos& dos, const Options& options)
      : dos_(dos), options_(options), console_(dos.console()), archive_(dos), work_(dos), copy_buffer_(kCopyBlock) {}

  void run();

 private:
  void add_file(const FileTableEntry& file);
  // Filters and compresses a non-empty file; sets method, last_byte and side_length.
  void compress_entry(const FileTableEntry& file, EntryRecord& record);
  void compress_work_file(const std::string& source, ProgressDisplay& progress);
  void test_memory();

  Dos& dos_;
  const Options& options_;
  Console& console_;
  DosFile archive_;                   // the archive being written
  DosFile work_;                      // the driver's work file: sources and temporary files
  EngineHooks hooks_;                 // the engine's progress hooks
  std::vector<uint8_t> copy_buffer_;  // COPY_BLOCK bytes for every copy
};

void AddCommand::test_memory() {
  if (dos_.free_memory() < MIN_FREE_MEMORY) report_error(dos_, kReportNoMemory);
}

void AddCommand::compress_work_file(const std::string& source, ProgressDisplay& progress) {
  const int32_t result =
      compress_file(dos_, hooks_, source, kWorkStream, [&progress](int32_t count, uint8_t mode) { progress.report(count, mode); });
  if (result == -1) report_error(dos_, kReportCannotOpenInput);
  if (result == -2) report_error(dos_, kReportCannotCreateTemp);
}

void AddCommand::compress_entry(const FileTableEntry& file, EntryRecord& record) {
  const std::string source = file.source_name();
  dos_.set_file_attributes(source, kAttrArchive);
  work_.open_existing(source, Check::unchecked);
  work_.seek(file.size - 1, Check::unchecked);
  work_.read(&record.last_byte, 1, Check::unchecked);
  work_.seek(0, Check::unchecked);
  record.side_length = 0;

  if (file.size == TRANSPOSE_SIZE) {
    record.method = kMethodData;
    ProgressDisplay progress(console_, file.size);
    transpose_encode_file(dos_, source, kWorkFiltered);
    test_memory();
    compress_work_file(kWorkFiltered, progress);
    work_.close(Check::checked);
    return;
  }

  const bool text = is_text_file(dos_, work_);
  work_.close(Check::checked);
  if (text) {
    text_encode_file(dos_, source, kWorkFiltered);
    ProgressDisplay progress(console_, file.size);
    record.method = kMethodText;
    write_flushed(dos_, " (txt) ");
    work_.open_existing(kWorkFiltered, Check::checked);
    work_.close(Check::checked);
    test_memory();
    compress_work_file(kWorkFiltered, progress);
    return;
  }

  record.method = kMethodData;
  dos_.set_file_attributes(source, kAttrArchive);
  if (!work_.open_existing(source, Check::unchecked)) {
    dos_.io().take();
    report_error(dos_, kReportCannotOpenInput);
  }
  ProgressDisplay progress(console_, file.size);
  // Side data beyond the record's 16-bit field: stored as without the delta filter.
  const bool delta = !options_.no_multimedia && side_length_for(file.size) <= kMaxSideLength;
  if (delta) delta_encode_file(dos_, source, kWorkFiltered);
  test_memory();
  compress_work_file(delta ? std::string(kWorkFiltered) : source, progress);
  work_.close(Check::unchecked);
  if (delta) {
    work_.open_existing(kWorkSide, Check::checked);
    record.side_length = static_cast<uint16_t>(work_.size(Check::checked));
    copy_into_archive(work_, archive_, copy_buffer_);
    work_.close(Check::checked);
  }
}

void AddCommand::add_file(const FileTableEntry& file) {
  const std::string entry_path = file.entry_path();
  const std::string shown = entry_path + file.name;
  console_.write("Compressing " + shown);
  const int padding = kNameColumnWidth - static_cast<int>(shown.size());
  console_.write(std::string(static_cast<std::size_t>(padding < 1 ? 1 : padding), ' '));
  console_.flush();

  const std::string source = file.source_name();
  EntryRecord record;
  record.set_name(file.name);
  record.orig_size = file.size;
  record.crc32 = file.size > 0 ? file_crc32(dos_, source) : 0;
  record.timestamp = file.timestamp;
  record.attributes = file.attributes;

  write_entry_path(archive_, entry_path, Check::unchecked);
  const int64_t record_position = archive_.position(Check::unchecked);
  write_entry_record(archive_, record, Check::unchecked);

  if (file.size > 0) {
    compress_entry(file, record);
    // Raw fallback only when the stream is strictly longer than the file.
    work_.open_existing(kWorkStream, Check::checked);
    if (work_.size(Check::checked) > record.orig_size) {
      work_.close(Check::checked);
      work_.open_existing(source, Check::checked);
      record.method = kMethodRaw;
    }
    record.comp_size = static_cast<int32_t>(work_.size(Check::checked));
    copy_into_archive(work_, archive_, copy_buffer_);
  } else {
    record.method = kMethodRaw;
    record.last_byte = 0;
    record.side_length = 0;
    record.comp_size = 0;
  }

  const int64_t end_position = archive_.position(Check::unchecked);
  archive_.seek(record_position, Check::unchecked);
  write_entry_record(archive_, record, Check::unchecked);
  archive_.seek(end_position, Check::unchecked);

  if (record.orig_size > 0) {
    console_.write_real(static_cast<double>(record.comp_size) / static_cast<double>(record.orig_size) * 100.0, 5, 1);
  } else {
    console_.write("100.0");
  }
  write_flushed(dos_, "%\r\n");

  if (file.size > 0) {
    work_.close(Check::unchecked);
    dos_.set_file_attributes(source, file.attributes);
  }
}

void AddCommand::run() {
  Keyboard keyboard(console_);
  FileTable table;
  const CollectSettings settings{options_.archive_name, options_.recurse};
  if (options_.file_specs.empty()) {
    collect_files(dos_, settings, "*.*", table);
  } else {
    for (const std::string& spec : options_.file_specs) collect_files(dos_, settings, spec, table);
  }

  if (!may_replace(dos_, options_.archive_name)) report_error(dos_, kReportCannotCreateOutput);
  archive_.create(options_.archive_name, Check::unchecked);
  write_archive_header(archive_, Check::unchecked);
  write_flushed(dos_, "Compressing " + std::to_string(table.entries.size()) + " file[s]\r\n");

  for (const FileTableEntry& file : table.entries) {
    if (keyboard.key_pressed() && keyboard.read_key() == kKeyEscape) report_error(dos_, kReportOk);
    add_file(file);
  }

  dos_.delete_file(kWorkStream);
  dos_.delete_file(kWorkFiltered);
  dos_.delete_file(kWorkSide);
  archive_.close(Check::unchecked);
}

}  // namespace

void run_add(Dos& dos, const Options& options) { AddCommand(dos, options).run(); }

}  // namespace ixo
