// Progress of a generator run as lsg-host shows it: without a person, a bar redrawn in
// place on a terminal or a few plain lines in a log (standard error); for a person, a
// progress dialog with Cancel. Both stop the run at the next block after Ctrl-C,
// SIGTERM or SIGHUP. The host calls Update after every appended block.
#ifndef LSG_APP_PROGRESS_H
#define LSG_APP_PROGRESS_H

#include "effect.h"

#include "cli/progress.h"
#include "cli/stop.h"

#include <memory>

class wxProgressDialog;

// The stop handler is the three programs' one (Ctrl-C, SIGTERM, SIGHUP and the other
// catchable signals that would end the process set a flag).
using lsg::InstallStopHandler;
using lsg::StopRequested;

class StderrProgress : public ProgressReporter
{
public:
   explicit StderrProgress(lsg::ProgressStyle style);
   bool Update(int whichTrack, int trackCount, double fraction) override;
   bool Stopped() const { return mStopped; }

private:
   lsg::Progress mProgress;
   int mTrack = -1;   // the track shown last; -1: none yet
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
