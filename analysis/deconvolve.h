// Deconvolution of recorded cycles by the regenerated sweep, with FFTW, and the filters
// the recording goes through first. The analysis makes one Deconvolver per signal (and
// a twin of it for each further thread) and runs it once per cycle, sweep channel and
// microphone.
#ifndef LSG_ANALYSIS_DECONVOLVE_H
#define LSG_ANALYSIS_DECONVOLVE_H

#include "fft.h"

#include <complex>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// Removes what lies far below the band, in place: a causal 8th-order Butterworth
// high-pass at `cornerHz` (four biquads, bilinear transform with the corner prewarped).
// Run over the whole recording before it is cut into cycles, so that DC and rumble are
// rejected in the steady state instead of leaking from each cut; causal, so that nothing
// rings before the direct sound. Three octaves above the corner its gain is 1 within
// 10^-6 dB. Long recordings are filtered in blocks on `threads` threads, each block
// started from the state the filter settles to over HighPassSettleSamples before it: the
// same samples, to the rounding of a double, as one run from the start, on any number of
// threads.
void HighPass(std::vector<float> &x, double rateHz, double cornerHz, int threads = 1);
int64_t HighPassSettleSamples(double rateHz, double cornerHz);

// Resamples `count` samples from x into `out` by the ratio 1 + ppm × 10^-6 (input samples
// per output sample) with libsoxr at its high quality (20 bits, high-precision clock),
// linear phase: output sample m is the input at m × ratio, so a recording whose clock ran
// `ppm` fast comes back on the playback clock. The analysis resamples each cycle's
// stretch of a drifting recording this way.
void Resample(const float *x, std::size_t count, double ppm, std::vector<float> &out);

// The smallest size of at least n whose only prime factors are 2, 3, 5 and 7.
int64_t FastFftSize(int64_t n);

// The exact frequency response of HighPass at the bins of an FFT of `size` samples.
std::vector<std::complex<double>> HighPassResponse(double rateHz, double cornerHz, int64_t size);

// The noise of a microphone as a spectrum: mean square a sample per unit bandwidth,
// normalised so that white noise of mean square σ² gives σ² at every frequency.
struct NoiseSpectrum
{
   std::vector<double> power;   // at k × binHz
   double binHz = 0;
   double At(double hz) const;
};

// Welch's estimate (Hann windows, half overlapping, of up to 8192 samples) over the
// stretches [from, to) of x, never below `floor` (the samples' own rounding).
NoiseSpectrum MeasureNoise(const std::vector<float> &x, const std::vector<std::pair<int64_t, int64_t>> &stretches,
                           double rateHz, double floor);

// The regularised inverse of one cycle's sweep, and per bin how much the sweep says
// there: weight w = |S|² / (|S|² + λ), 1 in the band, 0 where the sweep has no energy.
struct SweepInverse
{
   SpectrumBuffer inverse;   // conj(S) / (|S|² + λ)
   std::vector<double> weight;
   double filteredWeight = 0;   // Σ w_k |F_k|², F the filter the recording went through
};

// Spectra of blocks, each zero-padded to a fast size of at least twice its length, with
// one FFTW plan and buffer kept for every slot and size met (the windows of a signal
// keep their sizes from cycle to cycle). The spectra of different slots stay apart.
class BlockSpectra
{
public:
   // Room for a block of `length` samples in `slot`, to be filled; Transform pads it.
   double *Block(std::size_t length, int slot);
   // The spectrum (bins 0 … size/2) of the block last filled in `slot`, and its size in
   // samples. Valid until that slot's next Block.
   const SpectrumBuffer &Transform(int slot, int64_t &size);

private:
   struct Plan
   {
      int slot = 0;
      std::size_t length = 0;   // of the block last filled
      RealBuffer time;
      SpectrumBuffer freq;
      FftwPlan plan;
   };
   std::deque<Plan> mPlans;        // a deque: adding a plan moves none of the others
   std::vector<Plan *> mCurrent;   // by slot: the plan of the block last given out
};

