// The steps of adding one file, as Add takes them: the interface that the work-file path
// and the in-memory path implement, and the state a run shares.
#pragma once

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
  std::vector<uint8_t> copy_buffer = std::vector<uint8_t>(COPY_BLOCK);  // every copy's buffer
  EngineHooks hooks;                         // the engine's progress hooks
  // Match-search threads beside the coder for a file compressed on its own (the
  // work-file path); 0: the whole compression on one thread.
  int32_t search_workers = 0;
};

// Appends bytes held in memory to the archive in COPY_BLOCK pieces with the stops of a
// checked copy from a work file.
void write_checked_copy(AddRun& run, std::span<const uint8_t> bytes);

// Where a file's entry comes from, step by step: the source streamed through the work
// files, or the file prepared in memory ahead of its turn. Every step makes the same
// console output, archive bytes and checked stops on either path; the order of the steps
// is Add's, written once.
class AddSteps {
 public:
  virtual ~AddSteps() = default;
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
};

}  // namespace ixo
