// Test main for the tests that need the toolkit (dialog, module, reliability): the
// dialog needs a running toolkit, so this main starts one (no main loop; ShowModal
// runs its own) around the GoogleTest run.
#include <clocale>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>

namespace
{
class TestApp : public wxApp
{
public:
   // No command line of its own: GoogleTest has taken its flags already.
   bool OnInit() override { return true; }
};

// A toolkit assertion (for example a sizer refusing a cell) is a failed test.
void FailOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond,
                  const wxString &msg)
{
   ADD_FAILURE_AT(file.utf8_str().data(), line)
      << "toolkit assertion in " << func.utf8_str().data() << ": " << cond.utf8_str().data()
      << " " << msg.utf8_str().data();
}
}

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char **argv)
{
   testing::InitGoogleTest(&argc, argv);
   // Listing the tests (CTest discovery) needs no display.
   if (GTEST_FLAG_GET(list_tests))
      return RUN_ALL_TESTS();

   if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
   {
      fprintf(stderr, "dialog tests: cannot start the toolkit (no display?)\n");
      return 1;
   }
   // The expected texts use a decimal point; the dialog formats and parses in the
   // process's locale, whichever the environment would give.
   setlocale(LC_ALL, "C");
   wxSetAssertHandler(FailOnAssert);

   int result;
   {
      // An active loop lets the tests wait for events from the X server; ShowModal
      // runs a loop of its own on top of it.
      wxGUIEventLoop loop;
      wxEventLoopActivator activate(&loop);
      result = RUN_ALL_TESTS();
   }

   wxTheApp->OnExit();
   wxEntryCleanup();
   return result;
}
