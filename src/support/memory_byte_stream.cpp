// MemorySource and MemorySink.
#include "support/memory_byte_stream.h"

#include <algorithm>
#include <cstring>

namespace ixo {

int32_t MemorySource::read_block(uint8_t* buffer, int32_t max) {
  if (max <= 0) return 0;
  const auto count = static_cast<int32_t>(std::min<size_t>(data_.size(), static_cast<size_t>(max)));
  if (count > 0) std::memcpy(buffer, data_.data(), static_cast<size_t>(count));
  // Dropping the delivered bytes makes the next call continue after them, and return 0 once none
  // remain.
  data_ = data_.subspan(static_cast<size_t>(count));
  return count;
}

int32_t MemorySink::write_block(const uint8_t* data, int32_t count) {
  if (count <= 0) return 0;
  // Growth may move the storage, so pointers taken through bytes() may not outlast a write.
  bytes_.insert(bytes_.end(), data, data + count);
  return count;
}

}  // namespace ixo
