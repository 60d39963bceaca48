// Column transposition file to file, block by block.
#include "filters/open_for_reading.h"
#include "filters/transposition.h"
#include "support/dos_file_byte_stream.h"
#include "support/platform/dos_file.h"

namespace ixo {
namespace {

using StreamCode = void (*)(ByteSource&, ByteSink&);

// Codes `source` into `out`, created as `destination` and left open.
void transpose_file(Dos& dos, std::string_view source, std::string_view destination, DosFile& out,
                    StreamCode code) {
  DosFile in(dos);
  open_for_reading(dos, in, source);
  out.create(destination, Check::unchecked);
  DosFileSource reader(in, FileReads::counted_to_end);
  DosFileSink writer(out);
  code(reader, writer);
  in.close(Check::unchecked);
}

}  // namespace

void transpose_encode_file(Dos& dos, std::string_view source, std::string_view destination) {
  DosFile out(dos);
  transpose_file(dos, source, destination, out, transpose_encode);
  out.close(Check::unchecked);
}

void transpose_decode_file(Dos& dos, std::string_view source, std::string_view destination) {
  DosFile out(dos);
  transpose_decode_file(dos, source, destination, out);
  out.close(Check::unchecked);
}

void transpose_decode_file(Dos& dos, std::string_view source, std::string_view destination, DosFile& out) {
  transpose_file(dos, source, destination, out, transpose_decode);
}

}  // namespace ixo
