#pragma once
// A property check inside a fuzz target: names the failing line and stops the run.
#include <cstdio>

#define CHECK(cond)                                                \
  do {                                                             \
    if (!(cond)) {                                                 \
      std::fprintf(stderr, "check failed: line %d\n", __LINE__); \
      __builtin_trap();                                            \
    }                                                              \
  } while (0)
