// ArchiveSource and ArchiveRangeSource: positioned reads of an archive file or image.
#include "archive/archive_source.h"

#include <algorithm>

namespace ixo {

// Serves positioned reads from either a host file or a copied image. open_file and hold_image each
// set the size, and read_at cuts every request to it before choosing the backing. read_block walks
// a range forward through read_at.
int ArchiveSource::open_file(const std::string& path) {
  const int error = file_.open_read_only(path);
  if (error == 0) size_ = file_.size();
  return error;
}

void ArchiveSource::hold_image(std::span<const uint8_t> bytes) {
  image_.assign(bytes.begin(), bytes.end());
  holds_image_ = true;
  size_ = image_.size();
}

std::size_t ArchiveSource::read_at(uint64_t offset, std::span<uint8_t> bytes, int& error) const {
  if (offset >= size_) return 0;
  // The minimum is taken in 64 bits before narrowing: 100 bytes asked at offset 950 of 1000 gives
  // 50.
  const auto available = static_cast<std::size_t>(std::min<uint64_t>(bytes.size(), size_ - offset));
  if (holds_image_) {
    std::copy_n(image_.begin() + static_cast<std::ptrdiff_t>(offset), available, bytes.begin());
    return available;
  }
  return file_.read_at(offset, bytes.first(available), error);
}

bool ArchiveSource::read_exact_at(int64_t offset, std::span<uint8_t> bytes) const {
  int error = 0;
  // A negative offset is refused first, since the cast would turn it into a huge one.
  return offset >= 0 && read_at(static_cast<uint64_t>(offset), bytes, error) == bytes.size();
}

int32_t ArchiveRangeSource::read_block(uint8_t* buffer, int32_t max) {
  const auto count = static_cast<int32_t>(std::min<int64_t>(max, end_ - at_));
  if (count <= 0) return 0;
  if (archive_.read_at(static_cast<uint64_t>(at_), {buffer, static_cast<std::size_t>(count)}, error_) !=
      static_cast<std::size_t>(count)) {
    failed_ = true;
    // Ends the range, so later calls return 0 without trying the archive again.
    at_ = end_;
    return 0;
  }
  at_ += count;
  return count;
}

}  // namespace ixo
