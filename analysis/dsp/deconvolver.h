// Deconvolution of recorded cycles by the regenerated sweep, with FFTW. The analysis makes
// one Deconvolver per signal (and a twin of it for each further thread) and runs it once
// per cycle, sweep channel and microphone.
#ifndef LSG_DSP_DECONVOLVER_H
#define LSG_DSP_DECONVOLVER_H

#include "fft.h"
#include "noise.h"

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace lsg
{
// The regularised inverse of one cycle's sweep, and per bin how much the sweep says
// there: weight w = |S|² / (|S|² + λ), 1 in the band, 0 where the sweep has no energy.
struct SweepInverse
{
   SpectrumBuffer inverse;   // conj(S) / (|S|² + λ)
   std::vector<double> weight;
   // Σ w_k |F_k U_k| (F the recording's filter, U what takes it out: see the constructor):
   // the correlation of a unit pure delay with itself through the band.
   double passedWeight = 0;
};

class Deconvolver
{
public:
   // size: FFT length in samples (at least the cycle length); [lowHz, highHz] the band
   // the sweep covers; filter: the response F of what the recording went through before
   // (HighPassResponse). U = 1/F takes it out from lowHz up, so that the response where
   // the sweep excited the system is the system's and carries no phase of F; below
   // lowHz, where F holds rumble down, U takes out F's phase only.
   Deconvolver(int64_t size, double rateHz, double lowHz, double highHz, std::vector<std::complex<double>> filter);
   Deconvolver(const Deconvolver &) = delete;
   Deconvolver &operator=(const Deconvolver &) = delete;

   // A second deconvolver of the same size, band, filter and corner (KeepAbove) for
   // another thread: it shares this one's tables and has buffers and plans of its own.
   std::unique_ptr<Deconvolver> Twin() const;

   // A regularised inverse (Kirkeby & Nelson 1999, "Digital filter design for inversion
   // problems in sound reproduction", J. Audio Eng. Soc.): A_k = B_k conj(S_k) /
   // (|S_k|² + λ_k), S the sweep's DFT (full scale × samples), B the band's weight, λ_k
   // in the same units as |S|²: at each bin λ = noise power (full scale² a sample) ×
   // segmentSamples, so that only bins where the sweep is below the noise are held down
   // (rumble raises λ only where it is); with no noise the sweep is divided out exactly
   // (a floor of 10^-14 of the largest |S|² keeps it finite). B is 1 from a quarter of
   // the sweep's lowest frequency up to its highest and 0 above it, where the sweep
   // excited nothing; below, it falls by a raised cosine in log frequency over an octave,
   // under the result's causal low edge (Run).
   SweepInverse Inverse(const std::vector<float> &sweep, const NoiseSpectrum &noise, int64_t segmentSamples);
   // The same from the sweep's spectrum (SweepSpectrum), which the cycles that share a
   // sweep share.
   SweepInverse Inverse(const SpectrumBuffer &sweepSpectrum, const NoiseSpectrum &noise, int64_t segmentSamples) const;
   SpectrumBuffer SweepSpectrum(const std::vector<float> &sweep);

   // From now on (and in twins made after this) each Run also gives Above(): the response
   // as the sweep measured it (without the completion by the direct sound) through a
   // causal high-pass that passes `cornerHz` and up (the recording's 8th-order
   // Butterworth, HighPassResponse, half an octave below it: −0.02 dB at the corner, −24 dB
   // an octave below). That is where the harmonics are cut out: the fundamental's low end
   // does not leak into them, and being causal the high-pass rings only after the linear
   // response, never back into the harmonics' windows before it; nothing the sweep did
   // not excite (the completion outside its band) is there either.
   void KeepAbove(double cornerHz);
   // |gain| of Above()'s high-pass at `hz` (at the nearest bin), 1 without KeepAbove.
   double AboveAt(double hz) const;
   // |A_k U_k E_k|² per bin k = 0 … size/2: what Run does to the power of the recording at
   // each bin (the inverse, the recording's high-pass taken out, the low edge; 1/size²
   // for FFTW's scale left to NoiseInResponse).
   std::vector<double> PowerGain(const SweepInverse &inverse) const;

   // The impulse response of `count` recorded samples (zero-padded to the size) against
   // the inverse of their sweep, delayed by −advance samples (0 ≤ advance < 1: the cycle
   // began that far after the first sample). Circular: negative times are at the end.
   // Where the sweep says nothing (weight below 1) the response is completed by the
   // direct sound, a pure delay found in the band: so a system that passes the signal
   // unchanged gives a unit impulse, not one cut off at the sweep's band, and nothing
   // that the band limit would ring is cut away at sample 0. The whole goes through the
   // result's low edge E, a 2nd-order Butterworth high-pass (causal) at a quarter of the
   // sweep's lowest frequency: it hides the band's zero-phase lower edge (which would
   // ring before the direct sound) at a cost in the band of a few µs of arrival time
   // (the 8th-order high-pass the recording went through would cost tens).
   // The result stays valid until the next Run.
   const RealBuffer &Run(const float *recorded, int64_t count, const SweepInverse &inverse, double advance);

   // The last Run's measured response above the corner of KeepAbove (empty without it).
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
      SpectrumBuffer unfilter;      // U: 1/F from lowHz up, F's phase taken out below, 0 outside the band
      std::vector<double> passed;   // |F U|: 1 from lowHz up, |F| below
      SpectrumBuffer edge;          // E: the result's causal low edge
      std::vector<double> band;     // the band's weight per bin: 1 in [lowHz, highHz], else 0
      std::size_t bandBins = 0;     // bins up to the band's last of weight above 0
   };
   static std::shared_ptr<const Tables> MakeTables(int64_t size, double rateHz, double lowHz, double highHz,
                                                   std::vector<std::complex<double>> filter);
   Deconvolver(int64_t size, std::shared_ptr<const Tables> tables, std::shared_ptr<const SpectrumBuffer> above);
   // The direct sound's delay d (samples) and gain g in H (mSaved), from the largest
   // sample of the band-limited response in mTime.
   void FindDirectSound(const SweepInverse &inverse, double &delay, double &gain) const;

   // The transforms run in place: a real buffer of Size() samples holds, grown by a bin's
   // worth, the size/2 + 1 bins of its spectrum (SpectrumOf). Forward turns its samples
   // into their spectrum, Backward the spectrum into Size() samples again.
   std::complex<double> *SpectrumOf(RealBuffer &buffer) const;
   void Forward(RealBuffer &buffer);
   void Backward(RealBuffer &buffer);
   // The spectrum of the samples in mTime, as a copy (mTime is left at Size() samples).
   SpectrumBuffer ForwardCopy();

   int64_t mSize;
   std::shared_ptr<const Tables> mTables;
   std::shared_ptr<const SpectrumBuffer> mAbove;   // KeepAbove's gain per bin, or none
   RealBuffer mTime, mHigh;
   SpectrumBuffer mSaved;
   double mDirect = 0;
   FftwPlan mForward, mBackward;
};

}  // namespace lsg

#endif
