// Progress of a generator run as lsg-host shows it: without a person, a bar redrawn in
// place on a terminal or a few plain lines in a log (standard error); for a person, a
// progress dialog with Cancel. Both stop the run at the next block after Ctrl-C,
// SIGTERM or SIGHUP. The host calls Update after every appended block.
#ifndef LSG_APP_PROGRESS_H
#define LSG_APP_PROGRESS_H

#include "effect.h"

#include <memory>

class wxProgressDialog;

// Installs the handler of Ctrl-C, SIGTERM, SIGHUP and the other catchable signals that
// would end the process; afterwards StopRequested() tells whether one arrived.
void InstallStopHandler();
bool StopRequested();

class StderrProgress : public ProgressReporter
{
public:
   // `terminal`: standard error is a terminal, where the bar can be redrawn in place.
   explicit StderrProgress(bool terminal);
   bool Update(int whichTrack, int trackCount, double fraction) override;
   bool Stopped() const { return mStopped; }

private:
   void DrawBar(int whichTrack, int trackCount, int permille);
   void WriteLine(int whichTrack, int trackCount, int permille);

   bool mTerminal;
   int mTrack = -1;
   int mPermille = -1;   // last shown, 0 to 1000
   bool mStopped = false;
};

class DialogProgress : public ProgressReporter
{
public:
   DialogProgress();
   ~DialogProgress() override;
   bool Update(int whichTrack, int trackCount, double fraction) override;
   bool Stopped() const { return mStopped; }

private:
   std::unique_ptr<wxProgressDialog> mDialog;
   int mTrack = -1;
   int mPermille = -1;
   bool mStopped = false;
};

#endif
