// The X and T commands: restore every entry below the current directory, or into work files and check it.
#pragma once

namespace ixo {

class Dos;
struct Options;

// Restore with one worker thread per usable CPU.
void extract_archive(Dos& dos, const Options& options);
void test_archive(Dos& dos, const Options& options);

// Restore with `workers` threads restoring entries ahead in memory; 1, or a run where
// may_work_ahead is false, restores every entry through the work files. Console output,
// exit status, extracted files and attributes are the same for every number of workers.
void extract_archive(Dos& dos, const Options& options, int workers);
void test_archive(Dos& dos, const Options& options, int workers);

}  // namespace ixo
