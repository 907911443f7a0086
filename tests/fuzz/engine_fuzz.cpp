// Fuzz target of the sweep engine: each input becomes a whole parameter record and
// layout, then Generate() and FillBlock() over every channel, with the engine's promises
// checked. Run by libFuzzer (scripts/fuzz) and replayed over the corpus by CTest.
#include "logswgen.h"

#include "fuzz_budget.h"
#include "fuzz_bytes.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// The budgets of fuzz_budget.h, reckoned for this target: the memory counts the
// engine's buffers (sweep channels, inverse filter, pulses, the pointer table) and the
// target's own copies; the work counts every sample Generate writes and the check
// reads back (and with a second Generate all of that twice, plus a copy and a
// comparison). A record over either budget is not generated; its refusal rules, which
// need no buffers, are still checked.
// Each FillBlock of the check allocates a heap block of its exact size (for
// AddressSanitizer's bounds): about as costly as this many samples.
const double kBlockCostSamples = 16.0;
// A sweep sample inside a fade also evaluates its window (cos, exp or log).
const double kFadeCostSamples = 3.0;
// The engine's cost must follow the size of what it stores (the inverse filter and the
// buffers, bounded above), never the repetitions or the sweep length alone; an input
// that makes it slow within these budgets is a fault that libFuzzer's -timeout reports.

// Index 0 of each table is cheap (short inputs are the fuzzer's first ones); the
// defaults (48000 Hz, 10 s, 8 s) are in the tables too.
const double kRates[] = {1000, 48000, 44100, 8000, 100, 1, 0.5, 96000, 192000, 22050, 3, 10};
const double kFrequencies[] = {22, 22000, 20, 20000, 1, 100, 1000, 0, -22, 24000, 48000,
                               1e-3, 5, 250, 0.5, 1e6};
const double kDurations[] = {0.05, 10, 1, 0.1, 0.01, 0.001, 0.5, 2, 1e-5, -1, 0, 0.25, 0.0104};
const double kSilences[] = {0.03, 8, 0, 1, 0.1, -0.1, -1, -10, 0.00873, 0.00871, 0.02, 0.5, -0.005};
const double kFades[] = {0.01, 0.1, 0, 0.5, 1, 10, -0.1, 100, 0.10001, 1e-4};
const double kAmplitudes[] = {1, 0.5, 0, -1, 150, 1e30, 1e38, 3.4e38, 2, 1e-40};
const double kLevelSteps[] = {0, -6, 6, 20, 100, 800, -800, 1e4, 3, -0.5};
const int32_t kRepetitions[] = {1, 2, 3, 0, -1, 10, INT32_MAX, INT32_MIN, 5, 100};
const int32_t kWindowCodes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, -1, 9, INT32_MIN, INT32_MAX};
const int32_t kSweepCodes[] = {0, 1, 2, 3, 5, -1, 1, 1, 2, 0};

// Every field of the record as bytes: "unchanged" means bitwise equal (a NaN stays the
// same NaN, -0.0 stays -0.0).
struct Snapshot
{
   unsigned char bytes[256];
   size_t size = 0;

   template <class T>
   void Add(const T &field)
   {
      std::memcpy(bytes + size, &field, sizeof field);
      size += sizeof field;
   }
};

Snapshot Parameters(const LogSweepGenerator &g)
{
   Snapshot s;
   s.Add(g.mSampleRate); s.Add(g.mEndFrequency); s.Add(g.mStartFrequency);
   s.Add(g.mSweepDuration); s.Add(g.mAmplitude); s.Add(g.mSilenceDuration);
   s.Add(g.mRepetitions); s.Add(g.mFadeInDuration); s.Add(g.mFadeOutDuration);
   s.Add(g.mFadeInWindow); s.Add(g.mFadeOutWindow); s.Add(g.mDeltaL);
   s.Add(g.mChannelsNumber); s.Add(g.mSweepChnlsNumber); s.Add(g.mInverseFilterIndex);
   s.Add(g.mPulsesIndex); s.Add(g.mSweepType); s.Add(g.mControlPulses);
   return s;
}

