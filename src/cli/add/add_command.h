// The A command: collects the files, then builds a new archive entry by entry.
#pragma once

namespace ixo {

class Dos;
struct Options;

// Adds with one thread per usable CPU preparing files ahead.
void run_add(Dos& dos, const Options& options);
// Adds with `workers` threads preparing files ahead of the writer; 1, or a run where
// may_work_ahead is false, streams every file through the work files. Archive, console output, attributes, stops and the work files
// left behind are the same for every number of workers.
void run_add(Dos& dos, const Options& options, int workers);

}  // namespace ixo