// |H| in dB of an impulse response at each of `freqsHz`: the mean of |H|² over the band
// of `bandOctaves` around it (the response zero-padded to twice its length).
std::vector<double> SmoothedMagnitudeDb(const std::vector<float> &ir, double rateHz, const std::vector<double> &freqsHz,
                                        double bandOctaves);

class Deconvolver
{
public:
   // size: FFT length in samples (at least the cycle length); [lowHz, highHz] the band
   // the sweep covers; filter: the response of what the recording went through before
   // (HighPassResponse), which the completion outside the band goes through as well.
   Deconvolver(int64_t size, double rateHz, double lowHz, double highHz, std::vector<std::complex<double>> filter);
   Deconvolver(const Deconvolver &) = delete;
   Deconvolver &operator=(const Deconvolver &) = delete;

   // A second deconvolver of the same size, band, filter and corner (KeepAbove) for
   // another thread: it shares this one's tables and has buffers and plans of its own.
   std::unique_ptr<Deconvolver> Twin() const;

   // A Wiener inverse for the noise `noise` in `segmentSamples` recorded samples: at each
   // bin λ = noise power × segmentSamples, so that only bins where the sweep is below the
   // noise are held down (rumble raises λ only where it is); with no noise the sweep is
   // divided out exactly (a floor of 10^-14 of the largest |S|² keeps it finite). Outside
   // the band the weight falls to 0: by a raised cosine in log frequency from a quarter
   // of its lowest frequency down over an octave, and over a sixth of an octave above it
   // (or up to the Nyquist frequency).
   SweepInverse Inverse(const std::vector<float> &sweep, const NoiseSpectrum &noise, int64_t segmentSamples);

   // From now on (and in twins made after this) each Run also gives Above(): the response
   // with what lies below `cornerHz` taken out, zero-phase (a raised cosine in log
   // frequency over the octave below the corner). That is where the harmonics are cut
   // out, so that the fundamental's low end does not leak into them.
   void KeepAbove(double cornerHz);

   // The impulse response of `count` recorded samples (zero-padded to the size) against
   // the inverse of their sweep, delayed by −advance samples (0 ≤ advance < 1: the cycle
   // began that far after the first sample). Circular: negative times are at the end.
   // Where the sweep says nothing (weight below 1) the response is completed by the
   // direct sound, a pure delay found in the band: so a system that passes the signal
   // unchanged gives a unit impulse, not one cut off at the sweep's band, and nothing
   // that the band limit would ring is cut away at sample 0.
   // The result stays valid until the next Run.
   const RealBuffer &Run(const float *recorded, int64_t count, const SweepInverse &inverse, double advance);

   // The last Run's response above the corner of KeepAbove (empty without it).
   const RealBuffer &Above() const { return mHigh; }

   // Where the last Run found the direct sound, samples (fractional, negative before 0).
   double LastDirectSound() const { return mDirect; }

   int64_t Size() const { return mSize; }
   // The spectrum of a real block of at most Size() samples (zero-padded).
   SpectrumBuffer Spectrum(const std::vector<double> &x);

private:
   // What every twin shares: set up once, then only read.
   struct Tables
   {
      double rateHz = 0, lowHz = 0, highHz = 0;
      SpectrumBuffer filter;        // F
      SpectrumBuffer seenFilter;    // N conj(F): the direct sound is sought in H N conj(F)
      std::vector<double> band;     // the band's weight per bin
   };
   static std::shared_ptr<const Tables> MakeTables(int64_t size, double rateHz, double lowHz, double highHz,
                                                   std::vector<std::complex<double>> filter);
   Deconvolver(int64_t size, std::shared_ptr<const Tables> tables, std::shared_ptr<const std::vector<double>> above);
   // The direct sound's delay d (samples) and gain g in H N conj(F) (mSeen), from the
   // largest sample of the band-limited response in mTime.
   void FindDirectSound(const SweepInverse &inverse, double &delay, double &gain) const;

   int64_t mSize;
   std::shared_ptr<const Tables> mTables;
   std::shared_ptr<const std::vector<double>> mAbove;   // KeepAbove's weight per bin, or none
   RealBuffer mTime, mHigh;
   SpectrumBuffer mFreq, mSaved, mSeen;
   double mDirect = 0;
   FftwPlan mForward, mBackward;
};

#endif
