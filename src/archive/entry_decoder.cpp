// The entry decoder: decompression bounded at orig_size, the filter decoder by kind, CRC-32 and last_byte.
#include "archive/entry_decoder.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <thread>

#include "engine/decompressor.h"
#include "filters/delta_filter.h"
#include "filters/filter_file.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"
#include "support/block_pipe.h"
#include "support/crc32.h"
#include "support/memory_byte_stream.h"
#include "support/platform/dos_file.h"

namespace ixo {
namespace {

// Bytes a copy (a raw payload, the plain kind's decompressed bytes) moves at a time.
constexpr int32_t PASS_BLOCK = 1 << 15;
// crc32_update takes at most 65535 bytes a call.
constexpr int32_t CRC_PIECE = 1 << 15;
// The pipe between a helper thread's decompression and the filter: 4 blocks of 64 KB.
constexpr int32_t PIPE_BLOCK = 1 << 16;
constexpr int PIPE_BLOCKS = 4;

void copy_all(ByteSource& in, ByteSink& out) {
  const auto block = std::make_unique<uint8_t[]>(PASS_BLOCK);
  // The sink is asked before each read, so a full sink leaves the rest of the source unread.
  for (int32_t n; out.wants_more() && (n = in.read_block(block.get(), PASS_BLOCK)) > 0;) out.write_block(block.get(), n);
}

// Decompression on a thread of its own into a pipe; the destructor stops the pipe's
// reading end (the decompressor then stops at its next block) and joins.
class DecompressorThread {
 public:
  // The thread keeps references to the payload, record and hooks, so these, the pipe and the
  // engine must outlive this object.
  DecompressorThread(ByteSource& payload, BlockPipe& pipe, const EntryRecord& record, const EngineHooks& hooks,
                     Decompressor* engine)
      : pipe_(pipe), thread_([this, &payload, &record, &hooks, engine] {
          try {
            within_size_ = decompress_payload(payload, pipe_.sink(), record, hooks, engine);
          } catch (...) {
            // An exception leaving a thread's function would end the program; it is kept here for
            // finish() to rethrow on the calling thread.
            failure_ = std::current_exception();
          }
          // Runs after a failure too, so the filter sees the end of the data instead of waiting
          // for more.
          pipe_.close_sink();
        }) {}
  ~DecompressorThread() {
    // False once finish() has joined. Otherwise the filter threw, and destroying a thread still
    // joinable would end the program.
    if (thread_.joinable()) {
      pipe_.stop_producer();
      thread_.join();
    }
  }
  // The running thread holds `this`, so the object must stay where it was built.
  DecompressorThread(const DecompressorThread&) = delete;
  DecompressorThread& operator=(const DecompressorThread&) = delete;

  // Waits for the decompressor; rethrows what it threw. Whether it stayed within orig_size.
  bool finish() {
    // The filter may finish before the stream does. Stopping first frees a decompressor waiting on
    // a full pipe, which the join would otherwise wait for without end.
    pipe_.stop_producer();
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return within_size_;
  }

