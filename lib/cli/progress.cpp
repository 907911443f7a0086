// Progress on standard error; see progress.h.
#include "progress.h"

#include <unistd.h>

namespace
{
const int kBarWidthChars = 40;
const int kPermilleFull = 1000;
const int kPermilleQuarter = 250;

int ToPermille(double fraction)
{
   if (!(fraction > 0.0))
      return 0;
   return fraction >= 1.0 ? kPermilleFull : static_cast<int>(fraction * kPermilleFull);
}
}

namespace lsg
{
ProgressStyle StyleFor(std::FILE *stream, bool quiet)
{
   if (quiet)
      return ProgressStyle::Silent;
   return isatty(fileno(stream)) == 1 ? ProgressStyle::Bar : ProgressStyle::Lines;
}

Progress::Progress(ProgressStyle style, std::FILE *stream) : mStyle(style), mStream(stream) {}

Progress::~Progress()
{
   End();
}

void Progress::Show(const std::string &label, double fraction)
{
   const int permille = ToPermille(fraction);
   if (mStyle == ProgressStyle::Bar)
      DrawBar(label, permille);
   else if (mStyle == ProgressStyle::Lines)
      WriteLine(label, permille);
   mLabel = label;
   mPermille = permille;
}

void Progress::End()
{
   if (mOpenLine)
   {
      std::fputc('\n', mStream);
      std::fflush(mStream);
   }
   mOpenLine = false;
   mPermille = -1;
   mLabel.clear();
}

void Progress::DrawBar(const std::string &label, int permille)
{
   if (label == mLabel && permille == mPermille)
      return;
   if (label != mLabel && mOpenLine)
      std::fputc('\n', mStream);
   const int filled = permille * kBarWidthChars / kPermilleFull;
   std::fprintf(mStream, "\r%s [%s%s] %5.1f%%", label.c_str(), std::string(static_cast<std::size_t>(filled), '#').c_str(),
                std::string(static_cast<std::size_t>(kBarWidthChars - filled), '.').c_str(), permille / 10.0);
   mOpenLine = permille < kPermilleFull;
   if (!mOpenLine)
      std::fputc('\n', mStream);
   std::fflush(mStream);
}

void Progress::WriteLine(const std::string &label, int permille)
{
   // In a log a redrawn bar would be thousands of lines: one line when a stage starts
   // and one for each further quarter done, also for the quarters that one step jumped
   // over (a track of two blocks goes from 0 to 54 and 100 %: 0, 25, 50, 75, 100).
   // A step back writes nothing: each quarter once.
   if (label != mLabel || mPermille < 0)
   {
      std::fprintf(mStream, "%s: 0%%\n", label.c_str());
      mQuartersWritten = 0;
   }
   for (const int quarter = permille / kPermilleQuarter; mQuartersWritten < quarter;)
      std::fprintf(mStream, "%s: %d%%\n", label.c_str(), ++mQuartersWritten * 25);
   std::fflush(mStream);
}
}
