// See bands.h.
#include "bands.h"

#include "raisedcosine.h"

#include <cmath>

namespace lsg
{

namespace
{
// Bands above this fraction of the rate are left out.
const double kHighestEdgeOfRate = 0.45;

struct BandRange
{
   int fractions;       // b: bands per octave
   int first, last;     // x of the lowest and the highest band
   const char *const *labels;
};

const char *const kOctaveLabels[] = {"63", "125", "250", "500", "1k", "2k", "4k", "8k"};
const char *const kThirdLabels[] = {"50",  "63",  "80",  "100", "125",  "160",  "200", "250",
                                    "315", "400", "500", "630", "800",  "1k",   "1.25k", "1.6k",
                                    "2k",  "2.5k", "3.15k", "4k", "5k", "6.3k", "8k",   "10k"};
}

bool ParseBandSet(const std::string &text, BandSet &set)
{
   if (text != "octave" && text != "third")
      return false;
   set = text == "octave" ? BandSet::Octave : BandSet::Third;
   return true;
}

std::vector<Band> StandardBands(BandSet set, double rateHz)
{
   const BandRange range = set == BandSet::Octave ? BandRange{1, -4, 3, kOctaveLabels} : BandRange{3, -13, 10, kThirdLabels};
   const double g = std::pow(10.0, 0.3);
   std::vector<Band> bands;
   for (int x = range.first; x <= range.last; ++x)
   {
      Band b;
      b.label = range.labels[x - range.first];
      b.centerHz = 1000.0 * std::pow(g, static_cast<double>(x) / range.fractions);
      b.lowerHz = b.centerHz * std::pow(g, -0.5 / range.fractions);
      b.upperHz = b.centerHz * std::pow(g, 0.5 / range.fractions);
      if (b.upperHz <= kHighestEdgeOfRate * rateHz)
         bands.push_back(b);
   }
   return bands;
}

std::vector<Section> BandPassSections(const Band &band, double rateHz, int order)
{
   const double twoFs = 2.0 * rateHz;
   const double lower = twoFs * std::tan(kPi * band.lowerHz / rateHz);
   const double upper = twoFs * std::tan(kPi * band.upperHz / rateHz);
   const double w0 = std::sqrt(lower * upper), bw = upper - lower;
   // The digital frequency the analog centre maps to, where each section is set to unity.
   const double centreHz = rateHz / kPi * std::atan(w0 / twoFs);
   std::vector<Section> sections;
   for (int k = 1; k <= order; ++k)
   {
      // Low-pass prototype pole p_k = e^{iπ(2k + N − 1)/(2N)}; the band-pass maps it to the
      // two roots of s² − p B s + Ω0² = 0. Of the 2N band-pass poles, the N in the upper half
      // plane each make a section with their conjugate.
      const std::complex<double> p = std::polar(1.0, kPi * (2.0 * k + order - 1) / (2.0 * order));
      const std::complex<double> root = std::sqrt(p * p * bw * bw - 4.0 * w0 * w0);
      for (const std::complex<double> s : {(p * bw + root) / 2.0, (p * bw - root) / 2.0})
      {
         if (s.imag() <= 0)
            continue;
         const std::complex<double> z = (twoFs + s) / (twoFs - s);
         Section sec;
         sec.a1 = -2.0 * z.real();
         sec.a2 = std::norm(z);
         // N zeros at s = 0 (z = 1) and N at infinity (z = −1): 1 − z^-2 in every section.
         sec.b0 = 1.0;
         sec.b2 = -1.0;
         const double gain = 1.0 / std::abs(SectionsResponse({sec}, centreHz, rateHz));
         sec.b0 *= gain;
         sec.b2 *= gain;
         sections.push_back(sec);
      }
   }
   return sections;
}

std::complex<double> SectionsResponse(const std::vector<Section> &sections, double hz, double rateHz)
{
   const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / rateHz), z2 = z1 * z1;
   std::complex<double> h = 1.0;
   for (const Section &s : sections)
      h *= (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
   return h;
}

std::vector<double> FilterForward(const std::vector<double> &x, const std::vector<Section> &sections)
{
   std::vector<double> y = x;
   for (const Section &s : sections)
   {
      // Transposed direct form II.
      double z1 = 0, z2 = 0;
      for (double &v : y)
      {
         const double in = v;
         const double out = s.b0 * in + z1;
         z1 = s.b1 * in - s.a1 * out + z2;
         z2 = s.b2 * in - s.a2 * out;
         v = out;
      }
   }
   return y;
}

}  // namespace lsg
