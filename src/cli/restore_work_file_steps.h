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
  RestoreResult write_decoded(const EntryRecord& record, const std::string& destination, DosFile& file) override;
  RestoreResult test(const EntryRecord& record) override;

 private:
  // Copies the entry's side data into "~~temp$$.out".
  void store_side_data(const EntryRecord& record);
  // Copies the entry's payload into `payload`, created as `name` and left open.
  void store_payload(const EntryRecord& record, const std::string& name, DosFile& payload);
  // Decompresses "$$temp~~.dat" into "~~temp$$.dat" with the progress figures; false when
  // the stream of a method with a decoder would restore more than orig_size bytes.
  bool decompress_payload(const EntryRecord& record);
  // Decodes "~~temp$$.dat" with the entry's filter into `restored`, created as
  // `destination` and left open; false when the text decoder would pass orig_size.
  bool decode_restored_file(const EntryRecord& record, const std::string& destination, DosFile& restored);

  RestoreRun& run_;  // the run: its archive, buffer and hooks
};

}  // namespace ixo
