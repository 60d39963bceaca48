// Delta filter file to file: the filtered file and its side file of distance bytes.
#include "filters/delta_filter.h"
#include "filters/open_for_reading.h"
#include "support/dos_file_byte_stream.h"
#include "support/platform/dos_file.h"

namespace ixo {

void delta_encode_file(Dos& dos, std::string_view source, std::string_view destination) {
  const bool with_candidates = delta_candidates_for(source);
  DosFile in(dos);
  DosFile out(dos);
  DosFile side(dos);
  open_for_reading(dos, in, source);
  out.create(destination, Check::unchecked);
  side.create(DELTA_SIDE_FILE, Check::unchecked);
  DosFileSource reader(in, FileReads::counted_to_end);
  DosFileSink writer(out);
  DosFileSink side_writer(side);
  delta_encode(reader, writer, side_writer, with_candidates);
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
  DosFileSource reader(in, FileReads::counted_to_end);
  // A missing distance byte leaves the read error 100 pending and its block unchanged.
  DosFileSource side_reader(side, FileReads::exact);
  DosFileSink writer(out);
  delta_decode(reader, side_reader, writer);
  in.close(Check::unchecked);
  side.close(Check::unchecked);
}

}  // namespace ixo
