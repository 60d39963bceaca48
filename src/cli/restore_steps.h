// The steps of restoring one entry, as Extract and Test take them: the interface that the
// work-file, in-memory and streamed paths implement, the state a run shares, and each
// command's sequence of the steps.
#pragma once

#include <cstdint>
#include <string>

#include "archive/archive_format.h"
#include "archive/entry_decoder.h"
#include "cli/restore/extract_copy.h"
#include "cli/restore/restore_pipeline.h"
#include "engine/engine_hooks.h"

namespace ixo {

class Dos;
class DosFile;
struct Options;

// The state of one Extract or Test run that its entries share.
struct RestoreRun {
  RestoreRun(Dos& d, const Options& o, DosFile& a, const ArchiveSource& s, RestoreCommand c)
      : dos(d), options(o), archive(a), source(s), command(c) {}

  Dos& dos;                       // the run's services
  const Options& options;         // the command line
  DosFile& archive;               // the archive, read in order by the work-file path
  const ArchiveSource& source;    // the archive on a descriptor of its own (may be closed)
  RestoreCommand command;         // Extract or Test
  CopyBuffer buffer{};            // the command's one copy buffer
  EngineHooks hooks;              // the engine's progress hooks
  bool unsafe_entry_met = false;  // an entry was passed over: Extract ends with error 134
  bool crc_failed = false;        // an entry failed its check: the command ends with error 135
};

// Where an entry's bytes come from, step by step. Every step makes the same console
// output, file operations and checked stops on every path; the order of the steps is the
// command's, written once in extract_entry and test_entry.
class RestoreSteps {
 public:
  virtual ~RestoreSteps() = default;
  // True when the entry was restored ahead: its console line has no pause to show and is
  // written at once when it ends.
  virtual bool prepared_ahead() const { return false; }
  virtual StoredPath read_path() = 0;
  virtual EntryRecord read_record() = 0;
  // Passes over the side data and payload of an entry that is not restored.
  virtual void skip_data(const EntryRecord& record) = 0;
  // Extract, method 0: writes the payload into `file`, created as `destination` and left open.
  virtual RestoreResult write_raw(const EntryRecord& record, const std::string& destination, DosFile& file) = 0;

  // The steps of Extract's compressed entry and of Test's entry of orig_size above 0:
  // The streamed form, which runs decompression and decoding at once: restores the entry
  // into `file`, created as `destination` (Extract), or checks it (Test: both nullptr),
  // and gives the verdict's figures; false when it does not take this entry, which then
  // goes through the steps below.
  virtual bool stream_entry(const EntryRecord&, const std::string*, DosFile*, RestoreResult&) { return false; }
  // Copies the entry's side data into "~~temp$$.out", or passes over it.
  virtual void store_side_data(const EntryRecord& record) = 0;
  virtual void skip_side_data(const EntryRecord& record) = 0;
  // Copies the payload into `payload`, created as `name` and left open; then closes it.
  virtual void store_payload(const EntryRecord& record, const std::string& name, DosFile& payload) = 0;
  virtual void close_payload(DosFile& payload) = 0;
  // Decompresses the payload with its progress figures; false when the stream of a method
  // with a decoder would restore more than orig_size bytes.
  virtual bool decompress_payload(const EntryRecord& record) = 0;
  // Decodes the decompressed payload with the entry's filter into `restored`, created as
  // `destination` and left open; false when the text decoder would pass orig_size.
  virtual bool decode_restored_file(const EntryRecord& record, const std::string& destination, DosFile& restored) = 0;
  // Appends last_byte where due; the restored file's length after it.
  virtual int64_t complete_file(const EntryRecord& record, const std::string& name, DosFile& restored) = 0;
  // The verdict's figures of the restored file.
  virtual RestoreResult restored_result(bool within_size, int64_t length, DosFile& restored) = 0;
};

// Appends last_byte when the restored file is exactly one byte shorter than orig_size,
// and returns the file's length after it. The file is the one just written, on its own
// descriptor; only when no decoder made one (an unknown method) is the file of that name
// opened, with no link followed.
int64_t complete_restored_file(Dos& dos, const EntryRecord& record, const std::string& name, DosFile& restored);

// The sequences of one entry, each command's written once: its line, its steps, its verdict.
void extract_entry(RestoreRun& run, RestoreSteps& steps);
void test_entry(RestoreRun& run, RestoreSteps& steps);

}  // namespace ixo
