// The restore steps through the work files, reading the archive in order.
#pragma once

#include "cli/restore_steps.h"

namespace ixo {

// Per entry the work files play these roles: "~~temp$$.out" receives the side data (the
// delta decoder's distance bytes), "$$temp~~.dat" the payload copy, "~~temp$$.dat" the
// decompressed payload (at most orig_size bytes); the entry's decoder then writes the
// restored file (Extract: the destination; Test: "$$temp~~.dat" again).
class RestoreWorkFileSteps : public RestoreSteps {
 public:
  explicit RestoreWorkFileSteps(RestoreRun& run) : run_(run) {}
  StoredPath read_path() override;
  EntryRecord read_record() override;
  void skip_data(const EntryRecord& record) override;
  RestoreResult write_raw(const EntryRecord& record, const std::string& destination, DosFile& file) override;
  void store_side_data(const EntryRecord& record) override;
  void skip_side_data(const EntryRecord& record) override;
  void store_payload(const EntryRecord& record, const std::string& name, DosFile& payload) override;
  void close_payload(DosFile& payload) override;
  // Decompresses "$$temp~~.dat" into "~~temp$$.dat", then opens and closes that (checked).
  bool decompress_payload(const EntryRecord& record) override;
  // Decodes "~~temp$$.dat" into the restored file.
  bool decode_restored_file(const EntryRecord& record, const std::string& destination, DosFile& restored) override;
  int64_t complete_file(const EntryRecord& record, const std::string& name, DosFile& restored) override;
  RestoreResult restored_result(bool within_size, int64_t length, DosFile& restored) override;

 private:
  RestoreRun& run_;  // the run: its archive, buffer and hooks
};

}  // namespace ixo
