// Throughput of the compression engine in memory: compress and decompress English text, binary data and a mixed set.
//
// Method: each benchmark codes whole files per iteration on one thread; run with
// --benchmark_repetitions=11 --benchmark_report_aggregates_only=true and read the median
// and minimum. Inputs come from the shared corpus (IXO_SHARED_DIR) when present, else
// from generated data of similar character. bench/compare_gzip.sh times gzip on the same
// files for scale. BM_compress_parallel/SET/N spreads the match search over N workers
// (0: the segmented path on the calling thread alone); the "machine" set is 128 MiB of
// this machine's own libraries and documents, gathered when the benchmark starts
// (bench/parallel_engine.sh runs these beside gzip, pigz and zstd).
#include <benchmark/benchmark.h>

#include "bench_inputs.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/decompressor.h"
#include "engine/huffman_tree.h"
#include "engine/memory_compression.h"
#include "engine/parallel_compressor.h"
#include "support/memory_byte_stream.h"

namespace {

using ixo::bench::generated_text;
using ixo::bench::read_corpus;

// Binary data: 16-bit samples of a slow wave with noise, mixed with random stretches.
std::vector<uint8_t> generated_data(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const bool noisy = (i / 8192) % 3 == 2;
    const auto sample = static_cast<uint16_t>(1000 + (i / 2) * 7 + rng() % 4);
    out[i] = noisy ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(sample >> (8 * (i % 2)));
  }
  return out;
}

// A corpus file, or a generated stand-in of the same size and kind when it is missing.
std::vector<uint8_t> corpus_or_stand_in(const std::string& name, std::size_t size, bool text) {
  std::vector<uint8_t> bytes = read_corpus(name);
  if (bytes.empty()) bytes = text ? generated_text(size, 1) : generated_data(size, 2);
  return bytes;
}

// Regular files under /usr/lib and /usr/share/doc in path order, concatenated up to `n`
// bytes: binaries, libraries and documents of the machine itself. IXO_BENCH_MACHINE_FILE
// names a file to take instead (so that other programs can be timed on the same bytes).
std::vector<uint8_t> machine_files(std::size_t n) {
  if (const char* given = std::getenv("IXO_BENCH_MACHINE_FILE")) {
    std::ifstream in(given, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<std::filesystem::path> paths;
  for (const char* root : {"/usr/lib", "/usr/share/doc"}) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) paths.push_back(it->path());
    }
  }
  std::sort(paths.begin(), paths.end());
  std::vector<uint8_t> out;
  out.reserve(n);
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (out.size() >= n) break;
  }
  out.resize(std::min(out.size(), n));
  return out;
}

// The files of one benchmark input set, loaded once.
const std::vector<std::vector<uint8_t>>& input_set(const std::string& set) {
  static std::vector<std::pair<std::string, std::vector<std::vector<uint8_t>>>> cache;
  for (const auto& [name, files] : cache) {
    if (name == set) return files;
  }
  std::vector<std::vector<uint8_t>> files;
  if (set == "book1") files.push_back(corpus_or_stand_in("calgary/book1", 768771, true));
  if (set == "alice29") files.push_back(corpus_or_stand_in("canterbury/alice29.txt", 152089, true));
  if (set == "kennedy") files.push_back(corpus_or_stand_in("canterbury/kennedy.xls", 1029744, false));
  if (set == "obj2") files.push_back(corpus_or_stand_in("calgary/obj2", 246814, false));
  if (set == "mixed") {
    const std::pair<const char*, bool> members[] = {{"calgary/paper1", true}, {"calgary/progc", true},
                                                    {"calgary/geo", false},   {"calgary/obj1", false},
                                                    {"calgary/pic", false},   {"canterbury/cp.html", true},
                                                    {"canterbury/sum", false}, {"canterbury/ptt5", false}};
    for (const auto& [name, text] : members) files.push_back(corpus_or_stand_in(name, 100000, text));
  }
  if (set == "machine") files.push_back(machine_files(std::size_t{128} << 20));
  if (set == "degenerate") {
    // Worst cases for the search: one byte repeated, and a two-byte period.
    files.emplace_back(1 << 20, 'a');
    std::vector<uint8_t> period(1 << 20);
    for (std::size_t i = 0; i < period.size(); ++i) period[i] = i % 2 ? 'b' : 'a';
    files.push_back(std::move(period));
  }
  cache.emplace_back(set, std::move(files));
  return cache.back().second;
}

