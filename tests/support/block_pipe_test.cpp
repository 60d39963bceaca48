// Tests of BlockPipe: bytes cross between two threads in order, reads are full up to the end, either end may close first.
#include "support/block_pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace ixo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes counting_bytes(std::size_t size) {
  Bytes bytes(size);
  uint32_t value = 7;
  for (uint8_t& b : bytes) {
    value = value * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(value >> 24);
  }
  return bytes;
}

// Writes `data` into the pipe in writes of `write_size`, then closes the sink.
void produce(BlockPipe& pipe, const Bytes& data, int32_t write_size) {
  for (std::size_t at = 0; at < data.size(); at += static_cast<std::size_t>(write_size)) {
    const auto n = static_cast<int32_t>(std::min<std::size_t>(static_cast<std::size_t>(write_size), data.size() - at));
    EXPECT_EQ(pipe.sink().write_block(data.data() + at, n), n);
  }
  pipe.close_sink();
}

TEST(BlockPipe, DeliversEveryByteInOrderInFullReadsUpToTheEnd) {
  struct Case {
    int32_t block_size;
    int blocks;
    int32_t write_size;
    int32_t read_size;
    std::size_t total;
  };
  const Case cases[] = {
      {1024, 2, 4096, 5000, 100000},  // writes span blocks, reads span writes
      {4096, 3, 4096, 4096, 4096 * 7},  // everything on block boundaries
      {1000, 1, 333, 77, 25013},        // one block: every write waits for the reader
      {65536, 4, 4096, 21600, 513216},  // the transposition's blocks over the decompressor's
      {512, 2, 100, 1, 3000},           // byte by byte
      {4096, 2, 4096, 5000, 0},         // nothing at all
  };
  for (const Case& c : cases) {
    const Bytes data = counting_bytes(c.total);
    BlockPipe pipe(c.block_size, c.blocks);
    std::thread producer([&] { produce(pipe, data, c.write_size); });
    Bytes received;
    std::vector<int32_t> read_lengths;
    Bytes buffer(static_cast<std::size_t>(c.read_size));
    for (;;) {
      const int32_t n = pipe.source().read_block(buffer.data(), c.read_size);
      if (n == 0) break;
      read_lengths.push_back(n);
      received.insert(received.end(), buffer.begin(), buffer.begin() + n);
    }
    EXPECT_EQ(pipe.source().read_block(buffer.data(), c.read_size), 0) << "the end stays the end";
    producer.join();
    EXPECT_TRUE(received == data) << c.total;
    // Every read but the last is full, as a file's reads are.
    for (std::size_t i = 0; i + 1 < read_lengths.size(); ++i) ASSERT_EQ(read_lengths[i], c.read_size) << i;
    EXPECT_EQ(read_lengths.size(), (c.total + static_cast<std::size_t>(c.read_size) - 1) / static_cast<std::size_t>(c.read_size));
  }
}

TEST(BlockPipe, ProducerGoesOnWhenTheConsumerStopsEarly) {
  for (const std::size_t read_before_close : {std::size_t{0}, std::size_t{5000}, std::size_t{300000}}) {
    const Bytes data = counting_bytes(2000000);
    BlockPipe pipe(4096, 2);
    std::thread consumer([&] {
      Bytes buffer(read_before_close + 1);
      if (read_before_close > 0) {
        const int32_t n = pipe.source().read_block(buffer.data(), static_cast<int32_t>(read_before_close));
        EXPECT_EQ(n, static_cast<int32_t>(read_before_close));
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + n, data.begin()));
      }
      pipe.close_source();
    });
    // Far more than the pipe holds: every write after the close is taken and dropped.
    produce(pipe, data, 4096);
    consumer.join();
  }
}

TEST(BlockPipe, ConsumerSeesTheEndWhenTheProducerClosesWithBytesPending) {
  BlockPipe pipe(1 << 20, 4);
  const Bytes data = counting_bytes(10);
  pipe.sink().write_block(data.data(), 10);
  pipe.close_sink();
  uint8_t buffer[64];
  EXPECT_EQ(pipe.source().read_block(buffer, 64), 10);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer));
  EXPECT_EQ(pipe.source().read_block(buffer, 64), 0);
}

}  // namespace
}  // namespace ixo
