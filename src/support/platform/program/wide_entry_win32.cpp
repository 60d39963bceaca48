// The program's entry on Windows: the command line arrives in UTF-16 (wmain), and is handed
// on in UTF-8, the program's host encoding, so that no name passes through the ANSI code
// page; names then become code page 437 by the program's own rule. Standard input and
// output are put in binary mode: the C run-time translates no line end.
#include <fcntl.h>
#include <io.h>

#include <string>
#include <vector>

#include "support/platform/win32_support.h"

// The program's main, compiled under this name for Windows.
int ixo_main_utf8(int argc, char** argv);

extern "C" int wmain(int argc, wchar_t** argv) {
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(ixo::utf8_from_wide(argv[i]));
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return ixo_main_utf8(argc, pointers.data());
}
