// The A command: collects the files, then builds a new archive entry by entry.
#pragma once

namespace ixo {

class Dos;
struct Options;

void run_add(Dos& dos, const Options& options);

}  // namespace ixo
