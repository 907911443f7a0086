// Helpers of the dialog tests: letting the toolkit deliver what the X server sends, and
// driving controls with the real mouse and keyboard of the test display.
#ifndef DIALOG_SUPPORT_H
#define DIALOG_SUPPORT_H

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/window.h>

// Upper bound of the waits below, in rounds of one yield plus a 10 ms pause: a lost
// event ends the wait as a failed check rather than a hang.
const int kPumpRounds = 300;

// Lets the toolkit process its events until done() holds; false if it never does.
template <class Done>
bool PumpUntil(Done done, int rounds = kPumpRounds)
{
   for (int i = 0; i < rounds; ++i)
   {
      if (done())
         return true;
      if (wxEventLoopBase *loop = wxEventLoopBase::GetActive())
         loop->YieldFor(wxEVT_CATEGORY_ALL);
      wxMilliSleep(10);
   }
   return done();
}

// Puts the pointer on the centre of `window` and waits until the window has seen it
// arrive, so that a following click lands there. Some controls (the choice) report no
// pointer arrival of their own: for them it is enough that the X server has moved the
// pointer there.
inline bool PointAt(wxWindow *window, bool reportsArrival = true)
{
   if (!PumpUntil([window] { return window->IsShownOnScreen(); }))
      return false;
   bool entered = false;
   auto onEnter = [&entered](wxMouseEvent &event) {
      entered = true;
      event.Skip();
   };
   window->Bind(wxEVT_ENTER_WINDOW, onEnter);
   wxUIActionSimulator sim;
   const wxRect rect = window->GetScreenRect();
   const wxPoint centre(rect.x + rect.width / 2, rect.y + rect.height / 2);
   // The pointer cannot leave the screen: a window beyond its edge cannot be clicked.
   if (!wxRect(wxPoint(0, 0), wxGetDisplaySize()).Contains(centre))
      return false;
   // Already inside (a window mapped under the pointer) gives no new enter event: go
   // outside first.
   sim.MouseMove(rect.x + rect.width + 40, rect.y + rect.height + 40);
   PumpUntil([] { return false; }, 3);
   sim.MouseMove(centre);
   const bool ok = reportsArrival ? PumpUntil([&entered] { return entered; })
                                  : PumpUntil([&centre] { return wxGetMousePosition() == centre; });
   window->Unbind(wxEVT_ENTER_WINDOW, onEnter);
   return ok;
}

// A left click on the centre of `window`, as a person would make it.
inline bool ClickOn(wxWindow *window, bool reportsArrival = true)
{
   if (!PointAt(window, reportsArrival))
      return false;
   wxUIActionSimulator sim;
   sim.MouseClick();
   return true;
}

#endif
