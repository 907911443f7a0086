// Progress of a long stage on standard error, as the three programs show it: a bar
// redrawn in place when the stream is a terminal, a few plain lines otherwise (a log
// never gets a carriage return), nothing with --quiet. A program makes one Progress and
// calls Show() as the work goes on, End() when a stage ends early.
#ifndef LSG_CLI_PROGRESS_H
#define LSG_CLI_PROGRESS_H

#include <cstdio>
#include <string>

namespace lsg
{
enum class ProgressStyle
{
   Bar,     // "\rLABEL [####....]  12.3%", redrawn at every tenth of a percent
   Lines,   // "LABEL: 0%" when a stage starts, then "LABEL: 25%" ... "LABEL: 100%", one
            // line for each quarter reached, whatever the steps
   Silent
};

// Bar on a terminal, Lines elsewhere, Silent when quiet.
ProgressStyle StyleFor(std::FILE *stream, bool quiet);

class Progress
{
public:
   explicit Progress(ProgressStyle style, std::FILE *stream = stderr);
   ~Progress();
   Progress(const Progress &) = delete;
   Progress &operator=(const Progress &) = delete;

   // `label` names the stage ("track 1/2", "analysing"); a new label starts a new line.
   // `fraction` from 0 to 1.
   void Show(const std::string &label, double fraction);
   // Ends a bar that has not reached 100 % with a newline, so that a message that
   // follows starts on a line of its own.
   void End();

private:
   void DrawBar(const std::string &label, int permille);
   void WriteLine(const std::string &label, int permille);

   ProgressStyle mStyle;
   std::FILE *mStream;
   std::string mLabel;
   int mPermille = -1;   // last shown, 0 to 1000; -1: nothing on the line
   int mQuartersWritten = 0;   // Lines: the quarters of this stage written so far
   bool mOpenLine = false;
};
}

#endif
