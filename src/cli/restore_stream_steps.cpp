// The streamed restore of one large entry: decompression here, the decoder, CRC-32 and writes on a thread of their own.
#include "cli/restore_stream_steps.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/restore/restore_prepare.h"
#include "cli/progress_display.h"
#include "engine/decompressor.h"
#include "filters/delta_filter.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"
#include "support/block_pipe.h"
#include "support/crc32.h"
#include "support/dos_file_byte_stream.h"
#include "support/memory_byte_stream.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"

namespace ixo {
namespace {

// The pipe between the threads: 4 blocks of 1 MB. Larger blocks take the lock less often;
// more of them only help while the decoder is briefly slower than decompression.
constexpr int32_t PIPE_BLOCK = 1 << 20;
constexpr int PIPE_BLOCKS = 4;
// What the decoder thread gives back.
struct DecodedStream {
  bool within_limit = true;    // the text decoder stayed within orig_size
  std::optional<ChecksumSink> checksum;  // length and CRC-32 of the bytes restored, before last_byte
  std::exception_ptr failure;  // what stopped the decoder (memory), rethrown on the main thread
};

// Runs the entry's decoder over what the pipe delivers, on a thread of its own that
// waits for start() to learn the destination. Never touches the console.
class DecoderThread {
 public:
  // Starts the thread; throws std::system_error when the system gives none.
  DecoderThread(BlockPipe& pipe, const EntryRecord& record, std::span<const uint8_t> side)
      : pipe_(pipe), record_(record), side_(side), thread_([this] { run(); }) {}
  // On the way out of a stop: ends the data, lets the thread finish and joins it.
  ~DecoderThread() {
    if (!thread_.joinable()) return;
    pipe_.close_sink();
    start(nullptr);
    thread_.join();
  }
  DecoderThread(const DecoderThread&) = delete;
  DecoderThread& operator=(const DecoderThread&) = delete;

  // Lets the decoder run into `destination` (nullptr: checksum only). Once only.
  void start(ByteSink* destination) {
    std::lock_guard lock(mutex_);
    if (started_) return;
    destination_ = destination;
    started_ = true;
    start_.notify_one();
  }
  // Waits for the decoder to end; the pipe's sink must be closed.
  DecodedStream finish() {
    thread_.join();
    return result_;
  }

 private:
  void run() {
    ByteSink* destination = nullptr;
    {
      std::unique_lock lock(mutex_);
      start_.wait(lock, [this] { return started_; });
      destination = destination_;
    }
    try {
      ChecksumSink& out = result_.checksum.emplace(destination);
      MemorySource distances(side_);
      result_.within_limit = decode_filter(restore_kind(record_), pipe_.source(), distances, record_, out);
    } catch (...) {
      result_.failure = std::current_exception();
    }
    // Whatever decompression still gives is dropped: the file decoders stop reading there too.
    pipe_.close_source();
  }

  BlockPipe& pipe_;                  // where the decompressed bytes come from
  const EntryRecord& record_;        // the entry: which decoder, orig_size
  std::span<const uint8_t> side_;    // the delta decoder's distance bytes
  std::mutex mutex_;                 // guards started_ and destination_
  std::condition_variable start_;    // start() was called
  bool started_ = false;             // the decoder may run
  ByteSink* destination_ = nullptr;  // where it writes, or nullptr
  DecodedStream result_;             // written by the thread, read after the join
  std::thread thread_;               // last: starts once everything above is set
};

// Decompresses the payload into `sink`, at most orig_size bytes, with the progress
// figures decompress_file shows; false when the stream would give more.
bool decompress_payload_into(RestoreRun& run, const EntryLayout& layout, const EntryRecord& record, ByteSink& sink) {
  ProgressDisplay progress(run.dos.console(), record.orig_size);
  EngineHooks hooks;
  hooks.on_input_block = run.hooks.on_input_block;
  hooks.on_output_block = [&progress](int32_t count, uint8_t mode) { progress.report(count, mode); };
  ArchiveRangeSource payload(run.source, layout.payload_offset, record.comp_size);
  return decompress_payload(payload, sink, record, hooks);
}

}  // namespace

bool RestoreStreamSteps::streams(const EntryRecord& record) const {
  const EntryRecord& seen = layout_.record;
  if (record.method != seen.method || record.orig_size != seen.orig_size || record.comp_size != seen.comp_size ||
      record.side_length != seen.side_length) {
    return false;
  }
  const RestoreKind kind = restore_kind(record);
  if (kind == RestoreKind::raw || kind == RestoreKind::unknown) return false;
  if (record.orig_size <= 0 || record.comp_size < 0) return false;
  // Side data that could run out leaves the work files' read error to report.
  if (!side_data_covers(record, record.side_length)) return false;
  // A copy into the work files that meets the archive's end stops before any figure.
  return layout_.payload_offset + record.comp_size <= run_.source.size();
}

bool RestoreStreamSteps::stream(const EntryRecord& record, const std::string* destination, DosFile* file,
                                RestoreResult& result) {
  const RestoreKind kind = restore_kind(record);
  // Everything the decoder thread uses is declared before it, so it ends first.
  std::optional<DosFileSink> writer;
  std::vector<uint8_t> side;
  std::unique_ptr<BlockPipe> pipe;
  std::optional<DecoderThread> decoder;
  try {
    if (kind == RestoreKind::delta) {
      side.resize(record.side_length);
      if (!run_.source.read_exact_at(layout_.side_offset, side)) return false;
    }
    pipe = std::make_unique<BlockPipe>(PIPE_BLOCK, PIPE_BLOCKS);
    decoder.emplace(*pipe, record, side);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::system_error&) {
    return false;
  }
  Dos& dos = run_.dos;
  // Where the work-file path leaves the archive: after the entry's data.
  run_.archive.seek(layout_.payload_offset + record.comp_size, Check::checked);
  if (file != nullptr) {
    // Unchecked, as the decoders create it: a failure is reported after the figures.
    file->create(*destination, Check::unchecked);
    if (file->is_open()) writer.emplace(*file);
  }
  decoder->start(writer ? &*writer : nullptr);
  // From here until finish(), the decoder thread owns the destination and the pending error.
  const bool within_size = decompress_payload_into(run_, layout_, record, pipe->sink());
  pipe->close_sink();
  const DecodedStream decoded = decoder->finish();
  if (decoded.failure) std::rethrow_exception(decoded.failure);
  // The checked steps after decompression: a failed create or write stops here.
  dos.io().check_pending();
  if (file != nullptr) complete_restored_file(dos, record, *destination, *file);
  result = decoded_result(record, within_size && decoded.within_limit, *decoded.checksum);
  return true;
}

bool RestoreStreamSteps::stream_entry(const EntryRecord& record, const std::string* destination, DosFile* file,
                                      RestoreResult& result) {
  return streams(record) && stream(record, destination, file, result);
}

}  // namespace ixo