std::size_t total_size(const std::vector<std::vector<uint8_t>>& files) {
  std::size_t n = 0;
  for (const auto& f : files) n += f.size();
  return n;
}

// Bytes per second are counted in uncompressed bytes, for both directions.
void BM_compress(benchmark::State& state, const char* set) {
  const auto& files = input_set(set);
  std::size_t packed = 0;
  for (auto _ : state) {
    packed = 0;
    for (const auto& f : files) {
      const std::vector<uint8_t> stream = ixo::compress_bytes(f);
      packed += stream.size();
      benchmark::DoNotOptimize(stream.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_size(files)));
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(total_size(files));
}

// The same streams with the search on state.range(0) workers, segments sized to the file.
void BM_compress_parallel(benchmark::State& state, const char* set) {
  const auto& files = input_set(set);
  const auto workers = static_cast<int32_t>(state.range(0));
  std::size_t packed = 0;
  for (auto _ : state) {
    packed = 0;
    for (const auto& f : files) {
      const auto search = ixo::parallel_search_for(static_cast<int64_t>(f.size()), workers);
      const std::vector<uint8_t> stream = ixo::compress_bytes(f, {}, search);
      packed += stream.size();
      benchmark::DoNotOptimize(stream.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_size(files)));
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(total_size(files));
}

void BM_decompress(benchmark::State& state, const char* set) {
  const auto& files = input_set(set);
  std::vector<std::vector<uint8_t>> streams;
  for (const auto& f : files) streams.push_back(ixo::compress_bytes(f));
  for (auto _ : state) {
    for (const auto& s : streams) {
      ixo::MemorySource source(s);
      ixo::MemorySink restored;
      ixo::decompress_stream(source, restored, ixo::EngineHooks{});
      benchmark::DoNotOptimize(restored.bytes().data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_size(files)));
}

// Takes what it is given and keeps nothing: the decoder alone, without a growing buffer.
class DiscardingSink : public ixo::ByteSink {
 public:
  int32_t write_block(const uint8_t*, int32_t count) override { return count; }
};

// The decoder into a sink that keeps nothing, as Test's decoding thread hands its blocks
// on: for the share of a large entry's Test that one-core decoding accounts for.
void BM_decompress_discarding(benchmark::State& state, const char* set) {
  const auto& files = input_set(set);
  std::vector<std::vector<uint8_t>> streams;
  for (const auto& f : files) streams.push_back(ixo::compress_bytes(f));
  const ixo::EngineHooks none;
  for (auto _ : state) {
    for (const auto& s : streams) {
      ixo::MemorySource source(s);
      DiscardingSink sink;
      benchmark::DoNotOptimize(ixo::decompress_stream(source, sink, none));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_size(files)));
}

// The adaptive code alone: updates per second for a text-like symbol mix.
void BM_tree_update(benchmark::State& state) {
  std::mt19937 rng(3);
  std::vector<int32_t> symbols(1 << 16);
  for (auto& s : symbols) s = static_cast<int32_t>(rng() % 8 ? 'a' + rng() % 26 : 257 + rng() % 1000);
  auto tree = std::make_unique<ixo::HuffmanTree>();
  for (auto _ : state) {
    for (int32_t s : symbols) tree->update_tree(s);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * symbols.size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_compress, book1, "book1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_compress, alice29, "alice29")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_compress, kennedy, "kennedy")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_compress, obj2, "obj2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_compress, mixed, "mixed")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_compress, degenerate, "degenerate")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_compress, machine, "machine")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_compress_parallel, book1, "book1")->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_compress_parallel, kennedy, "kennedy")->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_compress_parallel, machine, "machine")->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(8)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_decompress, book1, "book1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decompress, alice29, "alice29")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decompress, kennedy, "kennedy")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decompress, obj2, "obj2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decompress, mixed, "mixed")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_decompress, machine, "machine")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_decompress_discarding, machine, "machine")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_tree_update);

BENCHMARK_MAIN();
