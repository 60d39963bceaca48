// Writing out the work files that restores done in memory would have left.
#include "driver/restore_work_files.h"

#include <cstring>
#include <optional>
#include <utility>

#include "driver/restore_prepare.h"
#include "driver/work_files.h"
#include "support/platform/dos.h"
#include "support/platform/dos_file.h"

namespace ixo {
namespace {

// The count goes straight into the vector's size, so it must not be negative: the cast would turn
// -1 into a huge length.
std::vector<uint8_t> read_bytes(const ArchiveSource& source, int64_t offset, int64_t count) {
  std::vector<uint8_t> bytes(static_cast<std::size_t>(count));
  source.read_at(offset, bytes);
  return bytes;
}

}  // namespace

// Both references are kept, so dos and source must outlive this object. Every slot starts as
// on_disk, so write_out creates nothing until set is called.
RestoreWorkFiles::RestoreWorkFiles(Dos& dos, const ArchiveSource& source)
    : dos_(dos), source_(source), slots_{Slot{kWorkSide}, Slot{kWorkFiltered}, Slot{kWorkStream}} {}

// The layout is copied into the slot, replacing what was recorded before. A name that matches no
// slot changes nothing.
void RestoreWorkFiles::set(const char* name, Content content, const EntryLayout& layout) {
  for (Slot& slot : slots_) {
    if (std::strcmp(slot.name, name) != 0) continue;
    slot.content = content;
    slot.layout = layout;
  }
}

void RestoreWorkFiles::write_out() {
  std::optional<RestoredEntry> restored;  // the last entry restored again, by its start
  int64_t restored_start = -1;
  for (Slot& slot : slots_) {
    if (slot.content == Content::on_disk) continue;
    const EntryLayout& layout = slot.layout;
    std::vector<uint8_t> bytes;
    switch (slot.content) {
      case Content::side: bytes = read_bytes(source_, layout.side_offset, layout.side_copied); break;
      case Content::payload: bytes = read_bytes(source_, layout.payload_offset, layout.record.comp_size); break;
      case Content::decompressed:
      case Content::restored:
        // Slots can belong to different entries. When two in a row need the same entry, the second
        // reuses the first one's result instead of decompressing again.
        if (restored_start != layout.start) {
          restored = restore_in_memory(layout.record, read_bytes(source_, layout.side_offset, layout.side_copied),
                                       read_bytes(source_, layout.payload_offset, layout.record.comp_size), true);
          restored_start = layout.start;
        }
        if (slot.content == Content::decompressed) {
          bytes = restored->decompressed;
        } else {
          bytes = restored->restored;
          // With orig_size 100, 99 restored bytes gain last_byte as the 100th, while 98 are
          // written as they are.
          if (static_cast<int64_t>(bytes.size()) + 1 == layout.record.orig_size) bytes.push_back(layout.record.last_byte);
        }
        break;
      case Content::on_disk: break;
    }
    DosFile file(dos_);
    if (file.create(slot.name, Check::unchecked)) {
      file.write(bytes.data(), static_cast<int32_t>(bytes.size()), Check::unchecked);
      file.close(Check::unchecked);
    }
    // Set even when create failed, so a later call does not try this file again.
    slot.content = Content::on_disk;
  }
}

}  // namespace ixo
