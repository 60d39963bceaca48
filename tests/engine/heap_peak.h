// The peak of the bytes a test holds through operator new, counted while a HeapPeak lives.
#pragma once

#include <atomic>
#include <cstdint>

namespace ixo::test {

// Bytes held through operator new by blocks of the current count, and their peak. The
// test program's operator new and delete (parallel_compressor_test.cpp) keep them.
inline std::atomic<int64_t> heap_held{0};
inline std::atomic<int64_t> heap_peak{0};
// The count a block belongs to (stored in it); 0 while no HeapPeak lives.
inline std::atomic<int64_t> heap_count{0};

// Counts the blocks allocated from its construction to its destruction; one at a time.
class HeapPeak {
 public:
  HeapPeak() {
    heap_held.store(0);
    heap_peak.store(0);
    heap_count.fetch_add(1);
    counting_ = heap_count.load();
  }
  ~HeapPeak() { heap_count.store(counting_ + 1); }
  HeapPeak(const HeapPeak&) = delete;
  HeapPeak& operator=(const HeapPeak&) = delete;
  // The most bytes held at once so far.
  int64_t bytes() const { return heap_peak.load(); }

 private:
  int64_t counting_ = 0;  // the count of this object's blocks
};

}  // namespace ixo::test
