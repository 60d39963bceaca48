// The steps of restoring one entry, as Extract and Test take them: the interface that the
// work-file path and the in-memory path implement, and the state a run shares.
#pragma once

#include <cstdint>
#include <string>

#include "archive/archive_format.h"
#include "archive/entry_decoder.h"
#include "cli/restore/extract_copy.h"
#include "engine/engine_hooks.h"

namespace ixo {

class ArchiveSource;
class Dos;
class DosFile;
struct Options;

// The state of one Extract or Test run that its entries share.
struct RestoreRun {
  RestoreRun(Dos& d, const Options& o, DosFile& a, const ArchiveSource& s) : dos(d), options(o), archive(a), source(s) {}

  Dos& dos;                       // the run's services
  const Options& options;         // the command line
  DosFile& archive;               // the archive, read in order by the work-file path
  const ArchiveSource& source;    // the archive on a descriptor of its own (may be closed)
  CopyBuffer buffer{};            // the command's one copy buffer
  EngineHooks hooks;              // the engine's progress hooks
  bool unsafe_entry_met = false;  // an entry was passed over: Extract ends with error 134
  bool crc_failed = false;        // an entry failed its check: the command ends with error 135
};

// Where an entry's bytes come from, step by step. Every step makes the same console
// output, file operations and checked stops on either path; the order of the steps is the
// command's, written once.
class RestoreSteps {
 public:
  virtual ~RestoreSteps() = default;
  virtual StoredPath read_path() = 0;
  virtual EntryRecord read_record() = 0;
  // Passes over the side data and payload of an entry that is not restored.
  virtual void skip_data(const EntryRecord& record) = 0;
  // Extract, method 0: writes the payload into `file`, created as `destination` and left open.
  virtual RestoreResult write_raw(const EntryRecord& record, const std::string& destination, DosFile& file) = 0;
  // Extract, a compressed entry: decompresses with its progress figures and decodes into
  // `file`, created as `destination` and left open, last_byte appended where due.
  virtual RestoreResult write_decoded(const EntryRecord& record, const std::string& destination, DosFile& file) = 0;
  // Test, an entry with orig_size other than 0: restores it into the work files.
  virtual RestoreResult test(const EntryRecord& record) = 0;
};

// Appends last_byte when the restored file is exactly one byte shorter than orig_size,
// and returns the file's length after it. The file is the one just written, on its own
// descriptor; only when no decoder made one (an unknown method) is the file of that name
// opened, with no link followed.
int64_t complete_restored_file(Dos& dos, const EntryRecord& record, const std::string& name, DosFile& restored);

}  // namespace ixo
