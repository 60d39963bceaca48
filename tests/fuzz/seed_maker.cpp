// Writes the seed corpora of the fuzz targets: tiny archives of each kind of entry, streams and filtered data.
//
// Usage: fuzz_seed_maker <corpus directory>; each target's seeds go to <dir>/<target>/.
// The archives are laid out exactly as Add writes them (the library's writer and
// encoders), so the fuzzers start from well-formed inputs and mutate from there.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "common/test_inputs.h"
#include "engine/memory_compression.h"
#include "filters/delta_filter.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"
#include "support/crc32.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using namespace ixo;

// Builds small deterministic inputs and writes them as starting files for the fuzz targets, one
// subdirectory per target. The generators make byte patterns that suit different filters, and
// Archive turns such files into archive images by filtering, compressing and appending one entry
// per call. The main function then joins generators, encoders and save, shaping each seed to the
// layout its target parses, such as a count byte in front or a selector byte at the end. Nothing
// depends on the clock or on a random source.
Bytes noise(std::size_t size, uint32_t seed) {
  Bytes bytes(size);
  for (auto& b : bytes) {
    // Unsigned arithmetic wraps modulo 2^32, so a given seed yields the same bytes on every run.
    // Bits 16 to 23 are used because the low bits of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

Bytes ramp(std::size_t size) {
  Bytes bytes(size);
  // Neighbours differ by 3, except at multiples of 700, where the step is 4: index 699 gives 2097,
  // stored as 49, and index 700 gives 2101, stored as 53.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 3 + i / 700);
  return bytes;
}

Bytes english(std::size_t size) { return ixo::test::repeated_line<Bytes>(size, ixo::test::TOLD_LINE); }

// 216 columns, each with its own slowly changing value.
Bytes picture(std::size_t size) {
  Bytes bytes(size);
  // A column's value rises by 1 every 40 rows, or 8640 bytes; within those rows, bytes 216 apart
  // are equal.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i % 216) * 5 + i / 216 / 40);
  return bytes;
}

// Zeros below a first row of 216 different bytes: the transposed form is mostly one long run.
Bytes first_row(std::size_t size) {
  Bytes bytes(size, 0);
  // Values run from 1 to 216, so none is mistaken for the zeros below. The second bound covers
  // files shorter than one row.
  for (std::size_t i = 0; i < 216 && i < size; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  return bytes;
}

// The round_trip target takes the last byte as its selector and the rest as the file, so the tail
// picks the filter.
Bytes with_tail(Bytes bytes, uint8_t tail) {
  bytes.push_back(tail);
  return bytes;
}

// Fills in what depends on the original file alone. The sizes of the stored form, comp_size and
// side_length, are left to the callers, since they are known only after encoding.
EntryRecord record_for(const std::string& name, const Bytes& file, uint8_t method) {
  EntryRecord r;
  r.set_name(name);
  r.orig_size = static_cast<int32_t>(file.size());
  r.crc32 = crc32_of(file);
  r.timestamp = 0x276F6000;
  r.attributes = 0x20;
  r.method = method;
  // Calling back() on an empty vector is undefined, hence the separate case.
  r.last_byte = file.empty() ? 0 : file.back();
  return r;
}

// An archive image built entry by entry, as Add lays it out.
class Archive {
 public:
  Archive() {
    const auto header = encode_archive_header();
    bytes_.assign(header.begin(), header.end());
  }
  Archive& empty(const std::string& path, const std::string& name) {
    append_entry(bytes_, path, record_for(name, {}, METHOD_RAW), {}, {});
    return *this;
  }
  // A file that does not shrink: stored raw, its distance bytes kept.
  Archive& raw(const std::string& path, const std::string& name, const Bytes& file) {
    // Only the distance bytes of this result are used; the entry's data is the unfiltered file, so
    // comp_size equals orig_size.
    const DeltaEncoded encoded = delta_encode(file, true);
    EntryRecord r = record_for(name, file, METHOD_RAW);
    r.comp_size = r.orig_size;
    r.side_length = static_cast<uint16_t>(encoded.side.size());
    append_entry(bytes_, path, r, encoded.side, file);
    return *this;
  }
  Archive& data(const std::string& path, const std::string& name, const Bytes& file, bool delta) {
    const DeltaEncoded encoded = delta_encode(file, true);
    EntryRecord r = record_for(name, file, METHOD_DATA);
    // Without delta the encoder's result is dropped: the file is compressed as it is, with no
    // distance bytes.
    if (!delta) return compressed(path, r, {}, file);
    r.side_length = static_cast<uint16_t>(encoded.side.size());
    return compressed(path, r, encoded.side, encoded.filtered);
  }
  Archive& text(const std::string& path, const std::string& name, const Bytes& file) {
    return compressed(path, record_for(name, file, METHOD_TEXT), {}, text_encode(file));
  }
  // The record has METHOD_DATA and no distance bytes, just like a plain data entry; nothing set
  // here marks the transposition.
  Archive& transposed(const std::string& path, const std::string& name, const Bytes& file) {
    return compressed(path, record_for(name, file, METHOD_DATA), {}, transpose_encode(file));
  }
  // A text whose restored form is one byte short: the reader appends last_byte.
  Archive& short_by_one(const std::string& path, const std::string& name, const Bytes& file) {
    // The record still describes the whole file, so for 90 bytes orig_size is 90 while the stream
    // restores 89. The file must not be empty, or end() - 1 is invalid.
    const Bytes shorter(file.begin(), file.end() - 1);
    return compressed(path, record_for(name, file, METHOD_TEXT), {}, text_encode(shorter));
  }
  // The reference lives as long as the Archive. In main that is a temporary, which lasts until the
  // save call it is passed to has returned.
  const Bytes& bytes() const { return bytes_; }

 private:
  // Sets comp_size from the finished stream, on its own copy of the record. A caller with distance
  // bytes must set side_length before the call.
  Archive& compressed(const std::string& path, EntryRecord r, const Bytes& side, const Bytes& filtered) {
    const Bytes stream = compress_bytes(filtered);
    r.comp_size = static_cast<int32_t>(stream.size());
    append_entry(bytes_, path, r, side, stream);
    return *this;
  }

  Bytes bytes_;  // header and entries so far
};

Bytes side_and_filtered(const Bytes& file) {
  const DeltaEncoded encoded = delta_encode(file, true);
  // The delta_decoder target reads a count, that many distance bytes, then the filtered bytes. The
  // count is a single byte, so at most 255 distance bytes can be described.
  Bytes seed{static_cast<uint8_t>(encoded.side.size())};
  seed.insert(seed.end(), encoded.side.begin(), encoded.side.end());
  seed.insert(seed.end(), encoded.filtered.begin(), encoded.filtered.end());
  return seed;
}

void save(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  // Truncation lets a second run replace a seed of the same name; other files in the directory
  // stay.
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seed_maker <corpus directory>\n");
    return 2;
  }
  const fs::path corpus(argv[1]);

  const fs::path archives = corpus / "archive_reader";
  save(archives, "header-only.ixo", Archive().bytes());
  save(archives, "empty-entry.ixo", Archive().empty("", "EMPTY.").bytes());
  save(archives, "text-entry.ixo", Archive().text("SUB\\", "A.TXT", english(700)).bytes());
  save(archives, "data-entry.ixo", Archive().data("", "RAMP.DAT", ramp(5000), true).bytes());
  save(archives, "plain-data-entry.ixo", Archive().data("", "RAMP.DAT", ramp(3000), false).bytes());
  save(archives, "raw-entry.ixo", Archive().raw("", "NOISE.BIN", noise(300, 5)).bytes());
  save(archives, "transposed-entry.ixo", Archive().transposed("", "PIC.RAW", first_row(TRANSPOSE_SIZE)).bytes());
  save(archives, "short-by-one.ixo", Archive().short_by_one("", "B.TXT", english(90)).bytes());
  // The first path leads above the extraction directory; the entry behind it lets a reader that
  // passes over the first carry on.
  save(archives, "unsafe-path.ixo", Archive().raw("..\\", "OUT.BIN", noise(40, 9)).empty("", "NEXT.").bytes());
  save(archives, "several-entries.ixo",
       Archive()
           .empty("", "EMPTY.")
           .text("", "A.TXT", english(400))
           .data("SUB\\", "RAMP.DAT", ramp(4200), true)
           .raw("SUB\\DEEP\\", "NOISE.BIN", noise(100, 3))
           .data("", "Z.DAT", ramp(500), false)
           .bytes());

  const fs::path streams = corpus / "decompress";
  // Even for no input the stream is not empty: round_trip requires at least 2 bytes.
  save(streams, "empty.stream", compress_bytes({}));
  save(streams, "one-byte.stream", compress_bytes(Bytes{'a'}));
  save(streams, "text.stream", compress_bytes(english(2000)));
  save(streams, "ramp.stream", compress_bytes(ramp(6000)));
  save(streams, "noise.stream", compress_bytes(noise(400, 11)));
  save(streams, "zeros.stream", compress_bytes(Bytes(30000, 0)));

  const fs::path text = corpus / "text_decoder";
  save(text, "english.coded", text_encode(english(1500)));
  Bytes every_value(256);
  // Saved without encoding, so the decoder meets each byte value once, codes and plain bytes
  // alike. The counter is an int because a uint8_t could never reach 256.
  for (int v = 0; v < 256; ++v) every_value[v] = static_cast<uint8_t>(v);
  save(text, "every-value.coded", every_value);

  const fs::path delta = corpus / "delta_decoder";
  save(delta, "ramp.delta", side_and_filtered(ramp(9000)));
  // The 17-byte tail is just long enough to take a distance byte; the 16-byte tail of the next
  // seed is not.
  save(delta, "picture.delta", side_and_filtered(picture(4096 * 2 + 17)));
  save(delta, "short-tail.delta", side_and_filtered(ramp(4096 + 16)));

  const fs::path transposition = corpus / "transposition_decoder";
  // 653 bytes give 5 columns of four bytes and 211 of three.
  save(transposition, "partial-rows.bin", picture(216 * 3 + 5));
  save(transposition, "block-and-more.bin", picture(TRANSPOSE_BLOCK + 300));

  const fs::path round_trip = corpus / "round_trip";
  save(round_trip, "plain.bin", with_tail(noise(300, 2), 0));
  save(round_trip, "text.bin", with_tail(english(3000), 1));
  save(round_trip, "delta.bin", with_tail(ramp(9000), 2));
  // 6 is binary 110: the low two bits choose the delta filter, and bit 2 turns its candidate
  // distances off.
  save(round_trip, "delta-no-candidates.bin", with_tail(ramp(5000), 6));
  save(round_trip, "transposition.bin", with_tail(picture(TRANSPOSE_BLOCK + 500), 3));
  save(round_trip, "long-matches.bin", with_tail(Bytes(40000, 'x'), 0));
  return 0;
}
