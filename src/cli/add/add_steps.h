// The steps of adding one file, as Add takes them: the interface that the work-file path
// and the in-memory path implement, and the state a run shares.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "archive/add_prepare.h"
#include "archive/archive_format.h"
#include "archive/work_files.h"
#include "engine/engine_hooks.h"
#include "support/file_table.h"

namespace ixo {

class Dos;
class DosFile;
class ProgressDisplay;
struct Options;

// Bytes of free memory a compression needs; less stops Add with error 16.
constexpr int64_t MIN_FREE_MEMORY = 150000;

// Stops with error 16 when less than MIN_FREE_MEMORY bytes can still be allocated.
void test_memory(Dos& dos);

// The state of one Add run that its files share.
struct AddRun {
  AddRun(Dos& d, const Options& o, DosFile& a) : dos(d), options(o), archive(a) {}

  Dos& dos;                                  // the run's services
  const Options& options;                    // the command line
  DosFile& archive;                          // the archive being written
  // The buffer of every copy from a work file into the archive. Larger than the system's
  // COPY_BLOCK: the pieces are not seen (a stop cuts the archive back to its last whole
  // entry whichever piece it meets), and a stream of many megabytes then takes a few
  // hundred calls instead of tens of thousands.
  static constexpr int32_t COPY_PIECE = 256 << 10;
  std::vector<uint8_t> copy_buffer = std::vector<uint8_t>(COPY_PIECE);
  std::vector<uint8_t> entry_buffer;         // an entry written in one piece
  EngineHooks hooks;                         // the engine's progress hooks
  // Match-search threads beside the coder for a file compressed on its own (the
  // work-file path); 0: the whole compression on one thread.
  int32_t search_workers = 0;
  // Whether a reading of ample free memory may stand for the next files for a moment
  // (no address-space limit); else memory is measured every time.
  bool reuse_memory_reading = false;
  std::chrono::steady_clock::time_point ample_memory_seen{};  // when memory was last found ample
};

// test_memory for a file of `run`: a reading of ample memory taken a moment ago stands.
void test_memory(AddRun& run);

// Appends bytes held in memory to the archive in COPY_BLOCK pieces with the stops of a
// checked copy from a work file.
void write_checked_copy(AddRun& run, std::span<const uint8_t> bytes);

// The points of Add's sequence where the work-file path has just run a checked operation
// on the source or its work files: a pending error (of the archive's unchecked writes)
// stops the run there, on every path.
enum class CheckedPoint : uint8_t {
  path_chosen,         // the source's checked close after the text test
  filtered_confirmed,  // the text path's checked open and close of the filtered file
  compressed,          // the compressor's run, its failures pending until the next check
  side_opened,         // the delta path's checked open and size of the side file
  payload_opened,      // the checked open and size of the compressed work file
};

// Where a file's entry comes from, step by step: the source streamed through the work
// files (the reference), the filter on a thread of its own beside the match search, or
// the file prepared in memory ahead of its turn. AddCommand::add_file runs the steps and
// reaches the checked points in Add's order, written once; every form makes the same
// console output, archive bytes and checked stops.
class AddSteps {
 public:
  virtual ~AddSteps() = default;
  // True when everything the entry needs was done ahead: its console line has no pause
  // to show and is written at once when it ends.
  virtual bool prepared_ahead() const { return false; }
  // For a form that holds the entry's side data and payload before its path is written:
  // appends them to `out` and returns true, and its write_side_data and write_payload then
  // only fill the record; after not_written() they write the bytes themselves again.
  virtual bool append_entry_bytes(std::vector<uint8_t>&) { return false; }
  // The bytes appended did not all reach the archive, which was cut back before them.
  virtual void not_written() {}
  // False when the file turned out empty before anything was compressed.
  virtual bool has_bytes() const = 0;
  // The filter path of the file (its first checked operations on the source).
  virtual AddPath choose_path() = 0;
  // Runs the filter of `path` into the filtered work file.
  virtual void filter(AddPath path) = 0;
  // After " (txt) ": the text path's checked look at its filtered file.
  virtual void confirm_filtered() = 0;
  // Compresses the filter's output (or the source itself) with the progress figures.
  virtual void compress(AddPath path, ProgressDisplay& progress) = 0;
  // Appends the side data of the delta path and sets method and side_length for what was
  // compressed (a file that changed meanwhile may have been compressed directly instead).
  virtual void write_side_data(AddPath path, EntryRecord& record) = 0;
  // Appends the payload, the stream or, when that is strictly longer than the file, the
  // file itself (method 0), and sets comp_size, orig_size, crc32 and last_byte from the
  // bytes actually read. True when the file changed while it was read.
  virtual bool write_payload(EntryRecord& record) = 0;
  // Meets the stop of a checked point: a form whose step ran that checked operation
  // itself has nothing left to do; a form that skipped it stops on a pending error.
  virtual void reach(CheckedPoint point) = 0;
};

}  // namespace ixo
