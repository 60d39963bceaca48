// Names the host will not make as they are: Windows' device names and names cut at their end.
#include "support/platform/host_name_rules.h"

#include <gtest/gtest.h>

namespace ixo {
namespace {

TEST(HostNameRules, DeviceNamesWithAnyExtensionAndTrailingDotsOrBlanksAreRefusedOnWindowsOnly) {
  struct Case {
    const char* name;
    bool refused_on_windows;
  };
  const Case cases[] = {
      {"CON", true},      {"con", true},       {"NUL.TXT", true},   {"Nul.tar.gz", true}, {"AUX.C", true},
      {"PRN", true},      {"COM1", true},      {"com9.dat", true},  {"LPT1", true},       {"LPT9.X", true},
      {"CON .TXT", true}, {"README.", true},   {"A ", true},        {"COM0", false},      {"COM10", false},
      {"LPT", false},     {"CONSOLE", false},  {"NULL.TXT", false}, {"XCON", false},      {"A.TXT", false},
      {".bashrc", false}, {"Meeting notes.txt", false},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(host_refuses_name(c.name), c.refused_on_windows) << c.name;
#else
    EXPECT_FALSE(host_refuses_name(c.name)) << c.name;
#endif
  }
}

}  // namespace
}  // namespace ixo
