// The work one fuzz input may cause, and the engine's rounding of lengths that it is
// reckoned with. Used by the fuzz targets in tests/fuzz/ before they let an input reach
// Generate, so that no input takes more than about a second under the sanitizers on a
// slow, loaded machine (libFuzzer's -timeout then reports only real hangs).
#ifndef LSG_FUZZ_BUDGET_H
#define LSG_FUZZ_BUDGET_H

#include <cstdint>

// Memory: every allocation an input leads to stays inside a CI machine's memory and
// libFuzzer's malloc limit (scripts/fuzz passes -malloc_limit_mb above it), bytes.
const double kMemoryBudgetBytes = 64.0 * 1024 * 1024;
// Work, in samples written or read. Under the sanitizers a sample costs up to about
// 0.15 us to make and 0.05 us to check, so this is a few tenths of a second on one
// idle core.
const double kWorkBudgetSamples = 2.0 * 1024 * 1024;

// A length no machine holds (256 GiB of floats), samples: a record that asks for more
// must be refused without the attempt, so the targets let it through at no cost.
const double kBeyondMemorySamples = 68719476736.0;   // 2^36

// x + 0.5 truncated toward zero, the engine's rounding of the sweep and cycle lengths
// (samples); false when the result is no signed 64-bit count.
inline bool HalfUp(double x, int64_t &out)
{
   const double v = x + 0.5;
   if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0))
      return false;
   out = (int64_t)v;
   return true;
}

#endif
