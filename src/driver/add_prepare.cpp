// Add's work for one file in memory: read, checksum, filter and compress.
#include "driver/add_prepare.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "driver/archive_format.h"
#include "engine/memory_compression.h"
#include "filters/delta_filter.h"
#include "filters/text_filter.h"
#include "filters/transposition.h"
#include "support/crc32.h"

namespace ixo {
namespace {

// The entry record keeps side_length in a uint16_t, so a delta split needing more side bytes than
// this goes down the direct path.
constexpr int64_t kMaxSideLength = 65535;

// The whole file, or nothing when it cannot be read or has changed size.
bool read_whole_file(const std::string& host_path, int32_t size, std::vector<uint8_t>& bytes) {
  const int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // A return of 0 here means the file ended before `size` bytes, so a file that shrank is
    // refused just like a read error.
    if (got <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  uint8_t extra;
  if (ok && ::read(fd, &extra, 1) != 0) ok = false;  // the file grew
  ::close(fd);
  return ok;
}

}  // namespace

// Counts one side byte per full block plus one for a leftover tail; with candidates, a tail of
// DELTA_SHORT_BLOCK bytes or fewer adds none. Two blocks and one byte give 3 without candidates.
int64_t delta_side_length(int64_t size, bool with_candidates) {
  const int64_t last = size % DELTA_BLOCK;
  return size / DELTA_BLOCK + (last > (with_candidates ? DELTA_SHORT_BLOCK : 0) ? 1 : 0);
}

// The order matters: the transposition size wins even over text, and the side length is checked
// only once both are ruled out. The streaming path calls this with `text` false because it has
// handled text by then.
AddPath choose_add_path(int64_t size, bool text, bool no_multimedia, std::string_view dos_source_name) {
  if (size == TRANSPOSE_SIZE) return AddPath::transposed;
  if (text) return AddPath::text;
  if (no_multimedia || delta_side_length(size, delta_candidates_for(dos_source_name)) > kMaxSideLength)
    return AddPath::direct;
  return AddPath::delta;
}

uint8_t method_of(AddPath path) { return path == AddPath::text ? kMethodText : kMethodData; }

// `bytes` must not be empty, since back() is undefined on an empty span; prepare_file returns
// early for sizes of 0 or less.
PreparedFile prepare_bytes(std::span<const uint8_t> bytes, const std::string& dos_source_name, bool no_multimedia) {
  PreparedFile prepared;
  prepared.crc32 = crc32_of(bytes);
  prepared.last_byte = bytes.back();
  const int64_t size = static_cast<int64_t>(bytes.size());
  const bool text = size != TRANSPOSE_SIZE && is_text(bytes);
  prepared.path = choose_add_path(size, text, no_multimedia, dos_source_name);
  switch (prepared.path) {
    case AddPath::transposed: prepared.filtered = transpose_encode(bytes); break;
    case AddPath::text: prepared.filtered = text_encode(bytes); break;
    case AddPath::delta: {
      DeltaEncoded encoded = delta_encode(bytes, delta_candidates_for(dos_source_name));
      prepared.filtered = std::move(encoded.filtered);
      prepared.side = std::move(encoded.side);
      break;
    }
    case AddPath::direct: break;
  }
  const std::span<const uint8_t> input = prepared.path == AddPath::direct ? bytes : std::span<const uint8_t>(prepared.filtered);
  // Add replays its progress from this count in 4096-byte steps: 10000 gives two full blocks and
  // then 1808.
  prepared.compressed_input = static_cast<int32_t>(input.size());
  prepared.stream = compress_bytes(input);
  prepared.ready = true;
  return prepared;
}

PreparedFile prepare_file(const std::string& host_path, int32_t size, const std::string& dos_source_name,
                          bool no_multimedia) {
  if (size <= 0) return PreparedFile{};
  try {
    std::vector<uint8_t> bytes;
    if (!read_whole_file(host_path, size, bytes)) return PreparedFile{};
    PreparedFile prepared = prepare_bytes(bytes, dos_source_name, no_multimedia);
    // Must match the raw fallback test in add_file, which writes `source` only when the stream is
    // strictly longer; at equal length the stream is stored and the bytes are dropped.
    if (prepared.stream.size() > bytes.size()) prepared.source = std::move(bytes);
    return prepared;
  } catch (const std::bad_alloc&) {
    return PreparedFile{};  // the streaming path meets the shortage in its turn
  }
}

}  // namespace ixo
