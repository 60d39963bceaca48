// Delta filter file to file: the filtered file and its side file of distance bytes.
#include <memory>

#include "filters/delta_filter.h"
#include "filters/open_for_reading.h"
#include "support/platform/dos_file.h"

namespace ixo {

void delta_encode_file(Dos& dos, std::string_view source, std::string_view destination) {
  const auto encoder = std::make_unique<DeltaEncoder>(delta_candidates_for(source));
  DosFile in(dos);
  DosFile out(dos);
  DosFile side(dos);
  open_for_reading(dos, in, source);
  out.create(destination, Check::unchecked);
  side.create(DELTA_SIDE_FILE, Check::unchecked);
  const auto block = std::make_unique<uint8_t[]>(DELTA_BLOCK);
  const auto coded = std::make_unique<uint8_t[]>(DELTA_BLOCK);
  while (!in.at_end(Check::unchecked)) {
    const int32_t n = in.read(block.get(), DELTA_BLOCK, Check::unchecked);
    if (n == 0) break;  // a failed read: its error is pending
    if (!encoder->has_distance(n)) {
      // Only the last block can be this short.
      out.write(block.get(), n, Check::unchecked);
      break;
    }
    const std::span<const uint8_t> bytes(block.get(), static_cast<std::size_t>(n));
    const auto distance = static_cast<uint8_t>(encoder->choose_distance(bytes));
    side.write(&distance, 1, Check::unchecked);
    if (distance == 0) {
      out.write(block.get(), n, Check::unchecked);
    } else {
      delta_code_block(bytes, distance, coded.get());
      out.write(coded.get(), n, Check::unchecked);
    }
  }
  in.close(Check::unchecked);
  out.close(Check::unchecked);
  side.close(Check::unchecked);
}

void delta_decode_file(Dos& dos, std::string_view source, std::string_view destination) {
  DosFile out(dos);
  delta_decode_file(dos, source, destination, out);
  out.close(Check::unchecked);
}

void delta_decode_file(Dos& dos, std::string_view source, std::string_view destination, DosFile& out) {
  DosFile in(dos);
  DosFile side(dos);
  open_for_reading(dos, in, source);
  out.create(destination, Check::unchecked);
  open_for_reading(dos, side, DELTA_SIDE_FILE);
  const auto block = std::make_unique<uint8_t[]>(DELTA_BLOCK);
  const auto restored = std::make_unique<uint8_t[]>(DELTA_BLOCK);
  while (!in.at_end(Check::unchecked)) {
    const int32_t n = in.read(block.get(), DELTA_BLOCK, Check::unchecked);
    if (n == 0) break;
    uint8_t distance = 0;
    // A final block of 16 bytes or fewer has no distance byte. A missing byte leaves the
    // read error 100 pending and the block unchanged.
    if (n > DELTA_SHORT_BLOCK && side.read_exact(&distance, 1, Check::unchecked) != 1) distance = 0;
    if (distance == 0) {
      out.write(block.get(), n, Check::unchecked);
    } else {
      delta_restore_block(std::span<const uint8_t>(block.get(), static_cast<std::size_t>(n)), distance, restored.get());
      out.write(restored.get(), n, Check::unchecked);
    }
  }
  in.close(Check::unchecked);
  side.close(Check::unchecked);
}

}  // namespace ixo
