// compress_bytes: the compressor over buffers in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/compressor.h"
#include "engine/engine_hooks.h"
#include "engine/parallel_compressor.h"

namespace ixo {

// The compressed stream of `data`, byte for byte what compress_file writes for a file
// holding `data`: the entry to compression in memory, over compress (the serial
// reference without `search`, the parallel search with it). Every block the compressor
// reads is reported to hooks.on_input_block (mode 0); a report that throws stops the run.
// The serial compressor runs over `engine`'s tables when given.
std::vector<uint8_t> compress_bytes(std::span<const uint8_t> data, const EngineHooks& hooks = {},
                                    const std::optional<ParallelSearch>& search = std::nullopt,
                                    Compressor* engine = nullptr);
// The same into `stream`, replacing what it held and keeping its room.
void compress_bytes(std::span<const uint8_t> data, std::vector<uint8_t>& stream, const EngineHooks& hooks,
                    const std::optional<ParallelSearch>& search, Compressor* engine);

}  // namespace ixo
