// The progress percentage shown while a file is compressed or restored, and its backspaces.
#include <gtest/gtest.h>

#include "cli/progress_display.h"
#include "support/platform/console.h"

namespace ixo {
namespace {

// Feeds byte counts to a progress display and compares the exact text, backspaces included, that
// its console has buffered. Each display adds up its counts against the size given at
// construction, so every case needs a fresh console and display.
TEST(ProgressDisplay, AccumulatesAndBacksOverThreeColumns) {
  Console console(-1, false);
  ProgressDisplay progress(console, 5000);
  progress.report(4096, 0);
  // The count is added to the earlier one: 4096 of 5000 is 81.92, shown as 82, and 904 more makes
  // 100.
  progress.report(904, 1);
  EXPECT_EQ(progress.progress_count(), 5000);
  EXPECT_EQ(console.buffered(), " 82\b\b\b100\b\b\b");
}

TEST(ProgressDisplay, RoundsHalvesAwayFromZeroAndNeverCuts) {
  struct Case {
    int32_t orig_size;
    int32_t count;
    const char* shown;
  };
  // Width three is a minimum: 4096 of 10 prints five digits, yet still only three backspaces
  // follow.
  const Case cases[] = {
      {32768, 4096, " 13\b\b\b"},   // 12.5 rounds up
      {200, 1, "  1\b\b\b"},        // 0.5 rounds up
      {1000, 4, "  0\b\b\b"},
      {100, 250, "250\b\b\b"},
      {10, 4096, "40960\b\b\b"},   // a damaged stream may run past orig_size
  };
  for (const auto& c : cases) {
    Console console(-1, false);
    ProgressDisplay progress(console, c.orig_size);
    progress.report(c.count, 0);
    EXPECT_EQ(console.buffered(), c.shown) << c.orig_size << " " << c.count;
  }
}

TEST(ProgressDisplay, HeldReportsShowTheBytesOfLiveOnesOnceWritten) {
  Console live_console(-1, false);
  Console held_console(-1, false);
  ProgressDisplay live(live_console, 30000);
  ProgressDisplay held(held_console, 30000);
  for (const int32_t count : {4096, 4096, 4096, 1000, 4096, 4096, 7}) {
    live.report(count, 0);
    held.hold(count);
  }
  EXPECT_EQ(held_console.buffered(), "");
  EXPECT_EQ(held.progress_count(), 0);
  // Held counts join the total only here: 21487 bytes, so the next report must reach 25583 on both
  // displays.
  held.write_held();
  live.report(4096, 0);
  held.report(4096, 0);
  EXPECT_EQ(held.progress_count(), live.progress_count());
  EXPECT_EQ(held_console.buffered(), live_console.buffered());
}

}  // namespace
}  // namespace ixo
