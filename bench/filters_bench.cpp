// Throughput of the three filters' encoders and decoders in memory, on corpus files or generated stand-ins.
//
// Method: each benchmark codes one whole file per iteration; run with
// --benchmark_repetitions=11 and read the median and minimum. Inputs come from the shared
// corpus (IXO_SHARED_DIR) when present, else from generated data of similar character.
#include <benchmark/benchmark.h>

#include "bench_inputs.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "filters/delta_filter.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"

namespace {

using ixo::bench::generated_text;
using ixo::bench::read_corpus;

// Binary data: 16-bit samples of a slow wave with noise, mixed with random stretches.
std::vector<uint8_t> generated_data(std::size_t n) {
  // The fixed seed gives the same bytes in each run, so timings can be compared between runs.
  std::mt19937 rng(2);
  std::vector<uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Of every three stretches of 8192 bytes the third is pure noise: the first such stretch is
    // bytes 16384 to 24575.
    const bool noisy = (i / 8192) % 3 == 2;
    // i / 2 gives both bytes of a sample the same base, low byte first: bytes 0 and 1 come from
    // 1000, bytes 2 and 3 from 1007. The cast wraps the rising value at 65536.
    const auto sample = static_cast<uint16_t>(1000 + (i / 2) * 7 + rng() % 4);
    out[i] = noisy ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(sample >> (8 * (i % 2)));
  }
  return out;
}

// The first call for a name loads or generates its bytes and later calls find them in the cache. A
// call with a new name can move the cached vectors, so a returned reference must not be held
// across one.
const std::vector<uint8_t>& input(const std::string& name) {
  static std::vector<std::pair<std::string, std::vector<uint8_t>>> cache;
  for (const auto& [n, bytes] : cache) {
    if (n == name) return bytes;
  }
  auto bytes = read_corpus(name);
  // An empty file counts as missing too.
  if (bytes.empty()) {
    if (name == "calgary/book1") bytes = generated_text(768771);
    else if (name == "calgary/pic") bytes = generated_data(513216);
    else bytes = generated_data(name == "calgary/obj2" ? 246814 : 1029744);
  }
  cache.emplace_back(name, std::move(bytes));
  return cache.back().second;
}

// Call this after the timing loop, when iterations() is the number of passes done.
void set_throughput(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_text_encode(benchmark::State& state, const char* name) {
  const auto& source = input(name);
  for (auto _ : state) benchmark::DoNotOptimize(ixo::text_encode(source));
  set_throughput(state, source.size());
}

void BM_text_decode(benchmark::State& state, const char* name) {
  // Encoding happens before the loop, so only decoding is timed.
  const auto coded = ixo::text_encode(input(name));
  for (auto _ : state) benchmark::DoNotOptimize(ixo::text_decode(coded));
  // Counts source bytes, not coded ones, so the rate compares directly with BM_text_encode.
  set_throughput(state, input(name).size());
}

void BM_delta_encode(benchmark::State& state, const char* name) {
  const auto& source = input(name);
  for (auto _ : state) benchmark::DoNotOptimize(ixo::delta_encode(source, true));
  set_throughput(state, source.size());
}

void BM_delta_decode(benchmark::State& state, const char* name) {
  const auto encoded = ixo::delta_encode(input(name), true);
  // The decoder needs the side data from the same encode call as the filtered bytes.
  for (auto _ : state) benchmark::DoNotOptimize(ixo::delta_decode(encoded.filtered, encoded.side));
  // The side data is not counted in the rate.
  set_throughput(state, encoded.filtered.size());
}

void BM_transpose_encode(benchmark::State& state, const char* name) {
  const auto& source = input(name);
  for (auto _ : state) benchmark::DoNotOptimize(ixo::transpose_encode(source));
  set_throughput(state, source.size());
}

void BM_transpose_decode(benchmark::State& state, const char* name) {
  const auto coded = ixo::transpose_encode(input(name));
  for (auto _ : state) benchmark::DoNotOptimize(ixo::transpose_decode(coded));
  // The rate here is in coded bytes, whereas BM_transpose_encode counts source bytes.
  set_throughput(state, coded.size());
}

BENCHMARK_CAPTURE(BM_text_encode, book1, "calgary/book1");
BENCHMARK_CAPTURE(BM_text_decode, book1, "calgary/book1");
BENCHMARK_CAPTURE(BM_delta_encode, kennedy_xls, "canterbury/kennedy.xls");
BENCHMARK_CAPTURE(BM_delta_encode, obj2, "calgary/obj2");
BENCHMARK_CAPTURE(BM_delta_decode, kennedy_xls, "canterbury/kennedy.xls");
BENCHMARK_CAPTURE(BM_delta_decode, obj2, "calgary/obj2");
BENCHMARK_CAPTURE(BM_transpose_encode, pic, "calgary/pic");
BENCHMARK_CAPTURE(BM_transpose_decode, pic, "calgary/pic");

}  // namespace

// Stands outside the unnamed namespace because it defines main, which must be global.
BENCHMARK_MAIN();
