// The add steps with the filter on a thread of its own: the pipe to the parallel compressor.
#include "cli/add/add_filter_thread_steps.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "cli/error_report.h"
#include "cli/progress_display.h"
#include "engine/file_compression.h"
#include "engine/input_stage.h"
#include "filters/delta_filter.h"
#include "filters/open_for_reading.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"
#include "support/block_pipe.h"
#include "support/dos_file_byte_stream.h"
#include "support/platform/console.h"

namespace ixo {
namespace {

// The pipe from the filter to the compressor: 4 blocks of 1 MB, as the streamed restore's.
constexpr int32_t PIPE_BLOCK = 1 << 20;
constexpr int PIPE_BLOCKS = 4;
// Side data kept in memory: one byte more than the record holds, enough to know it does not fit.
constexpr int64_t SIDE_KEPT = MAX_SIDE_LENGTH + 1;

// Keeps the first SIDE_KEPT bytes written to it and counts them all.
class SideSink : public ByteSink {
 public:
  SideSink(std::vector<uint8_t>& kept, int64_t& length) : kept_(kept), length_(length) {
    kept_.clear();
    kept_.reserve(SIDE_KEPT);
    length_ = 0;
  }
  int32_t write_block(const uint8_t* data, int32_t count) override {
    const auto room = static_cast<int32_t>(std::min<int64_t>(count, SIDE_KEPT - static_cast<int64_t>(kept_.size())));
    if (room > 0) kept_.insert(kept_.end(), data, data + room);
    length_ += count;
    return count;
  }

 private:
  std::vector<uint8_t>& kept_;  // the bytes kept
  int64_t& length_;             // every byte written
};

// The source as the filter thread reads it: nothing more once the run is stopping, so
// that a stop does not wait for the rest of a large file to be read and dropped.
class StoppableSource : public ByteSource {
 public:
  StoppableSource(ByteSource& source, const std::atomic<bool>& stopping) : source_(source), stopping_(stopping) {}
  int32_t read_block(uint8_t* buffer, int32_t max) override {
    return stopping_.load(std::memory_order_relaxed) ? 0 : source_.read_block(buffer, max);
  }

 private:
  ByteSource& source_;
  const std::atomic<bool>& stopping_;
};

// Copies `source` into `sink` in the compressor's input blocks, up to the first short one:
// the reads the compressor would make itself.
void copy_input_blocks(ByteSource& source, ByteSink& sink) {
  uint8_t block[InputStage::INPUT_BLOCK];
  for (;;) {
    const int32_t n = source.read_block(block, InputStage::INPUT_BLOCK);
    if (n > 0) sink.write_block(block, n);
    if (n < InputStage::INPUT_BLOCK) return;
  }
}

// Runs the text, delta or transposition filter (or, for the direct path, the plain
// reads) from an open source into a pipe on a thread of its own, then closes the source.
// The source's failures must go to errors of its own (DosFile::record_errors_in); the
// thread never touches the console.
class FilterThread {
 public:
  // Starts the thread; throws std::system_error when the system gives none.
  FilterThread(BlockPipe& pipe, DosFile& source, AddPath path, bool with_candidates, ByteSink& side)
      : pipe_(pipe), source_(source), path_(path), with_candidates_(with_candidates), side_(side),
        thread_([this] { run(); }) {}
  // On the way out of a stop: the filter reads no more, drops what it still writes, and is joined.
  ~FilterThread() {
    if (!thread_.joinable()) return;
    stopping_.store(true, std::memory_order_relaxed);
    pipe_.close_source();
    thread_.join();
  }
  FilterThread(const FilterThread&) = delete;
  FilterThread& operator=(const FilterThread&) = delete;

  // True once the filter has closed its source: from then on its failure and the errors
  // it recorded (and the source's tally) are final and may be read from another thread.
  bool done_reading() const { return done_reading_.load(std::memory_order_acquire); }
  // What stopped the filter (memory), if anything; only once done_reading().
  std::exception_ptr failure() const { return failure_; }
  // Waits for the filter to end; what stopped it, if anything.
  std::exception_ptr finish() {
    thread_.join();
    return failure_;
  }

 private:
  void run() {
    try {
      // The unfiltered source is read as the compressor reads it; a filter reads as its
      // whole pass does.
      DosFileSource file_reader(source_, path_ == AddPath::direct ? FileReads::counted : FileReads::counted_to_end);
      StoppableSource reader(file_reader, stopping_);
      switch (path_) {
        case AddPath::text: text_encode(reader, pipe_.sink()); break;
        case AddPath::delta: delta_encode(reader, pipe_.sink(), side_, with_candidates_); break;
        case AddPath::transposed: transpose_encode(reader, pipe_.sink()); break;
        case AddPath::direct: copy_input_blocks(reader, pipe_.sink()); break;
      }
    } catch (...) {
      failure_ = std::current_exception();
    }
    // As the whole pass closes it: after its last read.
    source_.close(Check::unchecked);
    done_reading_.store(true, std::memory_order_release);
    pipe_.close_sink();
  }

