// The add steps through the work files: file-to-file filters and compressor, checked copies.
#include "cli/add/add_work_file_steps.h"

#include <optional>

#include "cli/error_report.h"
#include "cli/options.h"
#include "cli/progress_display.h"
#include "engine/file_compression.h"
#include "filters/delta_filter.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"

namespace ixo {

// Makes one archive entry by way of work files on disk: the source is filtered into one,
// compressed into another, then side data and payload are copied into the archive. Whatever reads
// the source for the entry's content also fills tally_, and the last two steps judge and describe
// the entry by that tally, not by the collected size. One handle, work_, serves the source and the
// work files in turn, so each step depends on what the previous one left open. Side data goes out
// before the payload, because its step may still replace the compressed stream.
AddWorkFileSteps::AddWorkFileSteps(AddRun& run, const FileTableEntry& file, SourceOpener& sources)
    : run_(run), file_(file), source_(file.source_name()), work_(run.dos) {
  // The opener and the file's source record are passed by address, so both must outlive this
  // object.
  run.dos.open_as_source(source_, {&sources, &file.source, file.size});
}

AddWorkFileSteps::~AddWorkFileSteps() { run_.dos.open_as_source({}, {}); }

AddPath AddWorkFileSteps::choose_path() {
  work_.open_read_only(source_, Check::unchecked);
  // Returns with the source still open; compress closes it through close_chosen_source.
  if (file_.size == TRANSPOSE_SIZE) return AddPath::transposed;
  const bool text = is_text_file(run_.dos, work_);
  work_.close(Check::checked);
  if (text) return AddPath::text;
  // A file that is not text is opened again and stays open through filter and compress, while the
  // text path goes on with work_ closed.
  if (!work_.open_read_only(source_, Check::unchecked)) {
    run_.dos.io().take();
    report_error(run_.dos, REPORT_CANNOT_OPEN_INPUT);
  }
  // Side data beyond the record's 16-bit field: stored as without the delta filter.
  return choose_add_path(file_.size, false, run_.options.no_multimedia, source_);
}

bool searches_in_parallel(const AddRun& run, const FileTableEntry& file) {
  // A file of exactly one segment length stays on one thread.
  return run.search_workers > 0 && file.size > ParallelSearch::SHORTEST_SEGMENT_LENGTH;
}

void AddWorkFileSteps::filter(AddPath path) { filter_whole(path); }

void AddWorkFileSteps::filter_whole(AddPath path) {
  // The direct path reads nothing here; its tally is filled in compress instead.
  ReadWatch watch(run_.dos, source_, tally_);
  switch (path) {
    case AddPath::transposed: transpose_encode_file(run_.dos, source_, WORK_FILTERED); break;
    case AddPath::text: text_encode_file(run_.dos, source_, WORK_FILTERED); break;
    case AddPath::delta: delta_encode_file(run_.dos, source_, WORK_FILTERED); break;
    case AddPath::direct: break;
  }
}

void AddWorkFileSteps::confirm_filtered() { confirm_work_file(); }

void AddWorkFileSteps::confirm_work_file() {
  work_.open_read_only(WORK_FILTERED, Check::checked);
  // The compressor's open of it, which comes next, takes this descriptor.
  work_.close_for_reopen(Check::checked);
}

void AddWorkFileSteps::compress_work_file(const std::string& input, ProgressDisplay& progress) {
  const BlockHook report = [&progress](int32_t count, uint8_t mode) { progress.report(count, mode); };
  // The parallel search makes the same stream, reads and reports, so it is chosen by
  // speed alone: not for a file within one segment.
  const std::optional<ParallelSearch> search =
      searches_in_parallel(run_, file_) ? std::optional(parallel_search_for(file_.size, run_.search_workers))
                                            : std::nullopt;
  // Only the two open failures are reported here; an error during the run stays pending until the
  // next checked operation.
  const int32_t result = compress_file(run_.dos, run_.hooks, input, WORK_STREAM, report, search);
  if (result == SOURCE_NOT_OPENED) report_error(run_.dos, REPORT_CANNOT_OPEN_INPUT);
  if (result == DESTINATION_NOT_CREATED) report_error(run_.dos, REPORT_CANNOT_CREATE_TEMP);
}

void AddWorkFileSteps::compress(AddPath path, ProgressDisplay& progress) {
  if (path == AddPath::direct) {
    ReadWatch watch(run_.dos, source_, tally_);
    compress_work_file(source_, progress);
  } else {
    // No watch here: the tally already describes the source as the filter read it.
    compress_work_file(WORK_FILTERED, progress);
  }
  close_chosen_source(path);
}

void AddWorkFileSteps::close_chosen_source(AddPath path) {
  if (path == AddPath::transposed) work_.close(Check::checked);
  if (path == AddPath::delta || path == AddPath::direct) work_.close(Check::unchecked);
}

// Overwrites the stream work file, so write_payload later picks up this result without knowing of
// the fallback.
void AddWorkFileSteps::compress_direct(EntryRecord& record) {
  record.method = METHOD_DATA;
  record.side_length = 0;
  // Size, checksum and last byte must describe this reading alone, not the filter's earlier one.
  tally_ = SourceTally();
  ProgressDisplay progress(run_.dos.console(), file_.size);
  test_memory(run_.dos);
  ReadWatch watch(run_.dos, source_, tally_);
  compress_work_file(source_, progress);
}

void AddWorkFileSteps::copy_into_archive() {
  while (!work_.at_end(Check::checked)) {
    const int32_t got = work_.read(run_.copy_buffer.data(), AddRun::COPY_PIECE, Check::checked);
    // Ends the loop if a read delivers nothing although the end was not reported.
    if (got <= 0) break;
    run_.archive.write(run_.copy_buffer.data(), got, Check::unchecked);
  }
}

// Without a fallback the method stays as the caller set it.
void AddWorkFileSteps::write_side_data(AddPath path, EntryRecord& record) {
  record.side_length = 0;
  switch (path) {
    case AddPath::transposed:
      // Transposition holds only for a file of exactly that size.
      if (tally_.bytes() != TRANSPOSE_SIZE) compress_direct(record);
      break;
    case AddPath::text:
      // The text coder restores only text: a file that stopped being text meanwhile is
      // compressed as it is now.
      if (!tally_.all_text()) compress_direct(record);
      break;
    case AddPath::delta: {
      work_.open_read_only(WORK_SIDE, Check::checked);
      const int64_t side_length = work_.size(Check::checked);
      // A file that grew meanwhile can need more side data than the record holds.
      if (side_length > MAX_SIDE_LENGTH) {
        // Decided before any side byte reaches the archive, since nothing here could take it back.
        work_.close(Check::checked);
        compress_direct(record);
        break;
      }
      record.side_length = static_cast<uint16_t>(side_length);
      copy_into_archive();
      work_.close(Check::checked);
      break;
    }
    case AddPath::direct: break;
  }
}

bool AddWorkFileSteps::write_payload(EntryRecord& record) {
  work_.open_read_only(WORK_STREAM, Check::checked);
  const int64_t stream_length = work_.size(Check::checked);
  // Compared with the bytes actually read: for 1000 of them, a stream of 1000 is kept and one of
  // 1001 gives way to the file itself.
  if (stored_raw(stream_length, tally_.bytes())) {
    work_.close(Check::checked);
    // The source is read once more, so the tally restarts and the record describes the bytes
    // stored, even if they differ from those compressed.
    tally_ = SourceTally();
    ReadWatch watch(run_.dos, source_, tally_);
    work_.open_read_only(source_, Check::checked);
    record.method = METHOD_RAW;
    copy_into_archive();
    work_.close(Check::unchecked);
    // Valid only after the copy, which fills the tally; orig_size below gets the same value.
    record.comp_size = static_cast<int32_t>(tally_.bytes());
  } else {
    record.comp_size = static_cast<int32_t>(stream_length);
    copy_into_archive();
    work_.close(Check::unchecked);
  }
  record.orig_size = static_cast<int32_t>(tally_.bytes());
  record.crc32 = tally_.crc32();
  record.last_byte = tally_.last_byte();
  return tally_.changed_since(file_);
}

}  // namespace ixo
