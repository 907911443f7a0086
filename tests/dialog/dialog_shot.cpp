// dialog-shot: shows the sweep parameter dialog on the default record and saves what
// the screen shows of it as a PNG, so that the layout can be looked at. Needs a display
// (scripts/screenshot-dialog runs it under Xvfb).
#include <cstdio>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/init.h>

#include "dialog_support.h"
#include "gui.h"
#include "logswgen.h"

namespace
{
class ShotApp : public wxApp
{
public:
   bool OnInit() override { return true; }
};

// Rounds of event processing after the dialog is mapped, so that it has painted.
const int kPaintRounds = 30;
}

wxIMPLEMENT_APP_NO_MAIN(ShotApp);

int main(int argc, char **argv)
{
   if (argc != 2)
   {
      fprintf(stderr, "usage: dialog-shot OUTPUT.png\n");
      return 2;
   }
   const wxString output = wxString::FromUTF8(argv[1]);
   if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
   {
      fprintf(stderr, "dialog-shot: cannot start the toolkit (no display?)\n");
      return 1;
   }
   wxImage::AddHandler(new wxPNGHandler);
   int result = 1;
   {
      wxGUIEventLoop loop;
      wxEventLoopActivator activate(&loop);
      LogSweepGenerator engine;
      LogSweepGeneratorDialog dialog(&engine, NULL);
      dialog.Move(0, 0);
      dialog.Show();
      if (PumpUntil([&dialog] { return dialog.IsShownOnScreen(); }))
      {
         PumpUntil([] { return false; }, kPaintRounds);
         const wxRect rect = dialog.GetScreenRect();
         wxBitmap bitmap(rect.GetSize());
         wxMemoryDC memory(bitmap);
         wxScreenDC screen;
         memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
         memory.SelectObject(wxNullBitmap);
         if (bitmap.SaveFile(output, wxBITMAP_TYPE_PNG))
         {
            printf("dialog-shot: %dx%d pixels to %s\n", rect.width, rect.height, argv[1]);
            result = 0;
         }
      }
      else
         fprintf(stderr, "dialog-shot: the dialog never appeared\n");
   }
   wxTheApp->OnExit();
   wxEntryCleanup();
   return result;
}
