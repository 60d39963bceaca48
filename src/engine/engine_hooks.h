// Progress hooks the engine calls after every block it reads or writes.
#pragma once

#include <cstdint>
#include <functional>

namespace ixo {

// Receives (byte count of one block, mode): mode 0 while compressing, 1 while
// decompressing. An empty callback means no reports.
using BlockHook = std::function<void(int32_t count, uint8_t mode)>;

// The hooks of one caller, passed to every run. compress_file and decompress_file set one
// of them for the length of their call and put the previous value back.
struct EngineHooks {
  BlockHook on_input_block;   // after every block read from the run's input
  BlockHook on_output_block;  // after every block written to the run's output
};

}  // namespace ixo
