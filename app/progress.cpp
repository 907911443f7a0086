// Progress bar, progress dialog and the Ctrl-C stop; see progress.h.
#include "progress.h"

#include <wx/progdlg.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
volatile std::sig_atomic_t gStopRequested = 0;

extern "C" void OnInterrupt(int)
{
   gStopRequested = 1;
}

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

void InstallStopHandler()
{
   struct sigaction action;
   std::memset(&action, 0, sizeof action);
   action.sa_handler = OnInterrupt;
   sigemptyset(&action.sa_mask);
   action.sa_flags = SA_RESTART;
   // Ctrl-C, a polite kill and a closed terminal all stop the run: at the dialog at
   // once, otherwise at the next block or file, so that the run can remove its
   // temporary files instead of dying with them on disk. So does every other signal
   // whose default would end the process and that can be caught (a closed pipe on
   // standard output included: its writes then fail instead).
   for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM})
      sigaction(signal, &action, nullptr);
   // Past a file-size limit a write should fail with an error we can report, not kill us.
   std::signal(SIGXFSZ, SIG_IGN);
}

bool StopRequested()
{
   return gStopRequested != 0;
}

StderrProgress::StderrProgress(bool terminal) : mTerminal(terminal) {}

bool StderrProgress::Update(int whichTrack, int trackCount, double fraction)
{
   const int permille = ToPermille(fraction);
   if (mTerminal)
      DrawBar(whichTrack, trackCount, permille);
   else
      WriteLine(whichTrack, trackCount, permille);
   mTrack = whichTrack;
   mPermille = permille;
   if (StopRequested() && !mStopped)
   {
      mStopped = true;
      fprintf(stderr, "%slsg-host: stopping at the user's request\n", mTerminal ? "\n" : "");
      fflush(stderr);
   }
   return mStopped;
}

void StderrProgress::DrawBar(int whichTrack, int trackCount, int permille)
{
   // One line a track, redrawn in place when a tenth of a percent more is done.
   if (whichTrack == mTrack && permille == mPermille)
      return;
   if (whichTrack != mTrack && mTrack >= 0 && mPermille < kPermilleFull)
      fputc('\n', stderr);
   const int filled = permille * kBarWidthChars / kPermilleFull;
   fprintf(stderr, "\rtrack %d/%d [%s%s] %5.1f%%", whichTrack + 1, trackCount,
           std::string(filled, '#').c_str(), std::string(kBarWidthChars - filled, '.').c_str(),
           permille / 10.0);
   if (permille == kPermilleFull)
      fputc('\n', stderr);
   fflush(stderr);
}

void StderrProgress::WriteLine(int whichTrack, int trackCount, int permille)
{
   // In a log a redrawn bar is thousands of lines: one line when a track starts and one
   // each time another quarter of it is done.
   const int quarter = permille / kPermilleQuarter;
   if (whichTrack == mTrack && quarter == mPermille / kPermilleQuarter)
      return;
   fprintf(stderr, "track %d/%d: %d%%\n", whichTrack + 1, trackCount, quarter * 25);
   fflush(stderr);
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
