// Test helper: entries whose record claims another size than their data restores to, and
// empty compressed entries that carry data, as only a crafted archive holds them; each
// between sound entries of every method.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "cli/restore/restore_prepare.h"
#include "common/archive_image.h"
#include "common/test_inputs.h"
#include "engine/memory_compression.h"
#include "filters/delta_filter.h"
#include "filters/text_filter.h"
#include "support/crc32.h"

namespace ixo::test {

struct MisclaimedEntry {
  std::string label;                  // what is wrong with it
  EntryRecord record;                 // its record: the CRC-32 is that of what its data restores to
  std::vector<uint8_t> side;          // its side data
  std::vector<uint8_t> payload;       // its payload
  bool passes = false;                // its verdict: "..OK" (an empty compressed entry) or damaged
  bool compressed_and_short = false;  // a stream ending before orig_size: its line shows progress figures
  bool crc_of_what_restores = true;   // its CRC-32 is that of what it restores: only the length fails it
};

inline std::vector<MisclaimedEntry> misclaimed_entries() {
  using Bytes = std::vector<uint8_t>;
  // What the raw payloads hold and the delta and plain streams restore to.
  const Bytes content = wave(5000, 31);
  const auto size = static_cast<int32_t>(content.size());
  std::vector<MisclaimedEntry> entries;
  const auto raw = [&](const std::string& label, const std::string& name, int32_t orig_size) {
    MisclaimedEntry entry{label, ArchiveImage::record_for(name, content, METHOD_RAW), {}, content};
    entry.record.orig_size = orig_size;
    entries.push_back(entry);
  };
  raw("raw entry claiming 2^31 - 1 bytes", "RAWMAX.BIN", std::numeric_limits<int32_t>::max());
  raw("raw entry claiming -1 bytes", "RAWNEG.BIN", -1);
  raw("raw entry claiming more than its payload", "RAWMORE.BIN", size + 1000);
  raw("raw entry claiming less than its payload", "RAWLESS.BIN", size - 1000);
  {
    // One byte short, with the size, CRC-32 and last byte of the payload and one byte more:
    // Test's appended last byte would make up the file.
    Bytes file = content;
    file.push_back(0x5A);
    MisclaimedEntry entry{"raw entry one byte short of its claim", ArchiveImage::record_for("RAWSHORT.BIN", file, METHOD_RAW),
                          {}, content};
    entry.crc_of_what_restores = false;
    entries.push_back(entry);
  }
  {
    // The delta filter's 5000 bytes, with distance bytes for every block of 1053576.
    const DeltaEncoded encoded = delta_encode(content, true);
    MisclaimedEntry entry{"delta stream ending after 5000 of 1053576 bytes",
                          ArchiveImage::record_for("DELTA.DAT", content, METHOD_DATA), encoded.side,
                          compress_bytes(encoded.filtered)};
    entry.side.resize(distance_blocks(1053576));
    entry.record.orig_size = 1053576;
    entry.compressed_and_short = true;
    entries.push_back(entry);
  }
  {
    MisclaimedEntry entry{"plain stream ending after 5000 of 2^31 - 1 bytes",
                          ArchiveImage::record_for("PLAIN.DAT", content, METHOD_DATA), {}, compress_bytes(content)};
    entry.record.orig_size = std::numeric_limits<int32_t>::max();
    entry.compressed_and_short = true;
    entries.push_back(entry);
  }
  {
    const Bytes text = repeated_line<Bytes>(5000, TOLD_LINE);
    MisclaimedEntry entry{"text stream ending after 5000 of 900000 bytes",
                          ArchiveImage::record_for("TEXT.TXT", text, METHOD_TEXT), {},
                          compress_bytes(text_encode(text))};
    entry.record.orig_size = 900000;
    entry.compressed_and_short = true;
    entries.push_back(entry);
  }
  {
    MisclaimedEntry entry{"empty raw payload claiming 15 MB", ArchiveImage::record_for("EMPTY15M.BIN", {}, METHOD_RAW),
                          {}, {}};
    entry.record.orig_size = 15 << 20;
    entries.push_back(entry);
  }
  const auto empty = [&](const std::string& label, const std::string& name, uint8_t method, const Bytes& side) {
    entries.push_back({label, ArchiveImage::record_for(name, {}, method), side, noise(5, 32), true});
  };
  empty("empty method-1 entry with a 5-byte payload", "EMPTY1.DAT", METHOD_DATA, {});
  empty("empty method-1 entry with side data and a 5-byte payload", "EMPTYSD.DAT", METHOD_DATA, noise(3, 33));
  empty("empty method-2 entry with a 5-byte payload", "EMPTY2.TXT", METHOD_TEXT, {});
  for (MisclaimedEntry& entry : entries) {
    entry.record.side_length = static_cast<uint16_t>(entry.side.size());
    entry.record.comp_size = static_cast<int32_t>(entry.payload.size());
  }
  return entries;
}

// Names and contents of the sound entries around a misclaimed one: one before it, the
// others after it.
struct SoundEntry {
  std::string name;
  std::vector<uint8_t> content;
};
inline std::vector<SoundEntry> sound_entries() {
  return {{"BEFORE.TXT", repeated_line<std::vector<uint8_t>>(3000, FOX_LINE)},
          {"AFTER.TXT", repeated_line<std::vector<uint8_t>>(7000, TOLD_LINE)},
          {"AFTER.DAT", wave(9000, 34)},
          {"AFTER.BIN", noise(700, 35)},
          {"EMPTY.TXT", {}}};
}

// A sound text entry, `entry`, then sound entries of every method (text, delta, raw, empty).
inline ArchiveImage archive_around(const MisclaimedEntry& entry) {
  const std::vector<SoundEntry> sound = sound_entries();
  ArchiveImage archive;
  archive.text("", sound[0].name, sound[0].content);
  archive.entry("", entry.record, entry.side, entry.payload);
  archive.text("", sound[1].name, sound[1].content)
      .data("", sound[2].name, sound[2].content)
      .raw("", sound[3].name, sound[3].content)
      .raw("", sound[4].name, sound[4].content);
  return archive;
}

}  // namespace ixo::test
