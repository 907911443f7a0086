// Progress of a generator run as lsg-host shows it: a bar on standard error without a
// person, a progress dialog with Cancel for a person. Both stop the run at the next
// block after Ctrl-C. The host calls Update after every appended block.
#ifndef LSG_APP_PROGRESS_H
#define LSG_APP_PROGRESS_H

#include "effect.h"

#include <memory>

class wxProgressDialog;

// Installs the handler of Ctrl-C and SIGTERM; afterwards StopRequested() tells whether
// either arrived.
void InstallStopHandler();
bool StopRequested();

class StderrProgress : public ProgressReporter
{
public:
   bool Update(int whichTrack, int trackCount, double fraction) override;
   bool Stopped() const { return mStopped; }

private:
   int mTrack = -1;
   int mPermille = -1;   // last drawn, 0 to 1000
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
