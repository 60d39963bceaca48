// The A command: collects the files, creates the archive and appends one entry per file.
#include "driver/add_command.h"

#include <algorithm>
#include <span>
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
// Bytes that files prepared ahead may hold at once: with the file table and the writer,
// the run stays within 64 MB plus 2 MB per worker.
constexpr int64_t kPipelineBudget = int64_t{40} << 20;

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

// What Add read of a source in the pass whose bytes go into the archive: their CRC-32,
// count and last byte, and the file's state when that pass closed it. The entry is made
// from these, so it restores to exactly what was read even if the file changed.
class SourceTally : public ReadObserver {
 public:
  void on_read(const uint8_t* bytes, int32_t count) override {
    for (int32_t done = 0; done < count;) {
      const auto piece = static_cast<uint16_t>(std::min<int32_t>(count - done, 0x8000));
      crc32_update(crc_, bytes + done, piece);
      done += piece;
    }
    bytes_ += count;
    last_byte_ = bytes[count - 1];
    all_text_ = all_text_ && is_text(std::span<const uint8_t>(bytes, static_cast<std::size_t>(count)));
  }
  void on_close(int64_t size, int64_t modified_ns) override {
    closed_size_ = size;
    closed_modified_ns_ = modified_ns;
  }

  uint32_t crc32() const { return crc32_final(crc_); }
  int64_t bytes() const { return bytes_; }
  uint8_t last_byte() const { return last_byte_; }
  bool all_text() const { return all_text_; }
  // Whether the file is no longer as it was collected or as this pass read it.
  bool changed_since(const FileTableEntry& file) const {
    return bytes_ != file.size || closed_size_ != bytes_ || closed_modified_ns_ != file.modified_ns;
  }

 private:
  uint32_t crc_ = 0xFFFFFFFFu;      // running CRC-32 state
  int64_t bytes_ = 0;               // bytes delivered
  uint8_t last_byte_ = 0;           // the last of them
  bool all_text_ = true;            // every byte is a text byte
  int64_t closed_size_ = -1;        // size when closed, -1 before
  int64_t closed_modified_ns_ = -1; // modification time when closed
};

// Watches the reads of one source name for as long as it lives.
class ReadWatch {
 public:
  ReadWatch(Dos& dos, const std::string& name, SourceTally& tally) : dos_(dos) { dos.watch_reads(name, &tally); }
  ~ReadWatch() { dos_.watch_reads({}, nullptr); }
  ReadWatch(const ReadWatch&) = delete;
  ReadWatch& operator=(const ReadWatch&) = delete;

 private:
  Dos& dos_;  // whose watch this is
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
        workers_(workers) {}

  void run();

 private:
  // Appends one file's entry; true when the file changed while it was read.
  bool add_file(const FileTableEntry& file, PreparedFile* prepared);
  // The method choice and filtering of a file prepared in memory: the same console
  // output, archive bytes and stops as compress_entry.
  void compress_prepared_entry(const FileTableEntry& file, EntryRecord& record, const PreparedFile& prepared);
  // Reports the compressor's input blocks for `input_size` bytes as compress_file does.
  void report_compression(ProgressDisplay& progress, int32_t input_size);
  // Appends bytes to the archive in COPY_BLOCK pieces with the stops of a checked copy.
  void write_prepared_bytes(std::span<const uint8_t> bytes);
  // Filters and compresses a non-empty file through the work files; sets method and
  // side_length, and `tally` to what the pass that read the source delivered.
  void compress_entry(const FileTableEntry& file, EntryRecord& record, SourceTally& tally);
  // Compresses the source itself (method 1, no side data) with its reads in `tally`.
  void compress_direct(const std::string& source, int32_t size, EntryRecord& record, SourceTally& tally);
  void compress_work_file(const std::string& source, ProgressDisplay& progress);
  void test_memory();
  // After a stop: the archive is cut back to its last complete entry.
  void cut_back_archive();

  Dos& dos_;
  const Options& options_;
  Console& console_;
  DosFile archive_;                   // the archive being written
  DosFile work_;                      // the driver's work file: sources and temporary files
  EngineHooks hooks_;                 // the engine's progress hooks
  std::vector<uint8_t> copy_buffer_;  // COPY_BLOCK bytes for every copy
  int64_t complete_end_ = -1;         // archive offset after the last complete entry, -1 before the header
  int workers_;                       // threads preparing files ahead; 1: none
};

void AddCommand::report_compression(ProgressDisplay& progress, int32_t input_size) {
  for (int32_t block = 0; block < input_size / 4096; ++block) progress.report_unflushed(4096);
  progress.report(input_size % 4096, 0);
}

