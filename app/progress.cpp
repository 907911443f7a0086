// Progress on standard error and the progress dialog; see progress.h.
#include "progress.h"

#include <wx/progdlg.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace
{
const int kPermilleFull = 1000;

int ToPermille(double fraction)
{
   if (!(fraction > 0.0))
      return 0;
   return fraction >= 1.0 ? kPermilleFull : static_cast<int>(fraction * kPermilleFull);
}
}

StderrProgress::StderrProgress(lsg::ProgressStyle style) : mProgress(style) {}

bool StderrProgress::Update(int whichTrack, int trackCount, double fraction)
{
   const std::string label = "track " + std::to_string(whichTrack + 1) + "/" + std::to_string(trackCount);
   // The module reports a track first after its first block (a quarter or more of a
   // short track): the track's bar starts at 0 % all the same.
   if (whichTrack != mTrack)
      mProgress.Show(label, 0.0);
   mTrack = whichTrack;
   mProgress.Show(label, fraction);
   if (StopRequested() && !mStopped)
   {
      mStopped = true;
      mProgress.End();
      fprintf(stderr, "lsg-host: stopping at the user's request\n");
      fflush(stderr);
   }
   return mStopped;
}

DialogProgress::DialogProgress() = default;
DialogProgress::~DialogProgress() = default;

bool DialogProgress::Update(int whichTrack, int trackCount, double fraction)
{
   const int permille = ToPermille(fraction);
   // The bar covers all tracks and never reaches its maximum: a progress dialog at its
   // maximum would wait for the person to close it.
   const int maximum = trackCount * kPermilleFull + 1;
   if (!mDialog)
      mDialog = std::make_unique<wxProgressDialog>(
         wxT("Generating"), wxT("Generating track 1"), maximum, nullptr,
         wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_ELAPSED_TIME | wxPD_REMAINING_TIME);
   if (whichTrack != mTrack || permille != mPermille)
   {
      mTrack = whichTrack;
      mPermille = permille;
      const wxString message =
         wxString::Format(wxT("Generating track %d of %d"), whichTrack + 1, trackCount);
      if (mDialog->GetRange() < maximum)
         mDialog->SetRange(maximum);
      // The dialog's Cancel makes Update return false.
      if (!mDialog->Update(std::min(whichTrack * kPermilleFull + permille, maximum - 1), message))
         mStopped = true;
   }
   if (StopRequested())
      mStopped = true;
   return mStopped;
}
