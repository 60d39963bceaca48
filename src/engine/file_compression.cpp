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
  // The exchange installs the new hook and keeps the old one in a single step; the object holds
  // only a reference, so the hook must outlive it.
  HookSwap(BlockHook& hook, BlockHook value) : hook_(hook), saved_(std::exchange(hook, std::move(value))) {}
  ~HookSwap() { hook_ = std::move(saved_); }
  // A second copy would restore the hook twice, the second time from a saved value that the first
  // had no claim to share.
  HookSwap(const HookSwap&) = delete;
  HookSwap& operator=(const HookSwap&) = delete;

 private:
  BlockHook& hook_;  // the hook lent to the call
  BlockHook saved_;  // its value before the call
};

using StreamRun = std::function<int32_t(ByteSource&, ByteSink&, const EngineHooks&)>;

// Creates `destination` and runs `run` from `input` into it with `progress` as the hook;
// `input_file`, when given, is closed (unchecked) before the destination.
int32_t run_into_file(Dos& dos, EngineHooks& hooks, BlockHook EngineHooks::*hook, const StreamRun& run,
                      ByteSource& input, DosFile* input_file, std::string_view destination, BlockHook progress,
                      int64_t output_limit) {
  // Declared outside the inner block, so the sinks that refer to it are gone before it is closed.
  DosFile output(dos);
  if (!output.create(destination, Check::unchecked)) {
    // Takes the pending error, as the result code reports this failure instead; the hook has not
    // been touched yet and nothing was read from the input.
    dos.io().take();
    if (input_file != nullptr) input_file->close(Check::unchecked);
    return DESTINATION_NOT_CREATED;
  }
  int32_t result = 0;
  {
    // The member pointer picks which of the two hooks is lent. The run gets the same hooks object,
    // so it sees the swapped value, and the block's end puts the old one back before the files are
    // closed.
    HookSwap swap(hooks.*hook, std::move(progress));
    DosFileSink writer(output);
    BoundedSink bounded(writer, output_limit);
    result = run(input, bounded, hooks);
    // A run cut short by the limit still returns an ordinary byte count, so the code has to
    // replace it here. The destination is closed as usual and stays in place.
    if (bounded.exceeded()) result = OUTPUT_LIMIT_EXCEEDED;
  }
  if (input_file != nullptr) input_file->close(Check::unchecked);
  output.close(Check::unchecked);
  return result;
}

int32_t run_file_to_file(Dos& dos, EngineHooks& hooks, BlockHook EngineHooks::*hook, const StreamRun& run,
                         std::string_view source, std::string_view destination, BlockHook progress,
                         int64_t output_limit) {
  DosFile input(dos);
  if (!input.open_read_only(source, Check::unchecked)) {
    dos.io().take();
    return SOURCE_NOT_OPENED;
  }
  // Only borrows the file: input stays owned by this function, while run_into_file closes it on
  // both of its paths.
  DosFileSource reader(input);
  return run_into_file(dos, hooks, hook, run, reader, &input, destination, std::move(progress), output_limit);
}

}  // namespace

int32_t compress_file(Dos& dos, EngineHooks& hooks, std::string_view source, std::string_view destination,
                      BlockHook progress) {
  // Progress follows the source: a file of 8192 bytes reports 4096, 4096 and then 0, because a
  // full block always leads to one more read.
  return run_file_to_file(dos, hooks, &EngineHooks::on_input_block, compress_stream, source, destination,
                          std::move(progress), NO_OUTPUT_LIMIT);
}

int32_t compress_file(Dos& dos, EngineHooks& hooks, std::string_view source, std::string_view destination,
                      BlockHook progress, const ParallelSearch& search) {
  // Capturing by reference is enough, since the run finishes before this function returns.
  const StreamRun run = [&search](ByteSource& input, ByteSink& output, const EngineHooks& run_hooks) {
    return compress_stream_parallel(input, output, run_hooks, search);
  };
  return run_file_to_file(dos, hooks, &EngineHooks::on_input_block, run, source, destination, std::move(progress),
                          NO_OUTPUT_LIMIT);
}

int32_t compress_into_file(Dos& dos, EngineHooks& hooks, ByteSource& input, std::string_view destination,
                           BlockHook progress, const ParallelSearch& search) {
  const StreamRun run = [&search](ByteSource& source, ByteSink& output, const EngineHooks& run_hooks) {
    return compress_stream_parallel(source, output, run_hooks, search);
  };
  // The null file leaves closing the input to the caller.
  return run_into_file(dos, hooks, &EngineHooks::on_input_block, run, input, nullptr, destination,
                       std::move(progress), NO_OUTPUT_LIMIT);
}

int32_t decompress_file(Dos& dos, EngineHooks& hooks, std::string_view source, std::string_view destination,
                        BlockHook progress, int64_t output_limit) {
  // The wrapper fills in the defaulted fourth parameter, which a three-argument StreamRun could
  // not supply through a plain function pointer.
  const StreamRun run = [](ByteSource& input, ByteSink& output, const EngineHooks& run_hooks) {
    return decompress_stream(input, output, run_hooks);
  };
  return run_file_to_file(dos, hooks, &EngineHooks::on_output_block, run, source, destination, std::move(progress),
                          output_limit);
}

}  // namespace ixo
