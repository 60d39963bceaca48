// Example user of the installed IXO library: lists an archive, tests every entry and rebuilds it in memory.
//
// Usage: ixo_example ARCHIVE
// Prints one line per entry (name, size, method, CRC verdict), then builds a new archive
// from the restored bytes with the same names, times and attributes and says whether it
// equals the original byte for byte (it does for archives that `ixo a` wrote).
// Exit status: 0 all good, 1 a CRC failed or the rebuilt archive differs, 2 an error.
#include <ixo/archive.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ARCHIVE\n", argv[0]);
    return 2;
  }
  try {
    const ixo::ArchiveReader archive = ixo::ArchiveReader::open(argv[1]);
    static const char* const kMethods[] = {"raw", "data", "text"};
    ixo::ArchiveBuilder rebuilt;
    bool all_ok = true;
    for (std::size_t i = 0; i < archive.entries().size(); ++i) {
      const ixo::ArchiveEntry& entry = archive.entries()[i];
      const ixo::RestoredEntry file = archive.restore(i);
      all_ok = all_ok && file.crc_ok;
      std::printf("%-24s %10zu %-4s %s\n", entry.full_name().c_str(), file.data.size(),
                  entry.method < 3 ? kMethods[entry.method] : "?", file.crc_ok ? "OK" : "CRC failed");
      rebuilt.add_bytes(entry.full_name(), file.data, entry.dos_time, entry.attributes);
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> original{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const bool identical = original == rebuilt.bytes();
    std::printf("%zu entries, %s, rebuilt archive %s (library %s)\n", archive.entries().size(),
                all_ok ? "all CRCs OK" : "CRC failures", identical ? "identical" : "differs", ixo::library_version());
    return all_ok && identical ? 0 : 1;
  } catch (const ixo::ArchiveError& error) {
    std::fprintf(stderr, "ixo_example: %s\n", error.what());
    return 2;
  }
}
