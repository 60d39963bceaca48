// The three work files as the restores done in memory would have left them, written out before a stop or a hand-over.
#pragma once

#include <array>

#include "driver/restore_pipeline.h"

namespace ixo {

class Dos;

// Extract and Test leave the work files behind when the program stops. An entry restored
// in memory writes none of them; this records, for each, which entry's bytes it would
// hold, and writes them on demand by reading the entry again and restoring it once more.
class RestoreWorkFiles {
 public:
  // What a work file holds.
  enum class Content {
    on_disk,       // what the file system has: nothing to write
    side,          // an entry's side data
    payload,       // an entry's payload
    decompressed,  // an entry's decompressed payload
    restored,      // an entry's restored file, last_byte appended when it was one byte short
  };

  RestoreWorkFiles(Dos& dos, const ArchiveSource& source);

  // Records that the work file `name` (kWorkSide, kWorkFiltered or kWorkStream) now holds
  // `content` of the entry at `layout`.
  void set(const char* name, Content content, const EntryLayout& layout);

  // The archive the entries are read again from.
  const ArchiveSource& source() const { return source_; }

  // Writes every work file whose content is not on disk yet, with unchecked operations
  // (a failure stays pending behind any earlier one); all are on disk afterwards.
  void write_out();

 private:
  // One work file and what it holds.
  struct Slot {
    explicit Slot(const char* file) : name(file) {}
    const char* name;                    // the work file
    Content content = Content::on_disk;  // what it holds
    EntryLayout layout;                  // the entry it holds bytes of, unless on disk
  };

  Dos& dos_;                     // where the files are written
  const ArchiveSource& source_;  // where the entries are read again
  std::array<Slot, 3> slots_;    // side file, payload copy, decompressed payload
};

}  // namespace ixo
