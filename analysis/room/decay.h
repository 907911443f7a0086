// The energy decay of one band of an impulse response: the time origin, Schroeder's
// backward integration with Lundeby's truncation and noise compensation, and the decay
// times and energy ratios read from it. roomfigures.cpp calls these once per band; the
// maths works on the squared response alone, so a test can hand it a known envelope.
#ifndef LSG_ROOM_DECAY_H
#define LSG_ROOM_DECAY_H

#include <cstddef>
#include <optional>
#include <vector>

namespace lsg
{

// The time origin (ISO 3382-1, A.3.4): the first sample whose square reaches 20 dB below
// the largest square of `h`.
std::size_t OnsetSample(const std::vector<double> &h);

// A straight line in level over time: level(t) = interceptDb + slopeDbPerS × t, t in
// seconds from the time origin.
struct DecayLine
{
   double interceptDb = 0, slopeDbPerS = 0;
   double At(double tS) const { return interceptDb + slopeDbPerS * tS; }
};

// The decay of e[n] = h²[n], n from the time origin. Levels are 10 log10 of a mean square
// per sample (dB re a unit sample).
struct Decay
{
   bool found = false;
   double rateHz = 0;
   double noiseDb = 0;      // the noise's mean square
   double peakDb = 0;       // the loudest first interval (10 ms)
   double crossingS = 0;    // where the late decay line meets the noise
   DecayLine late;          // the late decay, fitted 5 to 25 dB above the noise
   // Schroeder's curve E(t) = Σ_{m ≥ n} e[m] up to the crossing, plus the energy the late
   // line holds beyond it, for n = 0 … crossing.
   std::vector<double> edc;
   std::vector<double> edcDb;    // 10 log10 E(t)/E(0): falls monotonically
   std::vector<double> energy;   // e[n] up to the crossing
   // The energy after tS: the curve before the crossing, the late line's tail after it.
   double EnergyAfter(double tS) const;
   // The tail beyond the crossing: Σ_{n > nc} e[n] ≈ fs ∫_tc^∞ 10^{L(t)/10} dt
   //   = fs 10^{L(tc)/10} / k,  k = −slope ln10 / 10 (1/s).
   double TailEnergy(double fromS) const;
};

// Lundeby, Vigran, Bietz, Vorländer 1995, "Uncertainties of measurements in room
// acoustics" (Acustica 81): the noise from the last tenth, a first line from the peak down
// to 10 dB above it, its crossing with the noise; then, with five intervals per 10 dB of
// decay (at least 10 ms each), the noise from 10 dB past the crossing (at least the last tenth) and the late line
// 5 to 25 dB above the noise, repeated until the crossing moves less than one interval
// (at most five times). Schroeder 1965, "New method of measuring reverberation time"
// (J. Acoust. Soc. Am. 37): E(t) = ∫_t^∞ h² dτ, here up to the crossing plus the late
// line's tail. `found` is false where the level never falls 10 dB above the noise.
Decay AnalyseDecay(const std::vector<double> &energy, double rateHz);

// A decay time from the least-squares line through 10 log10 E(t)/E(0) between `fromDb`
// and `toDb` (both ≤ 0, from > to): T = −60 dB / slope. None when E(t) does not reach
// `toDb` before the crossing.
std::optional<double> DecayTime(const Decay &decay, double fromDb, double toDb);
// That least-squares line itself (the decay time's pictures draw it).
std::optional<DecayLine> DecayFit(const Decay &decay, double fromDb, double toDb);

// Early-to-late energy ratio 10 log10 (E(0) − E(t)) / E(t) at t = `splitS` (C50, C80).
double Clarity(const Decay &decay, double splitS);
// Definition E(0 … t) / E(0) (D50 at 50 ms).
double Definition(const Decay &decay, double splitS);
// Centre time Σ t e / Σ e, with the late line's tail: ∫_tc^∞ t A e^{−kt} dt =
// A e^{−k tc} (tc / k + 1 / k²).
double CentreTime(const Decay &decay);

}  // namespace lsg

#endif
