// Delta filter file to file: the filtered file and its side file of distance bytes.
#include "filters/delta_filter.h"
#include "filters/filter_file.h"

namespace ixo {

void delta_encode_file(Dos& dos, std::string_view source, std::string_view destination) {
  const bool with_candidates = delta_candidates_for(source);
  DosFile out(dos);
  DosFile side(dos);
  filter_file(dos, source, destination, out, [&](ByteSource& in, ByteSink& filtered) {
    side.create(DELTA_SIDE_FILE, Check::unchecked);
    DosFileSink distances(side);
    delta_encode(in, filtered, distances, with_candidates);
  });
  out.close(Check::unchecked);
  side.close(Check::unchecked);
}

void delta_decode_file(Dos& dos, std::string_view source, std::string_view destination) {
  DosFile out(dos);
  run_then_close(out, [&] { delta_decode_file(dos, source, destination, out); });
}

void delta_decode_file(Dos& dos, std::string_view source, std::string_view destination, DosFile& out) {
  DosFile side(dos);
  filter_file(dos, source, destination, out, [&](ByteSource& in, ByteSink& restored) {
    open_for_reading(dos, side, DELTA_SIDE_FILE);
    // A missing distance byte leaves the read error 100 pending and its block unchanged.
    DosFileSource distances(side, FileReads::exact);
    delta_decode(in, distances, restored);
  });
  side.close(Check::unchecked);
}

}  // namespace ixo
