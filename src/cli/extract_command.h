// The X and T commands: restore every entry below the current directory, or into work files and check it.
#pragma once

#include <cstdint>

#include "cli/restore/restore_pipeline.h"

namespace ixo {

class Dos;
struct Options;

// The workers of a restore and the bytes their look-ahead may hold; an entry that alone
// needs more is streamed in its turn.
struct RestoreWorkers {
  int count = 1;                                  // worker threads
  int64_t memory_budget = RESTORE_MEMORY_BUDGET;  // the look-ahead's budget
};

// Restore with `workers.count` threads restoring entries ahead in memory (the program
// gives one per usable CPU); 1, or a run where may_work_ahead is false, restores every
// entry through the work files. Console output, exit status, extracted files and
// attributes are the same for every number of workers.
void extract_archive(Dos& dos, const Options& options, const RestoreWorkers& workers);
void test_archive(Dos& dos, const Options& options, const RestoreWorkers& workers);

}  // namespace ixo
