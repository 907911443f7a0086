// Toolkit messages on standard error; see toolkitlog.h.
#include "toolkitlog.h"

#include <wx/log.h>

#include <cstdio>

namespace
{
int gToolkitFailures = 0;

class StderrLog : public wxLog
{
protected:
   // The message as logged, without the time stamp a log window would show.
   void DoLogRecord(wxLogLevel level, const wxString &message, const wxLogRecordInfo &) override
   {
      // Lower wxLog levels are more severe: a fatal error (0) and an error (1) both get "error: ".
      // Levels above wxLOG_Warning are printed without a prefix and are not counted.
      const char *kind = level <= wxLOG_Error ? "error: " : level == wxLOG_Warning ? "warning: " : "";
      fprintf(stderr, "lsg-host: toolkit: %s%s\n", kind, static_cast<const char *>(message.utf8_str()));
      fflush(stderr);
      if (level <= wxLOG_Warning)
         ++gToolkitFailures;
   }
};

void OnToolkitAssert(const wxString &file, int line, const wxString &, const wxString &condition,
                     const wxString &message)
{
   fprintf(stderr, "lsg-host: toolkit assertion %s failed at %s:%d: %s\n",
           static_cast<const char *>(condition.utf8_str()), static_cast<const char *>(file.utf8_str()),
           line, static_cast<const char *>(message.utf8_str()));
   fflush(stderr);
   // The handler returns, so the program goes on after a failed assertion and one run can count
   // several.
   ++gToolkitFailures;
}
}

void CountToolkitAssertions()
{
   wxSetAssertHandler(OnToolkitAssert);
}

void CountToolkitLogErrors()
{
   // SetActiveTarget hands back the previous target, which the caller then owns, so it is deleted
   // here; the new one stays with wxWidgets.
   delete wxLog::SetActiveTarget(new StderrLog);
}

int ToolkitFailures()
{
   return gToolkitFailures;
}
