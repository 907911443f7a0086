// Deterministic maths of the sweep engine (see sweepmath.h). Every function here uses
// only +, −, ×, ÷ and √ on doubles, which IEEE 754 defines to the last bit; the build's
// -ffp-contract=off keeps the compiler from fusing a product into a sum.

#include "sweepmath.h"

#include <cmath>
#include <cstring>

namespace sweepmath
{
namespace
{
// Double-double constants: the value rounded to double, then the rest.
const DoubleDouble kInvTwoPiDD = {0.15915494309189535, -9.839338337591243e-18};   // 1 / 2π
const DoubleDouble kLn2DD = {0.6931471805599453, 2.3190468138462996e-17};
const DoubleDouble kLog2eDD = {1.4426950408889634, 2.0355273740931033e-17};   // 1 / ln 2
const double kTwoPi = 6.283185307179586;
// ln 2 split so that e × kLn2Head is exact for |e| < 2^11 (Cody and Waite).
const double kLn2Head = 6.93147180369123816490e-01;
const double kLn2Tail = 1.90821492927058770002e-10;
// Adding and subtracting 1.5 × 2^52 rounds a double with |x| < 2^51 to the nearest
// integer (ties to even), with plain IEEE additions.
const double kRoundMagic = 6755399441055744.0;

inline double RoundToInt(double x)
{
   return (x + kRoundMagic) - kRoundMagic;
}

// 2^e for −1022 ≤ e ≤ 1023, built from its bits.
inline double PowerOfTwo(int e)
{
   uint64_t bits = (uint64_t)(e + 1023) << 52;
   double d;
   std::memcpy(&d, &bits, sizeof d);
   return d;
}

// x × 2^e for any integer e, exact unless the result leaves the normal range.
double Scale(double x, int e)
{
   while (e > 1023)
   {
      x *= PowerOfTwo(1023);
      e -= 1023;
   }
   while (e < -1022)
   {
      x *= PowerOfTwo(-1022);
      e += 1022;
   }
   return x * PowerOfTwo(e);
}

// a + b = s + e exactly (Knuth).
inline void TwoSum(double a, double b, double &s, double &e)
{
   s = a + b;
   double bb = s - a;
   e = (a - (s - bb)) + (b - bb);
}

// a + b = s + e exactly, provided |a| ≥ |b| or a = 0.
inline void QuickTwoSum(double a, double b, double &s, double &e)
{
   s = a + b;
   e = b - (s - a);
}

inline DoubleDouble Normalize(double hi, double lo)
{
   DoubleDouble r;
   QuickTwoSum(hi, lo, r.hi, r.lo);
   return r;
}

inline DoubleDouble Add(DoubleDouble a, DoubleDouble b)
{
   double s, e, t, f;
   TwoSum(a.hi, b.hi, s, e);
   TwoSum(a.lo, b.lo, t, f);
   e += t;
   QuickTwoSum(s, e, s, e);
   e += f;
   return Normalize(s, e);
}

inline DoubleDouble Mul(DoubleDouble a, DoubleDouble b)
{
   double p, e;
   TwoProduct(a.hi, b.hi, p, e);
   e += a.hi * b.lo + a.lo * b.hi;
   return Normalize(p, e);
}

inline DoubleDouble Mul(DoubleDouble a, double b)
{
   double p, e;
   TwoProduct(a.hi, b, p, e);
   e += a.lo * b;
   return Normalize(p, e);
}

inline DoubleDouble Div(DoubleDouble a, double d)
{
   double q = a.hi / d;
   double p, e;
   TwoProduct(q, d, p, e);
   double r = ((a.hi - p) - e) + a.lo;
   return Normalize(q, r / d);
}

inline DoubleDouble Div(DoubleDouble a, DoubleDouble b)
{
   const double q1 = a.hi / b.hi;
   const DoubleDouble r = Add(a, Mul(b, -q1));
   const double q2 = r.hi / b.hi;
   return Normalize(q1, q2);
}

// The value less its nearest whole number, |hi| < 2^51.
inline DoubleDouble Fraction(DoubleDouble a)
{
   double whole = RoundToInt(a.hi);
   double s, e;
   TwoSum(a.hi - whole, a.lo, s, e);   // a.hi − whole is exact
   return DoubleDouble{s, e};
}

// sin(2π y) for |y| ≤ 0.25 (a little beyond is fine): Taylor series of sin x in
// x = 2π y ∈ [−π/2, π/2] up to x^19; the first omitted term is below 2.6e-16.
inline double SinPoly(double y)
{
   const double x = y * kTwoPi;
   const double x2 = x * x;
   double p = -1.0 / 121645100408832000.0;   // −1/19!
   p = p * x2 + 1.0 / 355687428096000.0;     // 1/17!
   p = p * x2 - 1.0 / 1307674368000.0;       // 1/15!
   p = p * x2 + 1.0 / 6227020800.0;          // 1/13!
   p = p * x2 - 1.0 / 39916800.0;            // 1/11!
   p = p * x2 + 1.0 / 362880.0;              // 1/9!
   p = p * x2 - 1.0 / 5040.0;                // 1/7!
   p = p * x2 + 1.0 / 120.0;                 // 1/5!
   p = p * x2 - 1.0 / 6.0;                   // 1/3!
   return x + x * (x2 * p);
}

// sin(2π (fh + fl)) for a fraction fh ∈ [−0.5, 0.5] with a small correction fl. Beyond
// a quarter turn the angle is mirrored, sin(π − x) = sin x; 0.5 − |fh| is exact there,
// so samples close to a zero crossing keep their relative accuracy.
inline double SinOfFraction(double fh, double fl)
{
   const double a = fh < 0.0 ? -fh : fh;
   const bool mirror = a > 0.25;
   const double half = fh < 0.0 ? -0.5 : 0.5;
   const double y = mirror ? (half - fh) - fl : fh + fl;
   return SinPoly(y);
}
} // namespace

DoubleDouble DivDD(double x, double d)
{
   return Div(DoubleDouble{x, 0.0}, d);
}

DoubleDouble Exp2DD(DoubleDouble x)
{
   // 2^x = 2^i × e^(r ln 2) with i the nearest integer; e^y = (e^(y/256))^256, the
   // Taylor series of e^(y/256) (|y/256| < 1e-3) to the 9th power, then 8 squarings.
   if (!(std::fabs(x.hi) <= 1000.0))
      return DoubleDouble{Exp2(x.hi), 0.0};   // NaN, or beyond the range: 0 or inf
   const double whole = RoundToInt(x.hi);
   DoubleDouble r;
   TwoSum(x.hi - whole, x.lo, r.hi, r.lo);
   DoubleDouble y = Mul(r, kLn2DD);
   y.hi *= 1.0 / 256.0;
   y.lo *= 1.0 / 256.0;
   DoubleDouble sum = {1.0, 0.0};
   for (int k = 9; k >= 1; --k)
      sum = Add(DoubleDouble{1.0, 0.0}, Div(Mul(y, sum), (double)k));
   for (int k = 0; k < 8; ++k)
      sum = Mul(sum, sum);
   const int e = (int)whole;
   return DoubleDouble{Scale(sum.hi, e), Scale(sum.lo, e)};
}

DoubleDouble LnDD(DoubleDouble x)
{
   // One Newton step from the double logarithm y0: ln x = y0 + ln(x e^−y0), and
   // x e^−y0 = 1 + z with |z| ~ 2^-52, so ln(1 + z) = z − z²/2 to 2^-150.
   const double y0 = Log(x.hi);
   if (!(std::fabs(y0) < 1e300))
      return DoubleDouble{y0, 0.0};   // NaN, ±inf
   const DoubleDouble t = Exp2DD(Mul(kLog2eDD, -y0));   // e^−y0
   const DoubleDouble z = Add(Mul(x, t), DoubleDouble{-1.0, 0.0});
   return Add(DoubleDouble{y0, 0.0}, Normalize(z.hi, z.lo - 0.5 * z.hi * z.hi));
}

double Exp2(double x, double xlo)
{
   if (x != x)
      return x;
   if (x >= 1024.0)
      return HUGE_VAL;
   if (x < -1100.0)
      return 0.0;
   const double whole = RoundToInt(x);
   const double r = (x - whole) + xlo;
   const double y = r * kLn2DD.hi + r * kLn2DD.lo;   // |y| ≤ 0.35
   // Taylor series of e^y to y^16 (the first omitted term is below 1e-21).
   const double c[] = {1.0, 1.0, 1.0 / 2, 1.0 / 6, 1.0 / 24, 1.0 / 120, 1.0 / 720,
                       1.0 / 5040, 1.0 / 40320, 1.0 / 362880, 1.0 / 3628800,
                       1.0 / 39916800, 1.0 / 479001600, 1.0 / 6227020800.0,
                       1.0 / 87178291200.0, 1.0 / 1307674368000.0, 1.0 / 20922789888000.0};
   double p = c[16];
   for (int k = 15; k >= 0; --k)
      p = p * y + c[k];
   return Scale(p, (int)whole);
}

double Exp(double x)
{
   if (!(x > -1e300 && x < 1e300))
      return x != x ? x : (x > 0 ? HUGE_VAL : 0.0);
   double p, e;
   TwoProduct(x, kLog2eDD.hi, p, e);
   return Exp2(p, e + x * kLog2eDD.lo);
}

// ln m for m ∈ [√½, √2] through 2 atanh z, z = (m − 1) / (m + 1), |z| ≤ 0.172; with
// the numerator and denominator given separately so that ln(1 + x) keeps small x exact.
static double LogNear1(double num, double den)
{
   const double z = num / den;
   const double z2 = z * z;
   double p = 1.0 / 23;
   for (int k = 21; k >= 3; k -= 2)
      p = p * z2 + 1.0 / k;
   return 2.0 * z + 2.0 * z * (z2 * p);
}

double Log(double x)
{
   if (x != x || x < 0.0)
      return NAN;
   if (x == 0.0)
      return -HUGE_VAL;
   if (x == HUGE_VAL)
      return x;
   int e = 0;
   if (x < 2.2250738585072014e-308)   // subnormal: bring into the normal range
   {
      x *= PowerOfTwo(54);
      e -= 54;
   }
   uint64_t bits;
   std::memcpy(&bits, &x, sizeof bits);
   e += (int)((bits >> 52) & 0x7ff) - 1023;
   bits = (bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL;
   double m;
   std::memcpy(&m, &bits, sizeof m);   // m ∈ [1, 2)
   if (m > 1.4142135623730951)
   {
      m *= 0.5;
      e += 1;
   }
   const double lm = LogNear1(m - 1.0, m + 1.0);   // m − 1 is exact
   return (double)e * kLn2Head + (lm + (double)e * kLn2Tail);
}

double Log1p(double x)
{
   if (x > -0.2928932188134524 && x < 0.41421356237309503)
      return LogNear1(x, 2.0 + x);
   return Log(1.0 + x);
}

double SinTurns(double t)
{
   return SinOfFraction(t - RoundToInt(t), 0.0);
}

double CosTurns(double t)
{
   // cos(2π t) = sin(2π (¼ − |f|)) with f the fraction of t; ¼ − |f| is exact for
   // |f| ≥ ⅛ (around the zeros), and close to ¼ where cos is near ±1.
   // Near f = 0, cos = 1 − 2 sin²(π f) rounds once, at the end, like a correctly
   // rounded cosine.
   double f = t - RoundToInt(t);
   f = f < 0.0 ? -f : f;
   if (f <= 0.125)
   {
      const double s = SinPoly(0.5 * f);
      return 1.0 - 2.0 * (s * s);
   }
   return SinOfFraction(0.25 - f, 0.0);
}

SweepConstants SweepConstantsFor(bool logarithmic, double fs, double f1, double f2, double L)
{
   SweepConstants k;
   k.logarithmic = logarithmic;
   k.L = L;
   k.w1 = kTwoPi * f1 / fs;
   k.w2 = kTwoPi * f2 / fs;
   k.dw = k.w2 - k.w1;
   k.rho = k.w2 / k.w1;
   // The engine's own log and exp2, not the C library's: the constants, and with
   // them every sample, are then the same bits in the 32-bit and the 64-bit build.
   k.N = Log(k.rho) / kLn2DD.hi;
   k.P = L / k.N;
   k.K = Exp2(-k.N) * kTwoPi * k.P / kLn2DD.hi * f2 / fs;

   // 2π as the engine states it (6.283185307179586), in turns: 2π / 2π_exact.
   const DoubleDouble turnsPerRadian2Pi = Mul(kInvTwoPiDD, kTwoPi);
   if (logarithmic)
   {
      // turns(n) = ω1 L / ln ρ × (ρ^(n/L) − 1) / 2π with ω1 = 2π f1 / fs, ρ = f2 / f1:
      // the engine's K × (2^(n/P) − 1) without rounding K and P to doubles.
      if (!(f1 > 0.0) || !(f2 > 0.0) || f1 == f2 || !std::isfinite(f1) || !std::isfinite(f2))
         return k;
      const DoubleDouble ratio = DivDD(f2, f1);
      if (!(ratio.hi > 0.0 && ratio.hi < 1e300 && ratio.hi > 1e-300))
         return k;
      const DoubleDouble lnRho = LnDD(ratio);
      k.octavesPerSample = Div(Mul(lnRho, kLog2eDD), L);   // 1/P = log2 ρ / L
      k.turnsScale = Div(Mul(Div(Mul(turnsPerRadian2Pi, f1), fs), L), lnRho);
      k.phaseDefined = true;
      return k;
   }
   // turns(n) = (ω1 n + ½ Δω n² / L) / 2π with ω1 = 2π f1 / fs, Δω = 2π (f2 − f1) / fs.
   if (!std::isfinite(f1) || !std::isfinite(f2) || !std::isfinite(fs) || !(fs > 0.0))
      return k;
   DoubleDouble df;
   TwoSum(f2, -f1, df.hi, df.lo);
   k.turnsPerSample = Div(Mul(turnsPerRadian2Pi, f1), fs);
   k.turnsPerSampleSq = Div(Div(Mul(turnsPerRadian2Pi, df), fs), 2.0 * L);
   k.phaseDefined = true;
   return k;
}

namespace
{
const double kMaxPhaseTurns = 1099511627776.0;   // 2^40
}

bool SweepPhase::Covers(const SweepConstants &k, int64_t ns)
{
   if (ns < 0 || (double)ns > kMaxPhaseTurns || !std::isfinite(k.L) || !(k.L > 0.0) || !k.phaseDefined)
      return false;
   const double n = (double)ns;
   if (k.logarithmic)
   {
      const double maxOctaves = k.octavesPerSample.hi * n;
      if (!(std::fabs(maxOctaves) <= 900.0))
         return false;
      const double maxTurns = std::fabs(k.turnsScale.hi) * (1.0 + Exp2(maxOctaves > 0 ? maxOctaves : 0.0));
      return maxTurns <= kMaxPhaseTurns;
   }
   const double maxTurns = std::fabs(k.turnsPerSample.hi) * n + std::fabs(k.turnsPerSampleSq.hi) * n * n;
   return maxTurns <= kMaxPhaseTurns;
}

bool SweepPhase::Init(const SweepConstants &k, int64_t ns)
{
   if (!Covers(k, ns))
      return false;
   mLog = k.logarithmic;
   if (!mLog)
   {
      mA = k.turnsPerSample;
      mC = k.turnsPerSampleSq;
      return true;
   }
   mOctavesPerSample = k.octavesPerSample;
   mTurnsScale = k.turnsScale;
   mTurnsOffset = DoubleDouble{mTurnsScale.hi - RoundToInt(mTurnsScale.hi), mTurnsScale.lo};

   // Steps 2^(mB/P) between the anchors 2^(64iB/P) of the block factors.
   mBlockSteps.resize(kStepsPerAnchor);
   for (int m = 0; m < kStepsPerAnchor; ++m)
      mBlockSteps[(size_t)m] = Exp2DD(Mul(mOctavesPerSample, (double)m * kBlockSamples));
   mAnchorIndex = -1;

   // T_k = 2^(k/P) for k < tableSize, as 2^(32i/P) × 2^(j/P), k = 32i + j.
   const int64_t tableSize = ns < kBlockSamples ? ns : kBlockSamples;
   const int kStep = 32;
   std::vector<DoubleDouble> coarse((size_t)(tableSize / kStep + 1)), fine(kStep);
   for (size_t i = 0; i < coarse.size(); ++i)
      coarse[i] = Exp2DD(Mul(mOctavesPerSample, (double)(i * kStep)));
   for (int j = 0; j < kStep; ++j)
      fine[(size_t)j] = Exp2DD(Mul(mOctavesPerSample, (double)j));
   mTableHi.resize((size_t)tableSize);
   mTableHiHead.resize((size_t)tableSize);
   mTableHiTail.resize((size_t)tableSize);
   mTableLo.resize((size_t)tableSize);
   for (int64_t i = 0; i < tableSize; ++i)
   {
      DoubleDouble t = Mul(coarse[(size_t)(i / kStep)], fine[(size_t)(i % kStep)]);
      mTableHi[(size_t)i] = t.hi;
      Split(t.hi, mTableHiHead[(size_t)i], mTableHiTail[(size_t)i]);
      mTableLo[(size_t)i] = t.lo;
   }
   return true;
}

namespace
{
bool gWideVectorsAllowed = true;
}

DoubleDouble SweepPhase::BlockFactor(int64_t first) const
{
   // 2^(b/P) = 2^(64iB/P) × 2^(mB/P) for b = (64i + m) × B: one exact anchor per 64
   // blocks (kept for the next blocks), one double-double product per block.
   const int64_t block = first / kBlockSamples;
   const int64_t anchor = block / kStepsPerAnchor;
   if (anchor != mAnchorIndex)
   {
      mAnchor = Exp2DD(Mul(mOctavesPerSample, (double)(anchor * kStepsPerAnchor * kBlockSamples)));
      mAnchorIndex = anchor;
   }
   return Mul(mAnchor, mBlockSteps[(size_t)(block % kStepsPerAnchor)]);
}

void SetWideVectors(bool allowed)
{
   gWideVectorsAllowed = allowed;
}

bool WideVectorsInUse()
{
   return gWideVectorsAllowed && __builtin_cpu_supports("avx2");
}

// The loops are built twice, for the build's baseline (SSE2) and for AVX2: the same
// element-wise IEEE operations either way, two or four lanes at a time, so the values
// are the same. "avx2" does not enable fused multiply-add, and -ffp-contract=off would
// forbid it anyway.
void SweepPhase::Block(int64_t first, int count, double *sine, double *octaveGain) const
{
   if (WideVectorsInUse())
      BlockAvx2(first, count, sine, octaveGain);
   else
      BlockBaseline(first, count, sine, octaveGain);
}

__attribute__((target("avx2"))) void SweepPhase::BlockAvx2(int64_t first, int count, double *sine,
                                                          double *octaveGain) const
{
   BlockLoops(first, count, sine, octaveGain);
}

void SweepPhase::BlockBaseline(int64_t first, int count, double *sine, double *octaveGain) const
{
   BlockLoops(first, count, sine, octaveGain);
}

inline __attribute__((always_inline)) void SweepPhase::BlockLoops(int64_t first, int count, double *sine,
                                                                 double *octaveGain) const
{
   const double b = (double)first;
   if (mLog)
   {
      // turns(b + k) = G × T_k − offset, G = K/2π × 2^(b/P).
      const DoubleDouble F = BlockFactor(first);
      const DoubleDouble G = Mul(mTurnsScale, F);
      double gHead, gTail;
      Split(G.hi, gHead, gTail);
      const double gHi = G.hi, gLo = G.lo, fHi = F.hi;
      const double oHi = mTurnsOffset.hi, oLo = mTurnsOffset.lo;
      const double *tHi = mTableHi.data(), *tHead = mTableHiHead.data();
      const double *tTail = mTableHiTail.data(), *tLo = mTableLo.data();
      for (int k = 0; k < count; ++k)
      {
         // Exact product of the hi parts (Dekker), the cross terms in plain double.
         const double p = gHi * tHi[k];
         const double pe = ((gHead * tHead[k] - p) + gHead * tTail[k] + gTail * tHead[k]) + gTail * tTail[k];
         const double pl = pe + (gHi * tLo[k] + gLo * tHi[k]);
         // Less the offset, exactly (Knuth's two-sum).
         const double s = p - oHi;
         const double bb = s - p;
         const double se = (p - (s - bb)) + (-oHi - bb);
         const double lo = (se + pl) - oLo;
         const double fh = s - RoundToInt(s);
         sine[k] = SinOfFraction(fh, lo);
         octaveGain[k] = fHi * tHi[k];
      }
      return;
   }

   // turns(b + k) = T_b + S_b × k + c × k², T_b = turns(b) and S_b = a + 2bc less their
   // whole turns (k is an integer, so whole turns of S_b add whole turns only).
   DoubleDouble bb2;
   TwoProduct(b, b, bb2.hi, bb2.lo);
   const DoubleDouble Tb = Fraction(Add(Mul(mA, b), Mul(mC, bb2)));
   const DoubleDouble Sb = Fraction(Add(mA, Mul(mC, 2.0 * b)));
   double sHead, sTail, cHead, cTail;
   Split(Sb.hi, sHead, sTail);
   Split(mC.hi, cHead, cTail);
   const double tbHi = Tb.hi, tbLo = Tb.lo, sHi = Sb.hi, sLo = Sb.lo, cHi = mC.hi, cLo = mC.lo;
   for (int k = 0; k < count; ++k)
   {
      // k < 2^10 and k² < 2^20: with the 26-bit halves of S_b and c each product below
      // is exact, so p + pe = k × S_b.hi and q + qe = k² × c.hi without error.
      const double x = (double)k;
      const double x2 = x * x;
      const double p = x * sHi;
      const double pe = (x * sHead - p) + x * sTail;
      const double q = x2 * cHi;
      const double qe = (x2 * cHead - q) + x2 * cTail;
      const double h1 = tbHi + p;
      const double b1 = h1 - tbHi;
      const double e1 = (tbHi - (h1 - b1)) + (p - b1);
      const double h2 = h1 + q;
      const double b2 = h2 - h1;
      const double e2 = (h1 - (h2 - b2)) + (q - b2);
      const double lo = ((e1 + e2) + (pe + qe)) + ((tbLo + x * sLo) + x2 * cLo);
      const double fh = h2 - RoundToInt(h2);
      sine[k] = SinOfFraction(fh, lo);
   }
   (void)octaveGain;
}
} // namespace sweepmath
