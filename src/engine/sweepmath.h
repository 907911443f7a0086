// Deterministic maths of the sweep engine: double-double arithmetic, scalar exp2 / log /
// log1p, the sine of a phase given in whole turns, the constants of one sweep, and
// SweepPhase, which the engine's Generate() calls block by block for sin φ(n). Only IEEE
// basic operations (+ − × ÷ √), never the C library's maths, so the 32-bit and the
// 64-bit builds compute the same bits.
#ifndef SWEEPMATH_H
#define SWEEPMATH_H

#include <cstdint>
#include <vector>

namespace sweepmath
{
// An unevaluated sum hi + lo of two doubles (about 106 significant bits).
struct DoubleDouble
{
   double hi, lo;
};

// 2^27 + 1: Dekker's splitting factor for 53-bit doubles.
const double kSplitFactor = 134217729.0;

// a = head + tail with both halves of at most 26 significant bits, so that the product
// of two heads, or of a head and a tail, is exact.
inline void Split(double a, double &head, double &tail)
{
   double t = kSplitFactor * a;
   head = t - (t - a);
   tail = a - head;
}

// a × b = p + e exactly (Dekker).
inline void TwoProduct(double a, double b, double &p, double &e)
{
   double ah, al, bh, bl;
   Split(a, ah, al);
   Split(b, bh, bl);
   p = a * b;
   e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// 2^x for |x| < 1000, relative error below 2^-95.
DoubleDouble Exp2DD(DoubleDouble x);
// x / d as a double-double (remainder carried in lo).
DoubleDouble DivDD(double x, double d);
// ln x for x > 0, relative error below 2^-95.
DoubleDouble LnDD(DoubleDouble x);

// 2^(x + xlo), relative error a few units in the last place; 0 / inf beyond the range.
double Exp2(double x, double xlo = 0.0);
// exp(x) = 2^(x × log2 e), a few units in the last place.
double Exp(double x);
// Natural logarithm of x > 0 (NaN for x < 0 or NaN, −inf for 0, inf for inf).
double Log(double x);
// ln(1 + x) for x > −1, accurate relative to the result also for small x.
double Log1p(double x);

// sin(2π t) and cos(2π t) for |t| < 2^50 turns: the whole turns are removed exactly
// before the polynomial, so the result is as accurate for t = 1e5 as for t = 0.1.
double SinTurns(double t);
double CosTurns(double t);

// The block loops run four lanes wide (AVX2) when the processor has it and this is
// allowed (the default), else two (SSE2); tests switch it to compare the two.
void SetWideVectors(bool allowed);
bool WideVectorsInUse();

// Constants of one sweep, from the sample rate fs (Hz), the start and end frequencies
// f1, f2 (Hz) and the exact sweep length L = D × fs (samples, not rounded). The doubles
// shape the envelopes (and give the phase where the double-double set-up does not
// reach); the double-doubles are the phase in turns, taken straight from the record
// and not from the rounded doubles (that alone would move phases of 1e5 rad by 1e-11).
struct SweepConstants
{
   bool logarithmic = false;   // equal time per octave; otherwise the phase is quadratic
   double L = 0;               // exact sweep length, samples
   double w1 = 0, w2 = 0;      // start and end angular frequency, rad/sample: 2π f / fs
   double dw = 0;              // w2 − w1
   double rho = 0;             // w2 / w1
   double N = 0;               // octaves swept: ln ρ / ln 2
   double P = 0;               // samples per octave: L / N
   double K = 0;               // phase scale of the logarithmic sweep: 2^−N × 2π × P / ln 2 × f2 / fs

   // False when the record gives no double-double phase (frequencies or rate not finite,
   // a logarithmic ratio f2 / f1 that is not a positive number within 1e±300).
   bool phaseDefined = false;
   DoubleDouble octavesPerSample{0, 0};   // logarithmic: 1/P = log2 ρ / L
   DoubleDouble turnsScale{0, 0};         // logarithmic: K / 2π
   DoubleDouble turnsPerSample{0, 0};     // linear and pink: a = ω1 / 2π
   DoubleDouble turnsPerSampleSq{0, 0};   // linear and pink: c = Δω / (4π L)
};
SweepConstants SweepConstantsFor(bool logarithmic, double fs, double f1, double f2, double L);

// sin φ(n) of one sweep, for consecutive blocks of samples. φ is evaluated in turns as
// a double-double straight from the record (fs, f1, f2, L; 2π = 6.283185307179586),
// the whole turns dropped exactly and the fraction's sine taken by a polynomial, so
// every value is within a few units in the last place of the sine of the exact phase:
//   linear, pink: φ(n) = n × (ω1 + ½ × Δω × n / L), ω1 = 2π f1 / fs, Δω = 2π (f2 − f1) / fs
//   logarithmic:  φ(n) = K × (2^(n/P) − 1) with K = ω1 L / ln ρ, P = L / log2 ρ, ρ = f2 / f1
// (the constants are not rounded to doubles first: that alone would move phases of
// 1e5 rad by 1e-11 rad).
// The per-sample loop uses the same operations in the same order for every element, so
// the result does not depend on whether or how wide the compiler vectorises it.
class SweepPhase
{
public:
   static const int kBlockSamples = 1024;

   // True when the phases of samples 0..ns−1 lie in the range in which the kernels are
   // exact to the last bit (at most 2^40 turns, finite constants, at most 900 octaves);
   // otherwise the caller has to use another path.
   static bool Covers(const SweepConstants &k, int64_t ns);

   // Prepares the tables for samples 0..ns−1; false (and nothing prepared) when the
   // sweep is not covered.
   bool Init(const SweepConstants &k, int64_t ns);

   // sin φ(n) for n = first … first + count − 1 into sine[0 … count−1]; for the
   // logarithmic sweep also 2^(n/P) into octaveGain (rounded to double). first must be
   // a multiple of kBlockSamples and count at most kBlockSamples.
   void Block(int64_t first, int count, double *sine, double *octaveGain) const;

private:
   void BlockAvx2(int64_t first, int count, double *sine, double *octaveGain) const;
   void BlockBaseline(int64_t first, int count, double *sine, double *octaveGain) const;
   void BlockLoops(int64_t first, int count, double *sine, double *octaveGain) const;
   DoubleDouble BlockFactor(int64_t first) const;   // 2^(first/P)

   static const int kStepsPerAnchor = 64;

   bool mLog = false;
   DoubleDouble mOctavesPerSample{0, 0};   // 1/P = log2 ρ / L
   // Logarithmic: turns(n) = G_b × T_k − frac(K / 2π), with n = b + k, G_b = K / 2π ×
   // 2^(b/P) and T_k = 2^(k/P); the tables hold T_k's hi part, its Dekker split and lo.
   std::vector<double> mTableHi, mTableHiHead, mTableHiTail, mTableLo;
   std::vector<DoubleDouble> mBlockSteps;   // 2^(mB/P), m < kStepsPerAnchor
   mutable int64_t mAnchorIndex = -1;       // last anchor used, and its 2^(64iB/P)
   mutable DoubleDouble mAnchor{1, 0};
   DoubleDouble mTurnsScale{0, 0};   // K / 2π
   DoubleDouble mTurnsOffset{0, 0};  // K / 2π less its whole turns
   // Linear and pink: turns(n) = a × n + c × n², a = ω1 / 2π, c = Δω / (4π L).
   DoubleDouble mA{0, 0}, mC{0, 0};
};
} // namespace sweepmath

#endif