Snapshot Everything(const LogSweepGenerator &g)
{
   Snapshot s = Parameters(g);
   s.Add(g.mDataBuffers); s.Add(g.mBuffersLength); s.Add(g.mInverseFilterLength);
   return s;
}

bool Same(const Snapshot &a, const Snapshot &b)
{
   return a.size == b.size && std::memcmp(a.bytes, b.bytes, a.size) == 0;
}

bool Finite(double x) { return std::isfinite(x); }

// What the record must lead to, from the length formulas and the refusal rules alone.
// Start and end frequencies a step or so apart: the frequency ratio ω2 / ω1 of the
// logarithmic sweep rounds to exactly 1, so it sweeps no octave (N = 0) and its phase
// K × (2^(n/P) − 1) is not a number. Such records are refused like equal frequencies.
bool LogRatioIsOne(int sweepType, double fs, double f1, double f2)
{
   const double twoPi = 6.283185307179586;
   return sweepType == kLogSweep && (twoPi * f2 / fs) / (twoPi * f1 / fs) == 1.0;
}

struct Expectation
{
   bool mustRefuse = false;   // Generate must return false
   bool mustAccept = false;   // a record for which every formula gives a finite signal
   bool skip = false;         // possibly valid, but over the budget: Generate not called
   const char *why = "";
   int64_t Ns = 0, Nc = 0, bufferLength = 0;
   int64_t pulseLength = 0;
};

