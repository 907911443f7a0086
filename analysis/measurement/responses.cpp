// The maths on a deconvolved cycle held as a circular buffer, and the few formats the
// stages share; see stages.h.
#include "stages.h"

#include "error.h"
#include "raisedcosine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lsg
{
namespace
{
// Where sample i of a circular block of n samples is stored (i may be negative), and the
// place after `at`: one division per stretch instead of one per sample.
std::size_t Circular(int64_t i, int64_t n)
{
   return static_cast<std::size_t>(((i % n) + n) % n);
}
std::size_t NextCircular(std::size_t at, std::size_t n)
{
   return at + 1 == n ? 0 : at + 1;
}

// A window of h (circular) from `from` to `to`, rising by a raised cosine over its first
// `fadeIn` samples and falling over its last `fadeOut`, written to out[0 … to − from).
void Window(const WindowCut &c, double *out)
{
   const int64_t n = static_cast<int64_t>(c.h.size());
   std::size_t at = Circular(c.from, n);
   for (int64_t i = c.from; i < c.to; ++i, at = NextCircular(at, c.h.size()))
      out[i - c.from] = FadeGain(i - c.from, c.to - c.from, c.fadeIn, c.fadeOut) * c.h[at];
}
}  // namespace

double FadeGain(int64_t i, int64_t length, int64_t fadeIn, int64_t fadeOut)
{
   if (i < fadeIn)
      return RaisedCosine(static_cast<double>(i) / static_cast<double>(fadeIn));
   if (length - 1 - i < fadeOut)
      return RaisedCosine(static_cast<double>(length - 1 - i) / static_cast<double>(fadeOut));
   return 1.0;
}

std::string Num(double v, int decimals)
{
   char text[64];
   std::snprintf(text, sizeof text, "%.*f", decimals, v);
   return text;
}

std::string NumG(double v)
{
   char text[32];
   std::snprintf(text, sizeof text, "%g", v);
   return text;
}

double MeanSquare(const RealBuffer &h, int64_t from, int64_t to)
{
   const int64_t n = static_cast<int64_t>(h.size());
   double sum = 0;
   int64_t count = 0;
   for (std::size_t at = Circular(from, n); from + count < to; ++count, at = NextCircular(at, h.size()))
   {
      const double v = h[at];
      sum += v * v;
   }
   return count ? sum / static_cast<double>(count) : 0.0;
}

std::vector<float> Cut(const RealBuffer &h, int64_t from, int64_t count)
{
   const int64_t n = static_cast<int64_t>(h.size());
   std::vector<float> out(static_cast<std::size_t>(count));
   std::size_t at = Circular(from, n);
   for (float &v : out)
   {
      v = static_cast<float>(h[at]);
      at = NextCircular(at, h.size());
   }
   return out;
}

const SpectrumBuffer &WindowSpectrum(BlockSpectra &spectra, int slot, const WindowCut &cut, int64_t &size)
{
   Window(cut, spectra.Block(static_cast<std::size_t>(cut.to - cut.from), slot));
   return spectra.Transform(slot, size);
}

// The difference of the logarithms, not the logarithm of the quotient: a quotient of a
// silent and a loud power would underflow to 0 (or overflow) and give an infinity.
double PowerRatioDb(double num, double den)
{
   const double kFloor = 1e-300;
   return 10.0 * (std::log10(std::max(num, kFloor)) - std::log10(std::max(den, kFloor)));
}

// The responses are kept as 32-bit floats. A recording loud enough that the filters, the
// resampler or the deconvolution carry a sample past the largest float (about 3.4e38)
// has no response to report: refused, naming the response and the recording's peak.
void RequireFinite(const std::vector<float> &samples, const std::string &what, double recordingPeak)
{
   for (float v : samples)
      if (!std::isfinite(v))
      {
         char peak[32];
         std::snprintf(peak, sizeof peak, "%.3g", recordingPeak);
         throw AnalysisError(what + " leaves the range of 32-bit floats: the recording's samples (up to " + peak +
                             ") are too large to analyse");
      }
}

}  // namespace lsg
