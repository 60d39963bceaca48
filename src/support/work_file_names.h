// The fixed names of the three work files, always in the current directory.
#pragma once

namespace ixo {

// The filtered file (the compressor's input); in Extract and Test the payload copy.
inline constexpr char WORK_FILTERED[] = "$$temp~~.dat";
// The compressed stream (the compressor's output); in Extract and Test the decompressed payload.
inline constexpr char WORK_STREAM[] = "~~temp$$.dat";
// The delta filter's side file of distance bytes.
inline constexpr char WORK_SIDE[] = "~~temp$$.out";

// The three work files, in the order the end of a run deletes them.
inline constexpr const char* WORK_FILE_NAMES[] = {WORK_FILTERED, WORK_STREAM, WORK_SIDE};

}  // namespace ixo