// block: samples per FillBlock of the check; generateTwice: a second Generate follows.
Expectation Expect(const LogSweepGenerator &g, int64_t block, bool generateTwice)
{
   Expectation e;
   const double fs = g.mSampleRate, f1 = g.mStartFrequency, f2 = g.mEndFrequency;
   const double D = g.mSweepDuration, S = g.mSilenceDuration;
   const int64_t R = g.mRepetitions, M = g.mSweepChnlsNumber;
   auto refuse = [&e](const char *why) {
      e.mustRefuse = true;
      e.why = why;
      return e;
   };

   if (D == 0.0)
      return refuse("sweep duration 0");
   if (!Finite(fs) || !Finite(f1) || !Finite(f2) || !Finite(D) || !Finite(S)
       || !Finite(g.mAmplitude) || !Finite(g.mDeltaL) || !Finite(g.mFadeInDuration)
       || !Finite(g.mFadeOutDuration))
      return refuse("a parameter is not a finite number");
   if (!(fs > 0.0))
      return refuse("sample rate 0 or below");
   if (D < 0.0)
      return refuse("negative sweep duration");
   if (R < 0)
      return refuse("negative repetitions");
   if (g.mSweepType == kLogSweep && (!(f1 > 0.0) || !(f2 > 0.0) || f1 == f2))
      return refuse("log sweep frequencies");
   if (g.mSweepType == kPinkSweep && (!(f1 > 0.0) || !(f2 > 0.0)))
      return refuse("pink sweep frequencies");
   if (!HalfUp(D * fs, e.Ns) || !HalfUp((D + S) * fs, e.Nc))
      return refuse("a length beyond 64 bits");
   if (e.Ns < 0 || e.Nc < 0)
      return refuse("negative length");
   int64_t cycles = 0;
   if (__builtin_mul_overflow(M, R, &cycles)
       || __builtin_mul_overflow(e.Nc, cycles, &e.bufferLength))
      return refuse("buffer length beyond 64 bits");

   // Samples of all buffers: M sweep channels and the pulses channel of bufferLength
   // samples, the inverse filter of Ns (doubles: no product can overflow).
   const double channels = (double)(M + (g.mControlPulses ? 2 : 1));
   const double wide = (double)(M + (g.mControlPulses ? 1 : 0)) * (double)e.bufferLength;
   const double samples = wide + (double)e.Ns;
   // Clearly more than the address space of this build: must be refused, and without
   // trying (libFuzzer's malloc limit reports any attempt).
   const double addressSpace = (double)SIZE_MAX + 1.0;
   if (4.0 * samples >= addressSpace)
      return refuse("buffers beyond the address space");

   // Bytes of one set of buffers as the engine allocates them: one spare sample per
   // channel and the table of channel pointers. A second Generate holds its new set
   // before it frees the old one, while the target keeps a copy of the first.
   const double setBytes = 4.0 * (samples + channels) + (double)sizeof(float *) * channels;
   const double sets = generateTwice ? 3.0 : 1.0;
   const double pulseCounters =
      g.mControlPulses && e.Nc > 0 ? 8.0 * ((double)e.bufferLength / (double)e.Nc + 1.0) : 0.0;
   const double bytes = sets * setBytes + pulseCounters + 8.0 * (double)block;
   // FillBlock calls of the check: one per started block of each channel.
   const double blocks = (channels - 1.0) * std::ceil((double)e.bufferLength / (double)block)
                         + std::ceil((double)e.Ns / (double)block);
   // Sweep samples inside a fade, the fade lengths truncated as the engine does.
   const double fadeIn = std::trunc(g.mFadeInDuration * fs);
   const double fadeOut = std::trunc(g.mFadeOutDuration * fs);
   const double sweep = (double)e.Ns;
   const double faded = std::fmin(sweep, std::fmin(std::fmax(fadeIn, 0.0), sweep)
                                            + std::fmin(std::fmax(fadeOut, 0.0), sweep));
   // Generate and the check.
   const double pass = 2.0 * samples + kFadeCostSamples * faded + kBlockCostSamples * blocks;
   const double work = generateTwice ? 2.0 * pass + 2.0 * samples : pass;
   if (bytes > kMemoryBudgetBytes || work > kWorkBudgetSamples)
   {
      e.skip = true;
      return e;
   }

   // 7 ms rounded up; at an absurd rate more than the whole output, so only compared
   // where it is at most one cycle (and then fits in 64 bits).
   const double pulseSamples = std::ceil(0.007 * fs);
   e.pulseLength = pulseSamples <= (double)e.Nc ? (int64_t)pulseSamples : e.Nc + 1;

   // The range in which every formula is finite: no reason to refuse is left.
   const double maxLevelDb = std::fabs(g.mDeltaL) * (double)(R > 1 ? R - 1 : 0);
   e.mustAccept = fs >= 1.0 && fs <= 1e6 && std::fabs(f1) >= 1e-3 && std::fabs(f1) <= 1e6
                  && std::fabs(f2) >= 1e-3 && std::fabs(f2) <= 1e6 && S >= 0.0
                  && std::fabs(g.mAmplitude) <= 1e6 && maxLevelDb <= 400.0
                  && (g.mSweepType != kLinearSweep || (f1 > 0.0 && f2 > 0.0))
                  && !LogRatioIsOne(g.mSweepType, fs, f1, f2);
   return e;
}

void Describe(const LogSweepGenerator &g)
{
   std::fprintf(stderr,
                "record: fs=%.17g f1=%.17g f2=%.17g D=%.17g A=%.17g S=%.17g R=%" PRId32
                " fi=%.17g fo=%.17g wi=%" PRId32 " wo=%" PRId32 " dL=%.17g M=%" PRId32
                " pulses=%d type=%" PRId32 "\n",
                g.mSampleRate, g.mStartFrequency, g.mEndFrequency, g.mSweepDuration,
                g.mAmplitude, g.mSilenceDuration, g.mRepetitions, g.mFadeInDuration,
                g.mFadeOutDuration, g.mFadeInWindow, g.mFadeOutWindow, g.mDeltaL,
                g.mSweepChnlsNumber, g.mControlPulses ? 1 : 0, g.mSweepType);
}