  BlockPipe& pipe_;                        // where the filtered bytes go
  DosFile& source_;                        // the source, open
  AddPath path_;                           // the filter, or direct for none
  bool with_candidates_;                   // the delta filter's candidates
  ByteSink& side_;                         // the delta filter's distance bytes
  std::exception_ptr failure_;             // written by the thread before done_reading_
  std::atomic<bool> stopping_{false};      // the run stops: read no more
  std::atomic<bool> done_reading_{false};  // the source is closed
  std::thread thread_;                     // last: starts once everything above is set
};

}  // namespace

AddFilterThreadSteps::AddFilterThreadSteps(AddRun& run, const FileTableEntry& file, SourceOpener& sources)
    : AddWorkFileSteps(run, file, sources), filtered_source_(run.dos) {}

void AddFilterThreadSteps::filter(AddPath path) {
  ReadWatch watch(run_.dos, source_, tally_);
  // A file without a filter is opened as the compressor opens it, in compress().
  if (path == AddPath::direct) return;
  // The whole pass's checked open of its source; the creates of its work files are
  // certain to succeed where the search has workers (may_work_ahead).
  open_for_reading(run_.dos, filtered_source_, source_);
}

void AddFilterThreadSteps::reach(CheckedPoint point) {
  // Nothing is filtered yet at the look at the filtered file: what it would meet, the
  // failures of the pass, is looked at before the first figure instead (compress). The
  // side data is in memory, unless the whole pass wrote the side file.
  if (point == CheckedPoint::filtered_confirmed || (point == CheckedPoint::side_opened && !whole_pass_)) {
    run_.dos.io().check_pending();
  }
}

void AddFilterThreadSteps::compress_after_whole_pass(AddPath path, ProgressDisplay& progress) {
  whole_pass_ = true;
  tally_ = SourceTally();
  if (path == AddPath::direct) {
    ReadWatch watch(run_.dos, source_, tally_);
    compress_work_file(source_, progress);
    return;
  }
  filter_whole(path);
  if (path == AddPath::text) confirm_work_file();
  compress_work_file(WORK_FILTERED, progress);
}

void AddFilterThreadSteps::compress(AddPath path, ProgressDisplay& progress) {
  if (path == AddPath::direct) {
    // The source read on a thread of its own, so that the coding thread, the limit of the
    // parallel search, neither waits on the reads nor tallies them. Opened as the
    // compressor opens it.
    ReadWatch watch(run_.dos, source_, tally_);
    if (!filtered_source_.open_read_only(source_, Check::unchecked)) {
      run_.dos.io().take();
      report_error(run_.dos, REPORT_CANNOT_OPEN_INPUT);
    }
  }
  Dos& dos = run_.dos;
  // The whole pass's failures come after any already pending and before the compressor's.
  const bool was_pending = dos.io().pending();
  filter_errors_ = IoErrors();
  filtered_source_.record_errors_in(&filter_errors_);
  BlockPipe pipe(PIPE_BLOCK, PIPE_BLOCKS);
  SideSink side(side_, side_length_);
  std::optional<FilterThread> filter;
  try {
    filter.emplace(pipe, filtered_source_, path, delta_candidates_for(source_), side);
  } catch (const std::system_error&) {
    // No thread to be had: the whole pass, as on one CPU.
    filtered_source_.record_errors_in(nullptr);
    filtered_source_.close(Check::unchecked);
    compress_after_whole_pass(path, progress);
    close_chosen_source(path);
    return;
  }
  // From here until finish(), the filter's thread owns the source and the tally.
  //
  // On one CPU the text path's whole pass and its checked look at the filtered file come
  // before the first figure, so a failure of the pass stops the run before any figure is
  // shown. Here the figures are held until the filter has read the whole source; then its
  // failures are taken over as that look takes them, and only without one are the held
  // figures shown.
  bool holding = path == AddPath::text;
  const auto take_over_reading = [&] {
    holding = false;
    if (const std::exception_ptr failure = filter->failure()) std::rethrow_exception(failure);
    // The checked open's stop, with the pass's first failure.
    filter_errors_.check_pending();
    progress.write_held();
  };
  const BlockHook report = [&](int32_t count, uint8_t mode) {
    if (holding) {
      if (!filter->done_reading()) {
        // No figure yet, but a Ctrl-Break is acted on as at one.
        stop_on_break(dos.console());
        progress.hold(count);
        return;
      }
      take_over_reading();
    }
    progress.report(count, mode);
  };
  // The filter's output is of unknown length (the coded text is shorter than the file):
  // the segment length chosen from the file's size changes the speed only, not the stream.
  const int32_t result = compress_into_file(dos, run_.hooks, pipe.source(), WORK_STREAM, report,
                                            parallel_search_for(file_.size, run_.search_workers));
  pipe.close_source();
  const std::exception_ptr failure = filter->finish();
  filtered_source_.record_errors_in(nullptr);
  if (failure) std::rethrow_exception(failure);
  if (holding) take_over_reading();
  if (!was_pending) dos.io().take_earlier(filter_errors_);
  if (result == DESTINATION_NOT_CREATED) report_error(dos, REPORT_CANNOT_CREATE_TEMP);
  close_chosen_source(path);
}

void AddFilterThreadSteps::write_side_data(AddPath path, EntryRecord& record) {
  if (whole_pass_ || path != AddPath::delta) {
    AddWorkFileSteps::write_side_data(path, record);
    return;
  }
  if (side_length_ > MAX_SIDE_LENGTH) {
    // A file that grew meanwhile can need more side data than the record holds.
    compress_direct(record);
    return;
  }
  record.side_length = static_cast<uint16_t>(side_length_);
  write_checked_copy(run_, side_);
}

}  // namespace ixo
