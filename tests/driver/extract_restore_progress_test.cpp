// The percentage restore_progress shows while an entry is decompressed, and its backspaces.
#include <gtest/gtest.h>

#include "driver/restore_progress.h"
#include "support/platform/console.h"

namespace ixo {
namespace {

TEST(RestoreProgress, AccumulatesAndBacksOverThreeColumns) {
  Console console(-1, false);
  RestoreProgress progress{&console, 5000, 0};
  restore_progress(progress, 4096, 0);
  restore_progress(progress, 904, 1);
  EXPECT_EQ(progress.progress_count, 5000);
  EXPECT_EQ(console.buffered(), " 82\b\b\b100\b\b\b");
}

TEST(RestoreProgress, RoundsHalvesAwayFromZeroAndNeverCuts) {
  struct Case {
    int32_t orig_size;
    int32_t count;
    const char* shown;
  };
  const Case cases[] = {
      {32768, 4096, " 13\b\b\b"},   // 12.5 rounds up
      {200, 1, "  1\b\b\b"},        // 0.5 rounds up
      {1000, 4, "  0\b\b\b"},
      {100, 250, "250\b\b\b"},
      {10, 4096, "40960\b\b\b"},   // a damaged stream may run past orig_size
  };
  for (const auto& c : cases) {
    Console console(-1, false);
    RestoreProgress progress{&console, c.orig_size, 0};
    restore_progress(progress, c.count, 0);
    EXPECT_EQ(console.buffered(), c.shown) << c.orig_size << " " << c.count;
  }
}

}  // namespace
}  // namespace ixo
