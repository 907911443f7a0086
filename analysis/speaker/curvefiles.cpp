// The curves' text forms; see curvefiles.h.
#include "curvefiles.h"

#include <charconv>

namespace lsg
{
const char *const kCurveCsvHeader =
   "freq_hz,magnitude_db,phase_deg,phase_unwrapped_deg,group_delay_s,minimum_phase_deg,excess_delay_s";

namespace
{
// Enough digits that a value read back is the one written to 1e-9 relative.
std::string Number(double v)
{
   // The same text as printf's %.10g, without its locale and stream machinery.
   char text[40];
   const std::to_chars_result r = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 10);
   return std::string(text, r.ptr);
}
}  // namespace

std::string FrdText(const ResponseCurves &c, const std::string &comment)
{
   std::string line = comment;
   for (char &ch : line)
      if (ch == '\n' || ch == '\r')
         ch = ' ';
   std::string text = "* " + line + "\n";
   for (std::size_t i = 0; i < c.freqHz.size(); ++i)
      text += Number(c.freqHz[i]) + " " + Number(c.magnitudeDb[i]) + " " + Number(c.phaseDeg[i]) + "\n";
   return text;
}

std::string CsvText(const ResponseCurves &c)
{
   std::string text = std::string(kCurveCsvHeader) + "\n";
   for (std::size_t i = 0; i < c.freqHz.size(); ++i)
      text += Number(c.freqHz[i]) + "," + Number(c.magnitudeDb[i]) + "," + Number(c.phaseDeg[i]) + "," +
              Number(c.unwrappedDeg[i]) + "," + Number(c.groupDelayS[i]) + "," + Number(c.minimumPhaseDeg[i]) + "," +
              Number(c.excessDelayS[i]) + "\n";
   return text;
}

}  // namespace lsg
