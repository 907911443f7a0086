// Loudspeaker results of one impulse response: the gate up to the first reflection, the
// magnitude, phase, group delay and minimum-phase excess delay on a log-spaced grid with
// fractional-octave smoothing, and the THD of a response's harmonic level curves. Plain
// maths on vectors; the analysis's speaker stage calls it once per response and average.
#ifndef LSG_SPEAKER_SPEAKER_H
#define LSG_SPEAKER_SPEAKER_H

#include "fft.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lsg
{
// The curves' grid: this many points per octave, aligned to 1 kHz.
constexpr int kCurvePointsPerOctave = 96;

// Fractional-octave smoothing: "none", "1/3", "1/6", "1/12" or "1/24" into the band's
// width in octaves (0: none). False for any other text.
bool ParseSmoothing(const std::string &text, double &octaves);
// The name ParseSmoothing reads for `octaves` ("none", "1/6", ...).
std::string SmoothingName(double octaves);

// --- the gate: a window around the direct sound, for a quasi-anechoic response.
// The window rises by a half-Hann over kGatePreS before the direct sound's arrival, stays
// at 1, and falls by a half-Hann over the last kGateFadeFraction of the gate; the gate's
// length runs from the arrival to the window's end.
constexpr double kGatePreS = 0.0005;
constexpr double kGateFadeFraction = 0.2;
// --gate: a length in seconds, or (none) up to the first reflection found.
struct GateRequest
{
   std::optional<double> lengthS;   // none: automatic
};
struct Gate
{
   bool automatic = false;
   std::optional<double> reflectionS;   // automatic: the first reflection found (none: none found)
   double arrivalS = 0;                 // the direct sound (DirectSoundSample)
   double startS = 0, endS = 0;         // the window, from the response's sample 0
   double fadeInS = 0, fadeOutS = 0;
   double lengthS = 0;                  // arrival to end
   double reliableAboveHz = 0;          // 1 / lengthS: below it the gate leaves too little of the response
};
// What the report says of the window's shape.
const char *GateWindowType();

// Where the direct sound arrives, samples: the largest |h|, refined between samples on
// the band-limited signal (sinc interpolation over ±kPeakRefineTaps samples), never
// before sample 0 or after the last.
constexpr int kPeakRefineTaps = 128;
double DirectSoundSample(const std::vector<double> &h);

// The first reflection after the direct sound, samples: the first sample from twice
// kReflectionSkipS after the largest |h| (the peak) that reaches kReflectionThresholdDb
// below the peak and twice as far from 0 as every sample from kReflectionSkipS after the
// peak before it (the direct sound's own decay never rises so); none when no sample
// does. A direct sound that swings back later than the skip (a ringing woofer) can be
// taken for a reflection: a fixed gate serves there.
constexpr double kReflectionSkipS = 0.0003;
constexpr double kReflectionThresholdDb = -25.0;
std::optional<int64_t> FirstReflection(const std::vector<double> &h, double rateHz);
// The gate ends this long before the reflection found.
constexpr double kReflectionGuardS = 0.0001;

// The gate of `h` as asked for (a length past the response's end is cut there).
Gate PlanGate(const std::vector<double> &h, double rateHz, const GateRequest &request);
// h through the gate's window: as long as h, zero outside the window.
std::vector<double> ApplyGate(const std::vector<double> &h, double rateHz, const Gate &gate);

// --- the curves of one response at the points of the grid from lowHz to highHz.
struct CurveRequest
{
   double rateHz = 0;
   double lowHz = 0, highHz = 0;
   double smoothingOctaves = 0;   // 0: none
};
struct ResponseCurves
{
   double delayS = 0;   // the direct sound's delay (DirectSoundSample), removed from the phase
   std::vector<double> freqHz;
   std::vector<double> magnitudeDb;          // 20 log10 |H|, smoothed: 10 log10 of the band's mean |H|²
   std::vector<double> phaseDeg;             // the phase with delayS removed, wrapped to (−180, 180]
   std::vector<double> unwrappedDeg;         // the same, unwrapped (continuous from 0 Hz)
   std::vector<double> groupDelayS;          // −dφ/dω of the response as it is (delay included)
   std::vector<double> minimumPhaseDeg;      // of |H| (real cepstrum), unwrapped
   std::vector<double> excessDelayS;         // group delay − the minimum phase's group delay
};
// The spectrum's FFT: at least twice the response, and at least this many seconds of
// samples (bins of at most 1 Hz, for the narrowest smoothing band at low frequencies).
constexpr double kMinCurveFftS = 1.0;
// The transforms of the curves of responses of one length at one rate: the size (at least
// twice the response, at least kMinCurveFftS) and its plans, made once and run by every
// thread of the speaker stage, each on buffers of its own.
class CurveTransforms
{
public:
   CurveTransforms(std::size_t responseSamples, double rateHz);
   // A thread's buffers: two spectra of the size, each holding in turn the Size()
   // samples that its transform turns into it in place (Samples).
   struct Buffers
   {
      SpectrumBuffer X, Y;
   };
   static double *Samples(SpectrumBuffer &spectrum) { return reinterpret_cast<double *>(spectrum.data()); }
   Buffers MakeBuffers() const;
   // Whether these are the transforms of responses of `responseSamples` at `rateHz`.
   bool Fits(std::size_t responseSamples, double rateHz) const;
   std::size_t Size() const { return mSize; }
   double RateHz() const { return mRateHz; }
   fftw_plan Forward() const { return mForward.get(); }
   fftw_plan Backward() const { return mBackward.get(); }

private:
   static std::size_t SizeFor(std::size_t responseSamples, double rateHz);
   std::size_t mSize;
   double mRateHz;
   FftwPlan mForward, mBackward;
};

// The curves of h (sample 0: the response's time origin). With smoothing, the magnitude
// is the band's mean power and both delays are power-weighted means over the band; the
// phases are never smoothed. The first makes its own transforms; the second runs shared
// ones on a thread's buffers (or its own, when they do not fit h).
ResponseCurves CurvesOf(const std::vector<double> &h, const CurveRequest &request);
ResponseCurves CurvesOf(const std::vector<double> &h, const CurveRequest &request, const CurveTransforms &transforms,
                        CurveTransforms::Buffers &buffers);
// The grid's points from lowHz to highHz: 1 kHz × 2^(i / kCurvePointsPerOctave).
std::vector<double> CurveGrid(double lowHz, double highHz);

// --- THD of a response from its harmonic level curves.
struct HarmonicCurve
{
   int order = 0;
   std::vector<double> freqHz, levelDb, noiseDb;   // levels against the fundamental, dB
   bool belowNoise = false;
};
struct ThdCurve
{
   std::vector<int> orders;              // summed: every order not below the noise
   std::vector<int> ordersBelowNoise;    // left out
   std::vector<double> freqHz;           // the exciting frequency
   std::vector<double> percent, db;      // 100 √Σ 10^(L_n/10), 10 log10 Σ 10^(L_n/10)
   std::vector<double> noisePercent, noiseDb;   // the same of the orders' noise floors
   std::vector<int> ordersAt;            // how many orders reach the point
};
// THD and noise levels below this are given as this, dB (a harmonic with no level at all),
// with 0 %; above the ceiling as the ceiling (harmonics of a fundamental of almost
// nothing: a figure that high only says the fundamental is missing).
constexpr double kThdFloorDb = -200.0;
constexpr double kThdCeilingDb = 200.0;
// The THD at every exciting frequency of the lowest order summed; none when every order
// is below the noise (or there is none).
std::optional<ThdCurve> ThdOf(const std::vector<HarmonicCurve> &harmonics);

}  // namespace lsg

#endif
