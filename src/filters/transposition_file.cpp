// Column transposition file to file, block by block.
#include "filters/filter_file.h"
#include "filters/transposition.h"

namespace ixo {

// Runs the transposition loops between named files: the filter_file helpers supply the reader and
// writer and close the source after the last block.
void transpose_encode_file(Dos& dos, std::string_view source, std::string_view destination) {
  filter_to_new_file(dos, source, destination, [](ByteSource& in, ByteSink& coded) { transpose_encode(in, coded); });
}



}  // namespace ixo
