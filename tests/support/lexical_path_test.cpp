// Lexical path components: normal form over bytes, with names no code page could hold.
#include "support/lexical_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ixo {
namespace {

using Parts = std::vector<std::string>;

TEST(LexicalPath, ComponentsInNormalForm) {
  struct Case {
    const char* path;
    Parts parts;
  };
  const Case cases[] = {
      {"", {}},
      {"a/./b/../c", {"a", "c"}},
      {"/../x", {"/", "x"}},
      {"../x/", {"..", "x"}},
      {"a/../..", {".."}},
      {"//a//b/", {"/", "a", "b"}},
      {"./caf\xC3\xA9/na\xC3\xAFve", {"caf\xC3\xA9", "na\xC3\xAFve"}},
      {"caf\xE9/x", {"caf\xE9", "x"}},
      {"../../a/b/..", {"..", "..", "a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(lexical_components(c.path), c.parts) << c.path;
}

TEST(LexicalPath, LastComponentAndParent) {
  struct Case {
    const char* path;
    const char* last;
    const char* parent;
  };
  const Case cases[] = {
      {"dir/a.txt", "a.txt", "dir"}, {"a.txt", "a.txt", "."}, {"/a", "a", "/"},
      {"dir/", "", "dir"},           {"d\xC3\xA9/\xE6\x97\xA5.txt", "\xE6\x97\xA5.txt", "d\xC3\xA9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(last_component(c.path), c.last) << c.path;
    EXPECT_EQ(parent_of(c.path), c.parent) << c.path;
  }
  // A backslash separates on Windows only: a POSIX name may hold one.
#ifdef _WIN32
  EXPECT_EQ(last_component("dir\\a.txt"), "a.txt");
#else
  EXPECT_EQ(last_component("dir\\a.txt"), "dir\\a.txt");
#endif
}

}  // namespace
}  // namespace ixo
