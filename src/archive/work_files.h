// The fixed names of the driver's work files, always in the current directory, and whether
// commands may work ahead of them.
#pragma once

namespace ixo {

// The filtered file (the compressor's input); in Extract and Test the payload copy.
inline constexpr char kWorkFiltered[] = "$$temp~~.dat";
// The compressed stream (the compressor's output); in Extract and Test the decompressed payload.
inline constexpr char kWorkStream[] = "~~temp$$.dat";
// The delta filter's side file of distance bytes.
inline constexpr char kWorkSide[] = "~~temp$$.out";

// The three work files, in the order report_error deletes them.
inline constexpr const char* kWorkFileNames[] = {kWorkFiltered, kWorkStream, kWorkSide};

// Buffer size of every file-to-file copy of the driver.
inline constexpr int kCopyBlock = 5000;

class Dos;

// Whether the work files can be created as the work-file path creates them: each is
// missing or a writable regular file, in a directory where files can be created.
bool work_files_creatable(Dos& dos);

// Whether a command may keep its files' work in memory ahead of the work-file path: only
// where that path cannot stop at a work file the memory path skips, and where held
// memory cannot change what the free-memory test sees. That is, under no address-space
// or file-size limit, with the work files creatable.
bool may_work_ahead(Dos& dos);

}  // namespace ixo
