// Example user of the installed IXO library: lists an archive, tests every entry, rebuilds it and can extract it.
//
// Usage: ixo_example ARCHIVE [DIRECTORY]
// Prints one line per entry (name, size, method, CRC verdict), streaming each entry's
// restored bytes into the rebuilt archive, then says whether the archive built from them
// with the same names, times and attributes equals the original byte for byte (it does
// for archives that `ixo a` wrote). With DIRECTORY, every entry is also extracted below
// it as `ixo x` would, unsafe entries skipped and named.
// Exit status: 0 all good, 1 a CRC failed or the rebuilt archive differs, 2 an error.
#include <ixo/archive.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

namespace {

const char* method_name(ixo::EntryMethod method) {
  switch (method) {
    case ixo::EntryMethod::raw: return "raw";
    case ixo::EntryMethod::data: return "data";
    case ixo::EntryMethod::text: return "text";
  }
  return "?";  // a damaged entry
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE [DIRECTORY]\n", argv[0]);
    return 2;
  }
  try {
    const ixo::ArchiveReader archive = ixo::ArchiveReader::open(argv[1]);
    ixo::ArchiveBuilder rebuilt;
    bool all_ok = true;
    std::vector<std::uint8_t> file;  // one entry's bytes, reused
    for (std::size_t i = 0; i < archive.entries().size(); ++i) {
      const ixo::ArchiveEntry& entry = archive.entries()[i];
      file.clear();
      // The bytes arrive in blocks; a program that only checks them would keep none.
      const ixo::RestoreVerdict verdict = archive.restore_to(
          i, [&file](std::span<const std::uint8_t> block) { file.insert(file.end(), block.begin(), block.end()); });
      all_ok = all_ok && verdict.crc_ok;
      std::printf("%-24s %10llu %-4s %s\n", entry.full_name().c_str(), static_cast<unsigned long long>(verdict.size),
                  method_name(entry.method), verdict.crc_ok ? "OK" : "CRC failed");
      // The builder takes host names: host_name() gives each entry's back.
      rebuilt.add_bytes(entry.host_name(), file, entry.dos_time, entry.attributes);
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> original{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const bool identical = original == rebuilt.bytes();
    std::printf("%zu entries, %s, rebuilt archive %s (library %s)\n", archive.entries().size(),
                all_ok ? "all CRCs OK" : "CRC failures", identical ? "identical" : "differs", ixo::library_version());
    if (argc == 3) {
      for (const ixo::ExtractedEntry& extracted : archive.extract_to(argv[2])) {
        if (extracted.skipped_unsafe) std::printf("skipped unsafe entry %s\n", extracted.name.c_str());
      }
    }
    return all_ok && identical ? 0 : 1;
  } catch (const ixo::ArchiveError& error) {
    std::fprintf(stderr, "ixo_example: %s\n", error.what());
    return 2;
  }
}
