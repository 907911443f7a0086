// The stages of the measurement analysis, each a function of one input and one result:
// Analyze() (analyze.cpp) runs them in order, read, timing, conditioning, the cycles'
// deconvolution (with each cycle's harmonics), averages, room figures, loudspeaker curves,
// flags and the result. Only the measurement's own sources include this header.
#ifndef LSG_ANALYSIS_STAGES_H
#define LSG_ANALYSIS_STAGES_H

#include "analyze.h"
#include "deconvolver.h"
#include "noise.h"
#include "spectra.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lsg
{
// The high-pass before deconvolution, this many octaves below the band.
const double kHighPassOctavesBelowBand = 2.0;
// Harmonic windows: each starts this fraction of the gap to the next order before its
// arrival (and the fundamental's window as far before sample 0, with P samples an octave).
const double kHarmonicPreFraction = 0.1;

// --- read: the signal and the recording from their files (Measure).
struct ReadInput
{
   const std::string &signalPath, &recordingPath;
   const AnalysisOptions &options;
};
struct ReadResult
{
   Excitation excitation;
   Recording recording;
};
ReadResult ReadStage(const ReadInput &in);

// Refuses a --loopback that names no channel, or leaves no microphone.
void CheckLoopback(int loopback, int channels);

// Which recording channel is what: checked against the options.
struct ChannelsInput
{
   const Excitation &e;
   const Recording &rec;
   const AnalysisOptions &options;
};
struct ChannelRoles
{
   int loopback = 0;           // 1-based; 0: none
   std::vector<int> mics;      // 0-based recording channels, in order
   std::vector<AnalysisFlag> flags;   // a loopback found, or one that looks like it
};
ChannelRoles AssignChannels(const ChannelsInput &in);

// --- timing: latency and clock drift from the loopback pulses, or the given latency.
struct TimingInput
{
   const Excitation &e;
   const Recording &rec;
   const AnalysisOptions &options;
   const ChannelRoles &roles;
   int threads;
};
struct TimingResult
{
   double latency = 0;               // recording samples, before compensation
   std::optional<double> driftPpm;   // measured
   bool fromLoopback = false;
   std::string reference;            // as AnalysisResult::timingReference
   std::vector<PulseTiming> pulses;
   std::vector<AnalysisFlag> flags;
};
TimingResult TimingStage(const TimingInput &in);

// --- conditioning: the level of each microphone before anything changes it, the drift
// ratio, the high-pass, and where each cycle's noise lies (its late silence).
struct ConditionInput
{
   const Excitation &e;
   Recording &rec;   // the microphones are filtered in place, the loopback released
   const AnalysisOptions &options;
   const ChannelRoles &roles;
   const TimingResult &timing;
   int threads;
};
struct Conditioned
{
   double ratio = 1.0;        // recording clock / playback clock, when compensated; else 1
   double firstCycle = 0;     // where the first cycle begins, on the playback clock
   double recordingPeak = 0;  // the largest |sample| of the microphones
   std::vector<double> noiseFloor;     // per microphone: its samples' rounding, mean square
   std::vector<std::pair<int64_t, int64_t>> lateSilences;   // per cycle, recording samples
   std::vector<AnalysisFlag> flags;
};
Conditioned ConditionStage(const ConditionInput &in);
// Where a cycle's (0-based, of all sweep channels in order) noise is measured: the last
// quarter of its silence, recording samples [from, to), the first cycle at `firstCycle`
// and the recording's clock `ratio` times the playback's.
struct LateSilence
{
   int64_t from = 0, to = 0;
};
LateSilence LateSilenceOf(const Excitation &e, double firstCycle, double ratio, int64_t cycle);

// --- the cycles' places: the response length, and the recording long enough for them.
struct PlaceInput
{
   const Excitation &e;
   const Recording &rec;
   const AnalysisOptions &options;
   const ChannelRoles &roles;
   const TimingResult &timing;
   const Conditioned &conditioned;
};
struct Placement
{
   int64_t irSamples = 0;
   std::vector<AnalysisFlag> flags;
};
Placement PlaceStage(const PlaceInput &in);

// The length of every impulse response, samples (checked by PlaceStage).
int64_t IrSamples(const Excitation &e, const AnalysisOptions &options);
// The one FFT size of every cycle's deconvolution.
int64_t DeconvolutionSize(const Excitation &e);
int AnalysisThreads(const Excitation &e, const AnalysisOptions &options);

// --- harmonics: the windows of the orders separated (upward log sweep only).
struct HarmonicWindow
{
   int order;
   double delay;        // samples before the linear response: P log2 n
   int64_t from, to;    // window, relative to the linear response's sample 0
   double topHz;        // highest excitation frequency whose harmonic lies in the band
   double bandTopHz;    // top of the band it is measured in (HarmonicBandGain)
   // Per bin of the deconvolution: the band's gain times Above()'s high-pass, through
   // which the response's noise reaches this order (Prepare; shared by every thread).
   std::shared_ptr<const std::vector<double>> noiseGain;
};
struct HarmonicPlanInput
{
   const Excitation &e;
   const AnalysisOptions &options;
   int64_t irSamples, fftSize, linearEnd;   // no window reaches past linearEnd (circular)
};
std::vector<HarmonicWindow> PlanHarmonics(const HarmonicPlanInput &in);

// What the deconvolutions of a signal share: the deconvolver (with the response above the
// harmonics' corner when there are harmonic windows) and the windows. Depends on the
// signal only, so it is made while the timing is measured.
struct Prepared
{
   std::unique_ptr<Deconvolver> deconvolver;
   std::vector<HarmonicWindow> windows;
};
Prepared Prepare(const Excitation &e, const AnalysisOptions &options);

// What every cycle's analysis shares: set up once, then only read.
struct CycleContext
{
   const Excitation &e;
   const AnalysisOptions &options;
   int64_t irSamples;
   double recordingPeak;                 // for the refusal of a response past the float range
   double lowHz;                         // the sweep's lowest frequency
   std::vector<HarmonicWindow> windows;  // upward log sweeps: the orders separated
   double ratio;                         // recording clock / playback clock, when compensated; else 1
};

// What a thread keeps from one cycle to the next.
struct Workspace
{
   BlockSpectra spectra;
   std::vector<float> padded, resampled;   // a cycle's stretch of a drifting recording
   // The band's gain per bin of each order's window spectrum (by order and number of
   // bins), which depends on the signal only: made at the thread's first cycle.
   std::map<std::pair<int, std::size_t>, std::vector<double>> bandGains;
   // On one thread, the spectrum of the sweep of the last cycle deconvolved (cycle
   // index; −1: none), which its next jobs share (one thread takes the jobs by cycle,
   // then channel and microphone); on several the next job is another thread's, and the
   // memory is not kept.
   bool keepSweep = false;
   int sweepCycle = -1;
   SpectrumBuffer sweepSpectrum;
};

// --- one cycle: the deconvolution of one cycle of one sweep channel at one microphone.
struct CycleJob
{
   const CycleContext &context;
   const std::vector<float> &x;    // the microphone, filtered, on the recording's clock
   double start;                   // the cycle begins to play here, playback clock
   const NoiseSpectrum &noise;     // of this cycle's own late silence: what the response holds
   double noiseFloor;              // the samples' rounding: the least the regularisation assumes
   Deconvolver &deconvolver;
   Workspace &work;
};
// `ir` comes with its channel, cycle and microphone set; flags raised go to `flags`.
struct CycleOutput
{
   IrResult &ir;
   std::vector<AnalysisFlag> &flags;
};
void AnalyzeCycle(const CycleJob &job, const CycleOutput &out);

// --- harmonics of one deconvolved cycle: levels against the fundamental per order.
struct HarmonicsInput
{
   const CycleContext &context;
   const RealBuffer &h;        // the deconvolved cycle
   Deconvolver &deconvolver;   // its Above()
   Workspace &work;
   const IrResult &ir;         // channel, cycle, microphone
   const ResponseNoise &held;  // the noise the deconvolved cycle holds
   const std::string &name;    // the response, for errors
};
struct HarmonicsResult
{
   std::vector<HarmonicResult> harmonics;
   std::vector<AnalysisFlag> flags;
};
HarmonicsResult HarmonicsStage(const HarmonicsInput &in);

// --- the cycles: every cycle of every sweep channel at every microphone, in job order.
struct CyclesInput
{
   const Excitation &e;
   const Recording &rec;
   const AnalysisOptions &options;
   const ChannelRoles &roles;
   const Conditioned &conditioned;
   const Placement &placement;
   Prepared &prepared;
   int threads;
   const AnalysisProgress &progress;
};
struct CyclesResult
{
   std::vector<IrResult> irs;
   std::vector<AnalysisFlag> flags;   // in job order
};
CyclesResult CyclesStage(const CyclesInput &in);

// --- averages of the cycles at the same level, per sweep channel and microphone.
struct AveragesInput
{
   const std::vector<IrResult> &irs;
   int64_t irSamples;
   int threads;
};
std::vector<AverageResult> AveragesStage(const AveragesInput &in);

// --- room: the room figures of every response and average, side by side.
struct RoomInput
{
   std::vector<IrResult> &irs;
   std::vector<AverageResult> &averages;
   double rateHz;
   BandSet bands;
   int threads;
};
void RoomStage(const RoomInput &in);

// --- speaker: the gate, the curves of every response and average, the THD of every
// response with harmonics.
struct SpeakerInput
{
   std::vector<IrResult> &irs;
   std::vector<AverageResult> &averages;
   double rateHz, lowHz, highHz;   // the curves' band: the sweep's
   const AnalysisOptions &options;
   int threads;
};
void SpeakerStage(const SpeakerInput &in);

// --- flags: every stage's, in the order of the stages.
struct FlagsInput
{
   const Excitation &e;
   const AnalysisOptions &options;
   const ChannelRoles &roles;
   const TimingResult &timing;
   const Conditioned &conditioned;
   const Placement &placement;
   const CyclesResult &cycles;
};
std::vector<AnalysisFlag> FlagsStage(const FlagsInput &in);

// The maths on a deconvolved cycle, a circular buffer (responses.cpp).
// Mean square of h over [from, to) (circular).
double MeanSquare(const RealBuffer &h, int64_t from, int64_t to);
// A copy of h from `from` (circular) for `count` samples, as floats.
std::vector<float> Cut(const RealBuffer &h, int64_t from, int64_t count);
// The spectrum of a window of h (circular) from `from` to `to`, rising by a raised cosine
// over its first `fadeIn` samples and falling over its last `fadeOut`, in `slot` of
// `spectra`, and its size.
struct WindowCut
{
   const RealBuffer &h;
   int64_t from, to, fadeIn, fadeOut;
};
const SpectrumBuffer &WindowSpectrum(BlockSpectra &spectra, int slot, const WindowCut &cut, int64_t &size);
// The gain of sample i (0-based) of such a window of `length` samples: a raised cosine
// over its first `fadeIn` samples and its last `fadeOut`, 1 between.
double FadeGain(int64_t i, int64_t length, int64_t fadeIn, int64_t fadeOut);
// 10 log10(num / den) of two powers, each taken as at least 1e-300.
double PowerRatioDb(double num, double den);
// Refuses a response with a sample past the float range, naming it and the recording's peak.
void RequireFinite(const std::vector<float> &samples, const std::string &what, double recordingPeak);
// v with `decimals` decimals.
std::string Num(double v, int decimals = 2);
// v in six significant digits (%g), for a value a user gave, which may be of any size.
std::string NumG(double v);

}  // namespace lsg

#endif
