// The X and T commands: restore every entry below the current directory, or into work files and check it.
#pragma once

namespace ixo {

class Dos;
struct Options;

void extract_archive(Dos& dos, const Options& options);
void test_archive(Dos& dos, const Options& options);

}  // namespace ixo
