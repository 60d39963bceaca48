// Speed of the CRC-32: crc32_update against the plain one-look-up-per-byte loop over crc_table.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "support/crc32.h"

namespace {

std::vector<uint8_t> block_of_random_bytes() {
  std::mt19937 generator(1);
  std::vector<uint8_t> data(ixo::CRC_BUFFER_SIZE);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(generator());
  return data;
}

// One table look-up per byte: the form the checksum is defined by.
void BM_Crc32BytewiseReference(benchmark::State& state) {
  const std::vector<uint8_t> data = block_of_random_bytes();
  for (auto _ : state) {
    uint32_t value = 0xFFFFFFFFu;
    for (uint8_t byte : data) value = ixo::crc_table[(value ^ byte) & 0xFFu] ^ (value >> 8);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Crc32BytewiseReference);

void BM_Crc32Update(benchmark::State& state) {
  const std::vector<uint8_t> data = block_of_random_bytes();
  for (auto _ : state) {
    uint32_t value;
    ixo::crc32_init(value);
    ixo::crc32_update(value, data.data(), static_cast<uint16_t>(data.size()));
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Crc32Update);

}  // namespace

BENCHMARK_MAIN();
