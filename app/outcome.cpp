// The exit code for a run's outcome; see outcome.h.
#include "outcome.h"

#include "options.h"

ExitVerdict ExitFor(const RunOutcome &o)
{
   const std::string none = ": no file was written";
   // The first that applies decides: a bad --set before anything the effect did, a
   // stop before failures it caused (the module shows a box for a stopped run).
   if (o.usageError)
      return {kExitUsage, "", false};
   if (o.stopped)
      return {kExitStopped, "stopped" + none, false};
   if (o.listedControls)
      return {kExitSuccess, "", false};
   if (!o.hostError.empty())
      return {kExitFailed, "the host could not keep the tracks: " + o.hostError + none, false};
   if (o.errorBoxes > 0 || o.dialogStuck)
      return {kExitFailed, "the effect failed" + none, false};
   if (o.toolkitFailures > 0)
      return {kExitFailed, "the toolkit reported an error (above)" + none, false};
   if (!o.processed)
   {
      if (o.dialogResult == 0)
         return {kExitCancelled, "cancelled" + none, false};
      return {kExitFailed, "the effect did not run" + none, false};
   }
   if (!o.emptyTracks.empty())
   {
      // A set with a track of 0 samples is nothing to play or to analyse, and it would
      // replace a good set.
      std::string names;
      for (const std::string &name : o.emptyTracks)
         names += (names.empty() ? "\"" : ", \"") + name + "\"";
      return {kExitFailed, "no sample in " + names + " (a set with an empty track is not written)" + none, false};
   }
   if (o.strict && !o.warnings.empty())
      return {kExitFailed,
              "--strict: " + std::to_string(o.warnings.size()) +
                 (o.warnings.size() == 1 ? " warning" : " warnings") + " about the set" + none,
              false};
   return {kExitSuccess, "", true};
}
