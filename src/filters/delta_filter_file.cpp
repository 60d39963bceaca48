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

}  // namespace ixo
