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

#include "archive/restore_prepare.h"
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
// The plain copy's read size out of the pipe.
constexpr int32_t PLAIN_COPY_BLOCK = 1 << 16;
// crc32_update takes at most 65535 bytes a call.
constexpr int32_t CRC_PIECE = 1 << 15;

// The payload as the decompressor reads it: positioned reads of the archive's own
// descriptor. A failed read ends the data, as a short payload file would.
class ArchiveRangeSource : public ByteSource {
 public:
  ArchiveRangeSource(const ArchiveSource& archive, int64_t offset, int64_t length)
      : archive_(archive), at_(offset), end_(offset + length) {}
  int32_t read_block(uint8_t* buffer, int32_t max) override {
    const auto count = static_cast<int32_t>(std::min<int64_t>(max, end_ - at_));
    if (count <= 0 || !archive_.read_at(at_, {buffer, static_cast<std::size_t>(count)})) {
      at_ = end_;
      return 0;
    }
    at_ += count;
    return count;
  }

 private:
  const ArchiveSource& archive_;  // the archive
  int64_t at_;                    // next byte to read
  int64_t end_;                   // end of the payload
};

// Takes the CRC-32 and length of every byte written and passes them on to the
// destination, when there is one (Test has none).
class ChecksumSink : public ByteSink {
 public:
  explicit ChecksumSink(ByteSink* destination) : destination_(destination) { crc32_init(value_); }
  int32_t write_block(const uint8_t* data, int32_t count) override {
    for (int32_t done = 0; done < count;) {
      const int32_t piece = std::min(count - done, CRC_PIECE);
      crc32_update(value_, data + done, static_cast<uint16_t>(piece));
      done += piece;
    }
    size_ += count;
    return destination_ != nullptr ? destination_->write_block(data, count) : count;
  }
  uint32_t crc() const { return crc32_final(value_); }
  int64_t size() const { return size_; }

 private:
  ByteSink* destination_;  // the destination file, or nullptr
  uint32_t value_ = 0;     // running CRC-32
  int64_t size_ = 0;       // bytes written
};

// What the decoder thread gives back.
struct DecodedStream {
  bool within_limit = true;    // the text decoder stayed within orig_size
  int64_t size = 0;            // bytes restored, before last_byte
  uint32_t crc = 0;            // their CRC-32
  std::exception_ptr failure;  // what stopped the decoder (memory), rethrown on the main thread
};

// Runs the entry's decoder over what the pipe delivers, on a thread of its own that
// waits for start() to learn the destination. Never touches the console.
class DecoderThread {
 public:
  // Starts the thread; throws std::system_error when the system gives none.
  DecoderThread(BlockPipe& pipe, RestoreKind kind, int64_t limit, std::span<const uint8_t> side)
      : pipe_(pipe), kind_(kind), limit_(limit), side_(side), thread_([this] { run(); }) {}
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
      ChecksumSink out(destination);
      decode(pipe_.source(), out);
      result_.size = out.size();
      result_.crc = out.crc();
    } catch (...) {
      result_.failure = std::current_exception();
    }
    // Whatever decompression still gives is dropped: the file decoders stop reading there too.
    pipe_.close_source();
  }

  void decode(ByteSource& in, ByteSink& out) {
    switch (kind_) {
      case RestoreKind::text: result_.within_limit = text_decode(in, out, limit_); break;
      case RestoreKind::delta: {
        MemorySource distances(side_);
        delta_decode(in, distances, out);
        break;
      }
      case RestoreKind::transposed: transpose_decode(in, out); break;
      case RestoreKind::plain: {
        const auto block = std::make_unique<uint8_t[]>(PLAIN_COPY_BLOCK);
        for (int32_t n; (n = in.read_block(block.get(), PLAIN_COPY_BLOCK)) > 0;) out.write_block(block.get(), n);
        break;
      }
      case RestoreKind::raw:
      case RestoreKind::unknown: break;
    }
  }

  BlockPipe& pipe_;                  // where the decompressed bytes come from
  RestoreKind kind_;                 // which decoder
  int64_t limit_;                    // orig_size: the text decoder writes no more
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
  BoundedSink bounded(sink, record.orig_size);
  decompress_stream(payload, bounded, hooks);
  return !bounded.exceeded();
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
  if (kind == RestoreKind::delta &&
      static_cast<std::size_t>(record.side_length) < distance_blocks(static_cast<std::size_t>(record.orig_size))) {
    return false;
  }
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
      if (!run_.source.read_at(layout_.side_offset, side)) return false;
    }
    pipe = std::make_unique<BlockPipe>(PIPE_BLOCK, PIPE_BLOCKS);
    decoder.emplace(*pipe, kind, record.orig_size, side);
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
  result.within_size = within_size && decoded.within_limit;
  if (file != nullptr) complete_restored_file(dos, record, *destination, *file);
  const bool appends_last_byte = decoded.size + 1 == record.orig_size;
  result.length = decoded.size + (appends_last_byte ? 1 : 0);
  result.crc32 = appends_last_byte ? crc32_append_byte(decoded.crc, record.last_byte) : decoded.crc;
  return true;
}

RestoreResult RestoreStreamSteps::write_decoded(const EntryRecord& record, const std::string& destination,
                                                DosFile& file) {
  RestoreResult result;
  if (streams(record) && stream(record, &destination, &file, result)) return result;
  return RestoreWorkFileSteps::write_decoded(record, destination, file);
}

RestoreResult RestoreStreamSteps::test(const EntryRecord& record) {
  RestoreResult result;
  if (streams(record) && stream(record, nullptr, nullptr, result)) return result;
  return RestoreWorkFileSteps::test(record);
}

}  // namespace ixo
