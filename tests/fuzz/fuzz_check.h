// Checks inside fuzz targets: a failed property aborts, so libFuzzer and the replay driver both see a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

// Unlike assert, active in every build type.
#define FUZZ_CHECK(condition)                                                              \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (false)
