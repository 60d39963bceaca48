// The L command: one line per archive entry.
#pragma once

namespace ixo {

class Dos;
struct Options;

// Prints the table of the archive's entries; never decompresses anything.
void list_archive(Dos& dos, const Options& options);

}  // namespace ixo
