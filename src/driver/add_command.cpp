// The A command: collects the files, creates the archive and appends one entry per file.
#include "driver/add_command.h"

#include <string>
#include <vector>

#include "driver/add_pipeline.h"
#include "driver/add_prepare.h"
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
#include "support/platform/cpu_count.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"
#include "support/platform/keyboard.h"
#include "support/platform/program_stop.h"

namespace ixo {
namespace {

constexpr int64_t MIN_FREE_MEMORY = 150000;
constexpr int kNameColumnWidth = 15;
// Bytes that files prepared ahead may hold at once.
constexpr int64_t kPipelineBudget = int64_t{64} << 20;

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

// Copies the whole of an open file into the archive through the copy buffer.
void copy_into_archive(DosFile& source, DosFile& archive, std::vector<uint8_t>& buffer) {
  while (!source.at_end(Check::checked)) {
    const int32_t got = source.read(buffer.data(), kCopyBlock, Check::checked);
    if (got <= 0) break;
    archive.write(buffer.data(), got, Check::unchecked);
  }
}

// The work files as the streaming path would have left them after the files prepared in
// memory: written out before the streaming path runs again and before a stop that
// leaves them in place.
class WorkFileMirror {
 public:
  explicit WorkFileMirror(Dos& dos) : dos_(dos) {}
  // The content a work file would now hold.
  void set(int slot, std::vector<uint8_t> bytes) {
    content_[slot] = std::move(bytes);
    dirty_[slot] = true;
  }
  // Writes every work file whose content is newer than the file.
  void write_out() {
    static constexpr const char* kNames[] = {kWorkFiltered, kWorkStream, kWorkSide};
    for (int slot = 0; slot < 3; ++slot) {
      if (!dirty_[slot]) continue;
      DosFile file(dos_);
      if (file.create(kNames[slot], Check::unchecked)) {
        file.write(content_[slot].data(), static_cast<int32_t>(content_[slot].size()), Check::unchecked);
        file.close(Check::unchecked);
      }
      dirty_[slot] = false;
    }
  }
  const std::vector<uint8_t>& content(int slot) const { return content_[slot]; }
  static constexpr int kFiltered = 0, kStream = 1, kSide = 2;

 private:
  Dos& dos_;
  std::vector<uint8_t> content_[3];  // what each work file would hold
  bool dirty_[3] = {};               // the file on disk is older than content_
};

// Puts a source's attributes back when a stop ends the command while Add has them
// changed for the reading, so a read-only file never stays writable.
class SourceAttributesGuard {
 public:
  SourceAttributesGuard(Dos& dos, std::string name, uint8_t attributes)
      : dos_(dos), name_(std::move(name)), attributes_(attributes) {}
  ~SourceAttributesGuard() {
    if (!armed_) return;
    try {
      dos_.set_file_attributes(name_, attributes_);
    } catch (...) {
      // Nothing more can be done while the program stops.
    }
  }
  void disarm() { armed_ = false; }

 private:
  Dos& dos_;
  std::string name_;     // the source file
  uint8_t attributes_;   // its attributes from the directory search
  bool armed_ = true;    // the attributes still need restoring
};

class AddCommand {
 public:
  AddCommand(Dos& dos, const Options& options, int workers)
      : dos_(dos),
        options_(options),
        console_(dos.console()),
        archive_(dos),
        work_(dos),
        copy_buffer_(kCopyBlock),
        mirror_(dos),
        workers_(workers) {}

  void run();

