// Opening an archive for List, Extract and Test: checked open, header judged.
#pragma once

#include <string>

namespace ixo {

class Dos;
class DosFile;

// Opens the archive for reading and writing (checked: missing 2, read-only 5) and reads
// its header; a wrong magic ends with error 1, a wrong version with error 2.
void open_archive_for_reading(Dos& dos, DosFile& archive, const std::string& name);

}  // namespace ixo
