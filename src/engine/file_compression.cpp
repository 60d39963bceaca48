// compress_file and decompress_file: open both files, install the hook, run, close.
#include "engine/file_compression.h"

#include <functional>
#include <utility>

#include "engine/compressor.h"
#include "engine/decompressor.h"
#include "engine/parallel_compressor.h"
#include "support/dos_file_byte_stream.h"
#include "support/platform/dos_file.h"

namespace ixo {
namespace {

// Puts a hook back to its saved value when the call ends, however it ends.
class HookSwap {
 public:
  HookSwap(BlockHook& hook, BlockHook value) : hook_(hook), saved_(std::exchange(hook, std::move(value))) {}
  ~HookSwap() { hook_ = std::move(saved_); }
  HookSwap(const HookSwap&) = delete;
  HookSwap& operator=(const HookSwap&) = delete;

 private:
  BlockHook& hook_;  // the hook lent to the call
  BlockHook saved_;  // its value before the call
};

using StreamRun = std::function<int32_t(ByteSource&, ByteSink&, const EngineHooks&)>;

int32_t run_file_to_file(Dos& dos, EngineHooks& hooks, BlockHook EngineHooks::*hook, const StreamRun& run,
                         std::string_view source, std::string_view destination, BlockHook progress,
                         int64_t output_limit) {
  DosFile input(dos);
  if (!input.open_read_only(source, Check::unchecked)) {
    dos.io().take();
    return SOURCE_NOT_OPENED;
  }
  DosFile output(dos);
  if (!output.create(destination, Check::unchecked)) {
    dos.io().take();
    input.close(Check::unchecked);
    return DESTINATION_NOT_CREATED;
  }
  int32_t result = 0;
  {
    HookSwap swap(hooks.*hook, std::move(progress));
    DosFileSource reader(input);
    DosFileSink writer(output);
    BoundedSink bounded(writer, output_limit);
    result = run(reader, bounded, hooks);
    if (bounded.exceeded()) result = OUTPUT_LIMIT_EXCEEDED;
  }
  input.close(Check::unchecked);
  output.close(Check::unchecked);
  return result;
}

}  // namespace

int32_t compress_file(Dos& dos, EngineHooks& hooks, std::string_view source, std::string_view destination,
                      BlockHook progress) {
  return run_file_to_file(dos, hooks, &EngineHooks::on_input_block, compress_stream, source, destination,
                          std::move(progress), NO_OUTPUT_LIMIT);
}

int32_t compress_file(Dos& dos, EngineHooks& hooks, std::string_view source, std::string_view destination,
                      BlockHook progress, const ParallelSearch& search) {
  const StreamRun run = [&search](ByteSource& input, ByteSink& output, const EngineHooks& run_hooks) {
    return compress_stream_parallel(input, output, run_hooks, search);
  };
  return run_file_to_file(dos, hooks, &EngineHooks::on_input_block, run, source, destination, std::move(progress),
                          NO_OUTPUT_LIMIT);
}

int32_t decompress_file(Dos& dos, EngineHooks& hooks, std::string_view source, std::string_view destination,
                        BlockHook progress, int64_t output_limit) {
  const StreamRun run = [](ByteSource& input, ByteSink& output, const EngineHooks& run_hooks) {
    return decompress_stream(input, output, run_hooks);
  };
  return run_file_to_file(dos, hooks, &EngineHooks::on_output_block, run, source, destination, std::move(progress),
                          output_limit);
}

}  // namespace ixo
