// The block copies of Extract and Test: archive bytes into work files, and file to file.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "archive/work_files.h"

namespace ixo {

class Dos;
class DosFile;

// The one copy buffer of a command, used for every copy it makes.
using CopyBuffer = std::array<uint8_t, COPY_BLOCK>;

// Copies the next `count` archive bytes into `destination`: count / 5000 reads and writes
// of 5000 bytes, then one of the remaining count % 5000, every one checked, so an archive
// that ends early stops the program with 100. A negative count (a damaged record) stops
// with 100 too.
void copy_archive_bytes(Dos& dos, DosFile& archive, DosFile& destination, int32_t count, CopyBuffer& buffer);

// Moves the archive position `count` bytes forward (checked). A negative count stops with
// 100, so a damaged record can never send the reader backwards.
void skip_archive_bytes(Dos& dos, DosFile& archive, int64_t count);

// Copies the whole file `source` (opened for reading and writing) into `output`, created
// as `destination` (new, in place of any file of that name) and left open, block by block
// until the source's end; all checked.
void copy_whole_file(Dos& dos, std::string_view source, std::string_view destination, DosFile& output,
                     CopyBuffer& buffer);

}  // namespace ixo
