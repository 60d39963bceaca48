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

// One run of an engine into a file it creates.
struct FileRun {
  Dos& dos;                            // the run's services
  EngineHooks& hooks;                  // the engine's hooks
  BlockHook EngineHooks::*hook;        // the hook `progress` stands in for during the run
  const StreamRun& run;                // the engine
  ByteSource& input;                   // what it reads
  DosFile* input_file;                 // the open file behind `input`, closed after the run; or null
  std::string_view destination;        // the file created for its output
  BlockHook progress;                  // the hook's value during the run
  int64_t output_limit;                // bytes written at most
};

// Creates the destination and runs the engine from the input into it with the progress
// hook; the input file, when given, is closed (unchecked) before the destination.
int32_t run_into_file(FileRun file_run) {
  DosFile output(file_run.dos);
  if (!output.create(file_run.destination, Check::unchecked)) {
    file_run.dos.io().take();
    if (file_run.input_file != nullptr) file_run.input_file->close(Check::unchecked);
    return DESTINATION_NOT_CREATED;
  }
  int32_t result = 0;
  {
    HookSwap swap(file_run.hooks.*file_run.hook, std::move(file_run.progress));
    DosFileSink writer(output);
    BoundedSink bounded(writer, file_run.output_limit);
    result = file_run.run(file_run.input, bounded, file_run.hooks);
    if (bounded.exceeded()) result = OUTPUT_LIMIT_EXCEEDED;
  }
  if (file_run.input_file != nullptr) file_run.input_file->close(Check::unchecked);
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
  DosFileSource reader(input);
  return run_into_file({dos, hooks, hook, run, reader, &input, destination, std::move(progress), output_limit});
}

}  // namespace

int32_t compress_file(Dos& dos, EngineHooks& hooks, std::string_view source, std::string_view destination,
                      BlockHook progress, const std::optional<ParallelSearch>& search) {
  const StreamRun run = [&search](ByteSource& input, ByteSink& output, const EngineHooks& run_hooks) {
    return compress(input, output, run_hooks, search);
  };
  return run_file_to_file(dos, hooks, &EngineHooks::on_input_block, run, source, destination, std::move(progress),
                          NO_OUTPUT_LIMIT);
}

int32_t compress_into_file(Dos& dos, EngineHooks& hooks, ByteSource& input, std::string_view destination,
                           BlockHook progress, const std::optional<ParallelSearch>& search) {
  const StreamRun run = [&search](ByteSource& source, ByteSink& output, const EngineHooks& run_hooks) {
    return compress(source, output, run_hooks, search);
  };
  return run_into_file(
      {dos, hooks, &EngineHooks::on_input_block, run, input, nullptr, destination, std::move(progress), NO_OUTPUT_LIMIT});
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
