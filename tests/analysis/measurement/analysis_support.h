// What the analysis tests share: a signal set made by the engine with its description
// (as lsg-host would write it), a recording of it through the simulator in the form
// the analysis reads, and the spectra the tests judge the impulse responses by.
#ifndef LSG_TESTS_ANALYSIS_SUPPORT_H
#define LSG_TESTS_ANALYSIS_SUPPORT_H

#include "analyze.h"
#include "logswgen.h"
#include "simulate.h"

#include <fftw3.h>
#include <sndfile.h>

#include <cmath>
#include <complex>
#include <vector>

using namespace lsg;

namespace analysis_test
{
const double kPi = 3.14159265358979323846;

// A short signal set: 1 s sweeps and 0.5 s of silence at 48 kHz unless a test needs more.
struct SetParams
{
   double rateHz = 48000, f1Hz = 40, f2Hz = 20000, sweepS = 1.0, silenceS = 0.5;
   double amplitude = 0.5, deltaLdB = 0, fadeInS = 0.1, fadeOutS = 0.1;
   int repetitions = 1, sweepChannels = 1, sweepType = kLogSweep;
   bool pulses = false;
};

struct Set
{
   SignalDescription description;
   Excitation excitation;
   lsg::PlayedSet played;
};

inline Set MakeSet(const SetParams &p)
{
   LogSweepGenerator g;
   g.SetSweepChnlsNumber(p.sweepChannels);
   g.SetControlPulses(p.pulses);
   g.mSampleRate = p.rateHz;
   g.mStartFrequency = p.f1Hz;
   g.mEndFrequency = p.f2Hz;
   g.mSweepDuration = p.sweepS;
   g.mSilenceDuration = p.silenceS;
   g.mAmplitude = p.amplitude;
   g.mDeltaL = p.deltaLdB;
   g.mFadeInDuration = p.fadeInS;
   g.mFadeOutDuration = p.fadeOutS;
   g.mRepetitions = p.repetitions;
   g.mSweepType = p.sweepType;
   if (!g.Generate())
      throw std::runtime_error("the test's record was refused");
   Set s;
   SignalDescription &d = s.description;
   d.rateHz = static_cast<long>(p.rateHz);
   d.record.size = sizeof d.record;
#define LSG_TEST_COPY(type, name) d.record.name = g.name;
   LSG_SIGNAL_RECORD_FIELDS(LSG_TEST_COPY)
#undef LSG_TEST_COPY
   const GenerationPlan plan = g.Plan();
   d.derived.sweepSamples = plan.sweepSamples;
   d.derived.cycleSamples = plan.cycleSamples;
   d.derived.silenceSamples = plan.cycleSamples - plan.sweepSamples;
   d.derived.inverseFilterSamples = g.mInverseFilterLength;
   s.excitation = Regenerate(d);
   s.played.rateHz = p.rateHz;
   for (int c = 0; c < p.sweepChannels; ++c)
      s.played.sweeps.emplace_back(g.mDataBuffers[c], g.mDataBuffers[c] + g.mBuffersLength);
   if (p.pulses)
      s.played.pulses.assign(g.mDataBuffers[g.mPulsesIndex], g.mDataBuffers[g.mPulsesIndex] + g.mBuffersLength);
   return s;
}

inline lsg::System IdentitySystem(int speakers, int mics)
{
   lsg::System system;
   system.loudspeakers.resize(static_cast<std::size_t>(speakers));
   system.microphones.resize(static_cast<std::size_t>(mics));
   return system;
}

inline AnalysisResult Measured(const Set &set, const lsg::System &system, const AnalysisOptions &options = AnalysisOptions())
{
   Recording rec = lsg::Simulate(set.played, system);
   return Analyze(set.excitation, rec, options);
}

// The DFT of x zero-padded to n samples, bins 0 … n/2.
inline std::vector<std::complex<double>> Dft(const std::vector<double> &x, std::size_t n)
{
   std::vector<double> in(n, 0.0);
   std::copy_n(x.begin(), std::min(n, x.size()), in.begin());
   std::vector<std::complex<double>> out(n / 2 + 1);
   fftw_plan p = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data(), reinterpret_cast<fftw_complex *>(out.data()),
                                      FFTW_ESTIMATE);
   fftw_execute(p);
   fftw_destroy_plan(p);
   return out;
}

inline std::vector<double> Doubles(const std::vector<float> &x)
{
   return std::vector<double>(x.begin(), x.end());
}

// |H| in dB at every bin within [fromHz, toHz].
inline std::vector<double> MagnitudeDb(const std::vector<double> &ir, double rateHz, double fromHz, double toHz,
                                       std::vector<double> *freqs = nullptr)
{
   const std::size_t n = ir.size();
   const auto H = Dft(ir, n);
   std::vector<double> db;
   for (std::size_t k = 1; k < H.size(); ++k)
   {
      const double f = static_cast<double>(k) * rateHz / static_cast<double>(n);
      if (f >= fromHz && f <= toHz)
      {
         db.push_back(20 * std::log10(std::abs(H[k])));
         if (freqs)
            freqs->push_back(f);
      }
   }
   return db;
}

// 1/6-octave smoothed |H|² (mean over f/2^(1/12) … f·2^(1/12)) in dB at log-spaced
// points from fromHz to toHz, of `ir` zero-padded to n samples.
inline std::vector<double> SmoothedDb(const std::vector<double> &ir, std::size_t n, double rateHz, double fromHz,
                                      double toHz)
{
   const auto H = Dft(ir, n);
   const double binHz = rateHz / static_cast<double>(n), half = std::exp2(1.0 / 12.0);
   std::vector<double> out;
   for (double f = fromHz; f <= toHz; f *= std::exp2(1.0 / 24.0))
   {
      double sum = 0;
      int count = 0;
      for (auto k = static_cast<std::size_t>(std::ceil(f / half / binHz)); k <= static_cast<std::size_t>(f * half / binHz); ++k)
      {
         sum += std::norm(H[k]);
         ++count;
      }
      out.push_back(10 * std::log10(sum / count));
   }
   return out;
}

// The position of the largest value of the band-limited signal whose samples are h,
// found on a grid of 1/1000 sample around the largest sample (direct evaluation of the
// DFT interpolation).
inline double PeakPosition(const std::vector<double> &h)
{
   std::size_t at = 0;
   for (std::size_t i = 0; i < h.size(); ++i)
      if (std::fabs(h[i]) > std::fabs(h[at]))
         at = i;
   const std::size_t n = h.size();
   const auto H = Dft(h, n);
   auto value = [&](double t) {
      double v = H[0].real();
      for (std::size_t k = 1; k < H.size(); ++k)
      {
         const double w = (n % 2 == 0 && k == H.size() - 1) ? 1.0 : 2.0;
         v += w * (H[k] * std::polar(1.0, 2 * kPi * static_cast<double>(k) * t / static_cast<double>(n))).real();
      }
      return std::fabs(v);
   };
   double best = static_cast<double>(at), bestValue = 0;
   for (double step : {0.1, 0.01, 0.001})
   {
      const double centre = best;
      for (int i = -10; i <= 10; ++i)
      {
         const double t = centre + i * step;
         const double v = value(t);
         if (v > bestValue)
         {
            bestValue = v;
            best = t;
         }
      }
   }
   return best;
}
}

#endif