// Copies channel c out block by block, into a heap block of exactly the block's size
// (so that AddressSanitizer sees any overrun on either side), and checks each sample.
template <class Check>
void ReadChannel(LogSweepGenerator &g, int c, int64_t length, int64_t block, Check check)
{
   for (int64_t pos = 0; pos < length; pos += block)
   {
      const int64_t count = length - pos < block ? length - pos : block;
      std::vector<float> exact((size_t)count);
      g.FillBlock(exact.data(), count, pos, c);
      for (int64_t i = 0; i < count; ++i)
         check(pos + i, exact[(size_t)i]);
   }
   // A count of 0 copies nothing, even at the very end of the buffer.
   float guard = 12345.0f;
   g.FillBlock(&guard, 0, length, c);
   FUZZ_CHECK(guard == 12345.0f, "FillBlock with count 0 wrote");
}

void CheckGenerated(LogSweepGenerator &g, const Expectation &e, int64_t block)
{
   FUZZ_CHECK(g.mDataBuffers != nullptr, "true without buffers");
   FUZZ_CHECK(g.mInverseFilterLength == e.Ns, "inverse filter %" PRId64 ", expected %" PRId64,
              g.mInverseFilterLength, e.Ns);
   FUZZ_CHECK(g.mBuffersLength == e.bufferLength, "buffers %" PRId64 ", expected %" PRId64,
              g.mBuffersLength, e.bufferLength);

   const int64_t R = g.mRepetitions, M = g.mSweepChnlsNumber, Nc = e.Nc;
   // Samples of one sweep channel's cycles, R × Nc. The buffers hold M of them
   // (Nc × (M × R) samples), so with a sweep channel the product fits; without one it
   // need not, and no sample is in any section.
   int64_t sectionLength = 0;
   if (__builtin_mul_overflow(R, Nc, &sectionLength))
   {
      FUZZ_CHECK(M == 0, "accepted %" PRId64 " sweep channels of %" PRId64 " cycles of %" PRId64
                 " samples: no 64-bit length", M, R, Nc);
      sectionLength = 0;
   }
   for (int c = 0; c < g.mChannelsNumber; ++c)
   {
      FUZZ_CHECK(g.mDataBuffers[c] != nullptr, "channel %d has no buffer", c);
      const bool inverse = c == g.mInverseFilterIndex;
      const bool pulses = g.mControlPulses && c == g.mPulsesIndex;
      const int64_t length = inverse ? e.Ns : e.bufferLength;
      std::vector<int64_t> pulsesPerCycle(pulses && Nc > 0 ? (size_t)(e.bufferLength / Nc + 1) : 0);
      ReadChannel(g, c, length, block, [&](int64_t i, float s) {
         FUZZ_CHECK(std::isfinite(s), "channel %d sample %" PRId64 " is %g", c, i, (double)s);
         if (R == 0)
            FUZZ_CHECK(s == 0.0f, "no repetitions, yet channel %d sample %" PRId64 " is %g", c, i,
                       (double)s);
         if (pulses)
         {
            FUZZ_CHECK(s == 0.0f || s == 1.0f, "pulse sample %" PRId64 " is %g", i, (double)s);
            FUZZ_CHECK(s == 0.0f || i < sectionLength,
                       "pulse at %" PRId64 " outside the first channel's cycles", i);
            if (s == 1.0f)
               ++pulsesPerCycle[(size_t)(i / Nc)];
         }
         else if (!inverse && e.Nc >= e.Ns)
         {
            // Without overlapping cycles a sweep channel sounds only in its own section.
            FUZZ_CHECK(s == 0.0f || (i >= c * sectionLength && i < (c + 1) * sectionLength),
                       "channel %d sounds at %" PRId64 ", outside its section", c, i);
         }
         else if (inverse && i == e.Ns - 1)
         {
            // The inverse filter ends with the sweep's first sample, of phase 0.
            FUZZ_CHECK(s == 0.0f, "last inverse-filter sample is %g", (double)s);
         }
      });
      // (A rate so low that 7 ms is no sample at all gives pulses of length 0.)
      if (pulses && e.pulseLength <= Nc && Nc > 0 && M > 0)
      {
         // Each whole cycle of the first channel holds one pulse of the full length.
         for (int64_t j = 0; j < R && (j + 1) * Nc <= e.bufferLength; ++j)
            FUZZ_CHECK(pulsesPerCycle[(size_t)j] == e.pulseLength,
                       "cycle %" PRId64 " has %" PRId64 " pulse samples, expected %" PRId64, j,
                       pulsesPerCycle[(size_t)j], e.pulseLength);
      }
   }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   ByteReader in(data, size);
   LogSweepGenerator g;
   g.mSampleRate = in.Double(kRates);
   g.mStartFrequency = in.Double(kFrequencies);
   g.mEndFrequency = in.Double(kFrequencies);
   g.mSweepDuration = in.Double(kDurations);
   g.mAmplitude = in.Double(kAmplitudes);
   g.mSilenceDuration = in.Double(kSilences);
   g.mRepetitions = in.Int(kRepetitions);
   g.mFadeInDuration = in.Double(kFades);
   g.mFadeOutDuration = in.Double(kFades);
   g.mFadeInWindow = in.Int(kWindowCodes);
   g.mFadeOutWindow = in.Int(kWindowCodes);
   g.mDeltaL = in.Double(kLevelSteps);
   g.mSweepType = in.Int(kSweepCodes);

   // The layout goes through the setters only, in an order taken from the input.
   const uint8_t layout = in.Byte();
   const int channels = (layout & 0x0f) % 10;
   const bool pulsesFirst = (layout & 0x10) != 0, pulsesLast = (layout & 0x20) != 0;
   if (layout & 0x40)
      g.SetControlPulses(pulsesFirst);
   g.SetSweepChnlsNumber(channels);
   g.SetControlPulses(pulsesLast);
   const bool generateTwice = (layout & 0x80) != 0;
   const int64_t block = 1 + (int64_t)(in.U32() % 70000);   // samples per FillBlock

   const Expectation e = Expect(g, block, generateTwice);
   // LSG_FUZZ_VERBOSE=1 prints each record, to tell what a saved input stands for.
   static const bool verbose = std::getenv("LSG_FUZZ_VERBOSE") != nullptr;
   if (verbose)
   {
      Describe(g);
      std::fprintf(stderr, "expected: %s%s%s Ns=%" PRId64 " Nc=%" PRId64 " length=%" PRId64 "\n",
                   e.skip ? "skipped (over budget)" : "", e.mustRefuse ? "refused: " : "", e.why,
                   e.Ns, e.Nc, e.bufferLength);
   }
   if (e.skip)
      return 0;

   const Snapshot before = Everything(g);
   const Snapshot parametersBefore = Parameters(g);
   const bool ok = g.Generate();
   if (!ok)
   {
      if (e.mustAccept)
         Describe(g);
      FUZZ_CHECK(!e.mustAccept, "a record with a finite signal was refused");
      FUZZ_CHECK(g.mDataBuffers == nullptr, "false, yet buffers are held");
      FUZZ_CHECK(Same(before, Everything(g)), "false, yet a field changed");
      return 0;
   }
   if (e.mustRefuse)
      Describe(g);
   FUZZ_CHECK(!e.mustRefuse, "accepted a record that must be refused (%s)", e.why);
   FUZZ_CHECK(Same(parametersBefore, Parameters(g)), "Generate changed a parameter");
   CheckGenerated(g, e, block);

   if (generateTwice)
   {
      // A second Generate releases the first buffers (LeakSanitizer checks) and makes
      // the same signal again.
      std::vector<std::vector<float>> first((size_t)g.mChannelsNumber);
      for (int c = 0; c < g.mChannelsNumber; ++c)
      {
         const int64_t n = c == g.mInverseFilterIndex ? e.Ns : e.bufferLength;
         first[(size_t)c].assign(g.mDataBuffers[c], g.mDataBuffers[c] + n);
      }
      FUZZ_CHECK(g.Generate(), "a second Generate of the same record failed");
      CheckGenerated(g, e, block);
      for (int c = 0; c < g.mChannelsNumber; ++c)
         FUZZ_CHECK(first[(size_t)c].empty() || std::memcmp(first[(size_t)c].data(), g.mDataBuffers[c],
                                first[(size_t)c].size() * sizeof(float)) == 0,
                    "channel %d differs after a second Generate", c);
   }
   return 0;
}