 private:
  void add_file(const FileTableEntry& file, PreparedFile* prepared);
  // The method choice and filtering of a file prepared in memory: the same console
  // output, archive bytes and stops as compress_entry.
  void compress_prepared_entry(const FileTableEntry& file, EntryRecord& record, PreparedFile& prepared);
  // Reports the compressor's input blocks for `input_size` bytes as compress_file does.
  void report_compression(ProgressDisplay& progress, int32_t input_size);
  // Appends bytes to the archive in COPY_BLOCK pieces with the stops of a checked copy.
  void write_prepared_bytes(const std::vector<uint8_t>& bytes);
  // A checked operation's stop: the pending error ends the program, work files written first.
  void stop_if_pending();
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
  WorkFileMirror mirror_;             // work files of the files prepared in memory
  int workers_;                       // threads preparing files ahead; 1: none
};

void AddCommand::stop_if_pending() {
  if (!dos_.io().pending()) return;
  mirror_.write_out();
  dos_.io().check_pending();
}

void AddCommand::report_compression(ProgressDisplay& progress, int32_t input_size) {
  for (int32_t block = 0; block < input_size / 4096; ++block) progress.report_unflushed(4096);
  progress.report(input_size % 4096, 0);
}

void AddCommand::write_prepared_bytes(const std::vector<uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    stop_if_pending();
    const std::size_t block = std::min<std::size_t>(kCopyBlock, bytes.size() - done);
    archive_.write(bytes.data() + done, static_cast<int32_t>(block), Check::unchecked);
    done += block;
  }
  stop_if_pending();
}

void AddCommand::compress_prepared_entry(const FileTableEntry& file, EntryRecord& record, PreparedFile& prepared) {
  const std::string source = file.source_name();
  dos_.set_file_attributes(source, kAttrArchive);
  record.last_byte = prepared.last_byte;
  record.side_length = 0;
  stop_if_pending();  // every path starts with a checked operation on the source
  ProgressDisplay progress(console_, file.size);
  switch (prepared.path) {
    case AddPath::transposed:
    case AddPath::text:
      record.method = prepared.path == AddPath::text ? kMethodText : kMethodData;
      mirror_.set(WorkFileMirror::kFiltered, std::move(prepared.filtered));
      if (prepared.path == AddPath::text) {
        write_flushed(dos_, " (txt) ");
        stop_if_pending();
      }
      test_memory();
      report_compression(progress, prepared.compressed_input);
      mirror_.set(WorkFileMirror::kStream, std::move(prepared.stream));
      stop_if_pending();
      break;
    case AddPath::delta:
    case AddPath::direct:
      record.method = kMethodData;
      dos_.set_file_attributes(source, kAttrArchive);
      if (prepared.path == AddPath::delta) mirror_.set(WorkFileMirror::kFiltered, std::move(prepared.filtered));
      test_memory();
      report_compression(progress, prepared.compressed_input);
      mirror_.set(WorkFileMirror::kStream, std::move(prepared.stream));
      if (prepared.path == AddPath::delta) {
        stop_if_pending();
        record.side_length = static_cast<uint16_t>(prepared.side.size());
        write_prepared_bytes(prepared.side);
        mirror_.set(WorkFileMirror::kSide, std::move(prepared.side));
      }
      break;
  }
}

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
  const bool delta = choose_add_path(file.size, false, options_.no_multimedia, source) == AddPath::delta;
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

void AddCommand::add_file(const FileTableEntry& file, PreparedFile* prepared) {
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
  if (file.size > 0) record.crc32 = prepared != nullptr ? prepared->crc32 : file_crc32(dos_, source);
  record.timestamp = file.timestamp;
  record.attributes = file.attributes;

  write_entry_path(archive_, entry_path, Check::unchecked);
  const int64_t record_position = archive_.position(Check::unchecked);
  write_entry_record(archive_, record, Check::unchecked);

  SourceAttributesGuard guard(dos_, source, file.attributes);
  if (file.size == 0) guard.disarm();  // an empty file's attributes are never changed
  if (file.size > 0 && prepared != nullptr) {
    compress_prepared_entry(file, record, *prepared);
    stop_if_pending();
    // Raw fallback only when the stream is strictly longer than the file.
    const std::vector<uint8_t>& stream = mirror_.content(WorkFileMirror::kStream);
    const bool raw = static_cast<int64_t>(stream.size()) > record.orig_size;
    if (raw) record.method = kMethodRaw;
    const std::vector<uint8_t>& payload = raw ? prepared->source : stream;
    record.comp_size = static_cast<int32_t>(payload.size());
    write_prepared_bytes(payload);
  } else if (file.size > 0) {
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
    if (prepared == nullptr) work_.close(Check::unchecked);
    dos_.set_file_attributes(source, file.attributes);
    guard.disarm();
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
  // The archive name is the user's own: its directories may be reached through links.
  archive_.create(options_.archive_name, Check::unchecked, Links::follow);
  write_archive_header(archive_, Check::unchecked);
  write_flushed(dos_, "Compressing " + std::to_string(table.entries.size()) + " file[s]\r\n");

  std::unique_ptr<AddPipeline> pipeline;
  if (workers_ > 1 && table.entries.size() > 1 && may_work_ahead(dos_)) {
    std::vector<PipelineFile> files;
    for (const FileTableEntry& file : table.entries) {
      files.push_back({dos_.host_path(file.source_name()), file.source_name(), file.size});
    }
    pipeline = std::make_unique<AddPipeline>(std::move(files), options_.no_multimedia, workers_, kPipelineBudget);
  }
  try {
    for (std::size_t i = 0; i < table.entries.size(); ++i) {
      if (keyboard.key_pressed() && keyboard.read_key() == kKeyEscape) report_error(dos_, kReportOk);
      std::unique_ptr<PreparedFile> prepared = pipeline ? pipeline->take(i) : nullptr;
      if (!prepared && table.entries[i].size > 0) mirror_.write_out();  // as the streaming path left them
      add_file(table.entries[i], prepared.get());
    }
  } catch (const ProgramStop& stop) {
    // Ctrl-Break leaves the work files in place, as the streaming path would have them.
    if (stop.exit_status == 255) mirror_.write_out();
    throw;
  }

  dos_.delete_file(kWorkStream);
  dos_.delete_file(kWorkFiltered);
  dos_.delete_file(kWorkSide);
  archive_.close(Check::unchecked);
}

}  // namespace

void run_add(Dos& dos, const Options& options, int workers) {
  dos.set_work_files(kWorkFileNames);
  AddCommand(dos, options, workers).run();
}

void run_add(Dos& dos, const Options& options) { run_add(dos, options, usable_cpu_count()); }

}  // namespace ixo