 private:
  BlockPipe& pipe_;              // where the decompressed bytes go
  bool within_size_ = true;      // written by the thread, read after the join
  std::exception_ptr failure_;   // what the thread threw, if anything
  std::thread thread_;           // last: starts once everything above is set
};

}  // namespace

RestoreKind restore_kind(const EntryRecord& record) {
  switch (record.method) {
    case METHOD_RAW: return RestoreKind::raw;
    case METHOD_DATA:
      // The size is tested before the side data, so an entry of TRANSPOSE_SIZE bytes is transposed
      // even when side_length is not 0.
      if (record.orig_size == TRANSPOSE_SIZE) return RestoreKind::transposed;
      return record.side_length != 0 ? RestoreKind::delta : RestoreKind::plain;
    case METHOD_TEXT: return RestoreKind::text;
    default: return RestoreKind::unknown;
  }
}

std::size_t distance_blocks(std::size_t size) {
  // A remainder of exactly DELTA_SHORT_BLOCK bytes adds nothing; one byte more adds a distance
  // byte.
  return size / DELTA_BLOCK + (size % DELTA_BLOCK > static_cast<std::size_t>(DELTA_SHORT_BLOCK) ? 1 : 0);
}

bool side_data_covers(const EntryRecord& record, std::size_t side_size) {
  return restore_kind(record) != RestoreKind::delta ||
         side_size >= distance_blocks(static_cast<std::size_t>(std::max<int32_t>(record.orig_size, 0)));
}

ChecksumSink::ChecksumSink(ByteSink* destination) : destination_(destination) { crc32_init(value_); }

int32_t ChecksumSink::write_block(const uint8_t* data, int32_t count) {
  for (int32_t done = 0; done < count;) {
    // Pieces keep the length within the uint16_t cast below: 70000 bytes go as 32768, 32768 and
    // 4464.
    const int32_t piece = std::min(count - done, CRC_PIECE);
    crc32_update(value_, data + done, static_cast<uint16_t>(piece));
    done += piece;
  }
  // Counts what was offered, whatever the destination answers.
  size_ += count;
  return destination_ != nullptr ? destination_->write_block(data, count) : count;
}

uint32_t ChecksumSink::crc() const { return crc32_final(value_); }

bool decompress_payload(ByteSource& payload, ByteSink& out, const EntryRecord& record, const EngineHooks& hooks,
                        Decompressor* engine) {
  // A negative orig_size counts as 0, so the bound is never negative.
  BoundedSink bounded(out, std::max<int64_t>(record.orig_size, 0));
  if (engine != nullptr) {
    engine->decompress_stream(payload, bounded, hooks);
  } else {
    decompress_stream(payload, bounded, hooks);
  }
  return !bounded.exceeded();
}

bool decode_filter(RestoreKind kind, ByteSource& decompressed, ByteSource& distances, const EntryRecord& record,
                   ByteSink& out) {
  switch (kind) {
    // The text decoder gets its own limit and reports overrunning it. The other kinds return true
    // here, and their size is judged by decompress_payload.
    case RestoreKind::text: return text_decode(decompressed, out, std::max<int64_t>(record.orig_size, 0));
    case RestoreKind::delta: delta_decode(decompressed, distances, out); break;
    case RestoreKind::transposed: transpose_decode(decompressed, out); break;
    case RestoreKind::plain: copy_all(decompressed, out); break;
    case RestoreKind::raw:
    case RestoreKind::unknown: break;
  }
  return true;
}

bool decode_filter_file(Dos& dos, const EntryRecord& record, std::string_view source, std::string_view destination,
                        DosFile& out) {
  const RestoreKind kind = restore_kind(record);
  DosFile side(dos);
  const bool within_size = filter_file(dos, source, destination, out, [&](ByteSource& in, ByteSink& restored) {
    if (kind != RestoreKind::delta) {
      // These kinds read no distances, but decode_filter needs a source, so they get an empty one.
      MemorySource none({});
      return decode_filter(kind, in, none, record, restored);
    }
    // Opened inside the callback because the destination has to exist first. `side` is declared
    // outside it, so it can be closed after filter_file returns.
    open_for_reading(dos, side, DELTA_SIDE_FILE);
    DosFileSource distances(side, FileReads::exact);
    return decode_filter(kind, in, distances, record, restored);
  });
  if (kind == RestoreKind::delta) side.close(Check::unchecked);
  return within_size;
}

bool appends_last_byte(const EntryRecord& record, int64_t size) {
  // With orig_size 100, a decoded size of 99 is completed; 98 is not, and stays short for the
  // verdict to reject.
  return record.method != METHOD_RAW && size + 1 == record.orig_size;
}

RestoreResult decoded_result(const EntryRecord& record, bool within_size, const ChecksumSink& checksum) {
  if (!appends_last_byte(record, checksum.size())) return {within_size, checksum.size(), checksum.crc()};
  return {within_size, checksum.size() + 1, crc32_append_byte(checksum.crc(), record.last_byte)};
}

RestoreResult decode_entry(const EntryRecord& record, ByteSource& payload, std::span<const uint8_t> side,
                           ByteSink& out, const EngineHooks& hooks, DecodeThreads threads, Decompressor* engine) {
  ChecksumSink checksum(&out);
  const RestoreKind kind = restore_kind(record);
  bool within_size = true;
  if (kind == RestoreKind::raw) {
    copy_all(payload, checksum);
  } else if (kind == RestoreKind::plain) {
    // Needs no filter, so the bytes go straight to the checksum, with no buffer or helper thread.
    within_size = decompress_payload(payload, checksum, record, hooks, engine);
  } else if (threads == DecodeThreads::one) {
    MemorySink decompressed;
    // Reserves the largest size the bounded stream can give, sparing repeated growth.
    decompressed.bytes().reserve(static_cast<std::size_t>(std::max<int32_t>(record.orig_size, 0)));
    within_size = decompress_payload(payload, decompressed, record, hooks, engine);
    MemorySource source(decompressed.bytes());
    MemorySource distances(side);
    // The filter call stands on the left of && so that it still runs, and writes its output, after
    // an oversized stream.
    within_size = decode_filter(kind, source, distances, record, checksum) && within_size;
  } else {
    BlockPipe pipe(PIPE_BLOCK, PIPE_BLOCKS);
    // Declared after the pipe so that it is destroyed first: if the filter throws, the thread is
    // joined while the pipe still exists.
    DecompressorThread decompressor(payload, pipe, record, hooks, engine);
    MemorySource distances(side);
    const bool filter_within = decode_filter(kind, pipe.source(), distances, record, checksum);
    // finish() comes first so that the join and any rethrow happen whatever the filter returned.
    within_size = decompressor.finish() && filter_within;
  }
  return decoded_result(record, within_size, checksum);
}

uint32_t crc32_append_byte(uint32_t crc, uint8_t byte) {
  // Complementing a finished CRC-32 gives back the running value, so one more byte can be added
  // without rereading the file.
  uint32_t value = ~crc;
  crc32_update(value, &byte, 1);
  return crc32_final(value);
}

}  // namespace ixo