void AddCommand::write_prepared_bytes(std::span<const uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    dos_.io().check_pending();
    const std::size_t block = std::min<std::size_t>(kCopyBlock, bytes.size() - done);
    archive_.write(bytes.data() + done, static_cast<int32_t>(block), Check::unchecked);
    done += block;
  }
  dos_.io().check_pending();
}

void AddCommand::compress_prepared_entry(const FileTableEntry& file, EntryRecord& record, const PreparedFile& prepared) {
  record.last_byte = prepared.last_byte;
  record.side_length = 0;
  record.method = method_of(prepared.path);
  dos_.io().check_pending();  // every path starts with a checked operation on the source
  ProgressDisplay progress(console_, file.size);
  if (prepared.path == AddPath::text) {
    write_flushed(dos_, " (txt) ");
    dos_.io().check_pending();
  }
  test_memory();
  report_compression(progress, prepared.compressed_input);
  dos_.io().check_pending();
  if (prepared.path == AddPath::delta) {
    record.side_length = static_cast<uint16_t>(prepared.side.size());
    write_prepared_bytes(prepared.side);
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

void AddCommand::compress_direct(const std::string& source, int32_t size, EntryRecord& record, SourceTally& tally) {
  record.method = kMethodData;
  record.side_length = 0;
  tally = SourceTally();
  ProgressDisplay progress(console_, size);
  test_memory();
  ReadWatch watch(dos_, source, tally);
  compress_work_file(source, progress);
}

void AddCommand::compress_entry(const FileTableEntry& file, EntryRecord& record, SourceTally& tally) {
  const std::string source = file.source_name();
  work_.open_read_only(source, Check::unchecked);
  record.side_length = 0;

  if (file.size == TRANSPOSE_SIZE) {
    record.method = kMethodData;
    ProgressDisplay progress(console_, file.size);
    {
      ReadWatch watch(dos_, source, tally);
      transpose_encode_file(dos_, source, kWorkFiltered);
    }
    test_memory();
    compress_work_file(kWorkFiltered, progress);
    work_.close(Check::checked);
    // Transposition holds only for a file of exactly that size.
    if (tally.bytes() != TRANSPOSE_SIZE) compress_direct(source, file.size, record, tally);
    return;
  }

  const bool text = is_text_file(dos_, work_);
  work_.close(Check::checked);
  if (text) {
    {
      ReadWatch watch(dos_, source, tally);
      text_encode_file(dos_, source, kWorkFiltered);
    }
    ProgressDisplay progress(console_, file.size);
    record.method = kMethodText;
    write_flushed(dos_, " (txt) ");
    work_.open_read_only(kWorkFiltered, Check::checked);
    work_.close(Check::checked);
    test_memory();
    compress_work_file(kWorkFiltered, progress);
    // The text coder restores only text: a file that stopped being text meanwhile is
    // compressed as it is now.
    if (!tally.all_text()) compress_direct(source, file.size, record, tally);
    return;
  }

  record.method = kMethodData;
  if (!work_.open_read_only(source, Check::unchecked)) {
    dos_.io().take();
    report_error(dos_, kReportCannotOpenInput);
  }
  ProgressDisplay progress(console_, file.size);
  // Side data beyond the record's 16-bit field: stored as without the delta filter.
  const bool delta = choose_add_path(file.size, false, options_.no_multimedia, source) == AddPath::delta;
  {
    ReadWatch watch(dos_, source, tally);
    if (delta) delta_encode_file(dos_, source, kWorkFiltered);
    test_memory();
    if (!delta) compress_work_file(source, progress);
  }
  if (delta) compress_work_file(kWorkFiltered, progress);
  work_.close(Check::unchecked);
  if (delta) {
    work_.open_read_only(kWorkSide, Check::checked);
    const int64_t side_length = work_.size(Check::checked);
    // A file that grew meanwhile can need more side data than the record holds.
    if (side_length > 0xFFFF) {
      work_.close(Check::checked);
      compress_direct(source, file.size, record, tally);
      return;
    }
    record.side_length = static_cast<uint16_t>(side_length);
    copy_into_archive(work_, archive_, copy_buffer_);
    work_.close(Check::checked);
  }
}

bool AddCommand::add_file(const FileTableEntry& file, PreparedFile* prepared) {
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
  record.timestamp = file.timestamp;
  record.attributes = file.attributes;
  // Until its payload is complete the record says so: a reader stops at comp_size -1.
  record.comp_size = file.size > 0 ? -1 : 0;

  write_entry_path(archive_, entry_path, Check::unchecked);
  const int64_t record_position = archive_.position(Check::unchecked);
  write_entry_record(archive_, record, Check::unchecked);

  bool changed = false;
  if (file.size > 0 && prepared != nullptr) {
    changed = prepared->changed;
    record.orig_size = prepared->size;
    if (prepared->size > 0) {
      record.crc32 = prepared->crc32;
      compress_prepared_entry(file, record, *prepared);
      dos_.io().check_pending();
      // Raw fallback only when the stream is strictly longer than the file.
      const bool raw = static_cast<int64_t>(prepared->stream.size()) > record.orig_size;
      if (raw) record.method = kMethodRaw;
      const std::vector<uint8_t>& payload = raw ? prepared->source : prepared->stream;
      record.comp_size = static_cast<int32_t>(payload.size());
      write_prepared_bytes(payload);
    }
  } else if (file.size > 0) {
    SourceTally tally;
    compress_entry(file, record, tally);
    // Raw fallback only when the stream is strictly longer than what was read.
    work_.open_read_only(kWorkStream, Check::checked);
    if (work_.size(Check::checked) > tally.bytes()) {
      work_.close(Check::checked);
      tally = SourceTally();
      ReadWatch watch(dos_, source, tally);
      work_.open_read_only(source, Check::checked);
      record.method = kMethodRaw;
      record.comp_size = static_cast<int32_t>(work_.size(Check::checked));
      copy_into_archive(work_, archive_, copy_buffer_);
      work_.close(Check::unchecked);
    } else {
      record.comp_size = static_cast<int32_t>(work_.size(Check::checked));
      copy_into_archive(work_, archive_, copy_buffer_);
      work_.close(Check::unchecked);
    }
    changed = tally.changed_since(file);
    record.orig_size = static_cast<int32_t>(tally.bytes());
    record.crc32 = tally.crc32();
    record.last_byte = tally.last_byte();
    if (record.method == kMethodRaw) record.comp_size = record.orig_size;
  }
  if (record.orig_size == 0) {
    // Nothing was read: an empty file, whatever it was when collected.
    record.method = kMethodRaw;
    record.crc32 = 0;
    record.last_byte = 0;
    record.side_length = 0;
    record.comp_size = 0;
    archive_.seek(record_position + kRecordSize, Check::unchecked);
    archive_.truncate(record_position + kRecordSize, Check::unchecked);
  }

  const int64_t end_position = archive_.position(Check::unchecked);
  archive_.seek(record_position, Check::unchecked);
  write_entry_record(archive_, record, Check::unchecked);
  archive_.seek(end_position, Check::unchecked);
  if (!dos_.io().pending()) complete_end_ = end_position;

  if (record.orig_size > 0) {
    console_.write_real(static_cast<double>(record.comp_size) / static_cast<double>(record.orig_size) * 100.0, 5, 1);
  } else {
    console_.write("100.0");
  }
  write_flushed(dos_, "%\r\n");
  if (changed) write_flushed(dos_, shown + " changed while it was read\r\n");
  return changed;
}

void AddCommand::cut_back_archive() {
  if (complete_end_ >= 0 && archive_.is_open()) archive_.truncate(complete_end_, Check::unchecked);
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
  if (!dos_.io().pending()) complete_end_ = kHeaderSize;
  write_flushed(dos_, "Compressing " + std::to_string(table.entries.size()) + " file[s]\r\n");

  std::unique_ptr<AddPipeline> pipeline;
  if (workers_ > 1 && table.entries.size() > 1 && may_work_ahead(dos_)) {
    std::vector<PipelineFile> files;
    for (const FileTableEntry& file : table.entries) {
      files.push_back({dos_.host_path(file.source_name()), file.source_name(), file.size, file.modified_ns});
    }
    pipeline = std::make_unique<AddPipeline>(std::move(files), options_.no_multimedia, workers_, kPipelineBudget);
  }
  bool any_changed = false;
  try {
    for (std::size_t i = 0; i < table.entries.size(); ++i) {
      if (keyboard.key_pressed() && keyboard.read_key() == kKeyEscape) report_error(dos_, kReportOk);
      std::unique_ptr<PreparedFile> prepared = pipeline ? pipeline->take(i) : nullptr;
      if (add_file(table.entries[i], prepared.get())) any_changed = true;
    }
  } catch (...) {
    cut_back_archive();
    throw;
  }

  dos_.delete_file(kWorkStream);
  dos_.delete_file(kWorkFiltered);
  dos_.delete_file(kWorkSide);
  archive_.close(Check::unchecked);
  if (any_changed) {
    dos_.io().check_pending();
    report_error(dos_, kReportFileChanged);
  }
}

}  // namespace

void run_add(Dos& dos, const Options& options, int workers) {
  dos.set_work_files(kWorkFileNames);
  AddCommand(dos, options, workers).run();
}

void run_add(Dos& dos, const Options& options) { run_add(dos, options, usable_cpu_count()); }

}  // namespace ixo
