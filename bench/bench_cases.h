// The benchmark's cases: parameter records that lsg-bench times. Each case sets its
// fields on a fresh engine. (The engine tests check the same records in their own
// tables, and compare them between the 32-bit and the 64-bit build.)
#ifndef BENCH_CASES_H
#define BENCH_CASES_H

#include "logswgen.h"

#include <functional>
#include <vector>

struct BenchCase
{
   const char *name;
   std::function<void(LogSweepGenerator &)> set;
   int runs;   // timed repetitions of Generate and of its floor
};

inline std::vector<BenchCase> BenchCases()
{
   return {
      {"defaults (log)", [](LogSweepGenerator &) {}, 9},
      {"pink at the defaults", [](LogSweepGenerator &g) { g.mSweepType = kPinkSweep; }, 9},
      {"linear at the defaults", [](LogSweepGenerator &g) { g.mSweepType = kLinearSweep; }, 9},
      {"8 channels, pulses, 3 cycles, 96 kHz",
       [](LogSweepGenerator &g) {
          g.mSampleRate = 96000; g.mRepetitions = 3; g.SetSweepChnlsNumber(8); g.SetControlPulses(true);
       }, 5},
   };
}

#endif
