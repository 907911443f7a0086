// How a run of the effect ended, and the exit code and message lsg-host gives for it.
// main() fills a RunOutcome after the effect's run and asks ExitFor before it writes
// any file; the rule is a pure function so that a table can test it.
#ifndef LSG_APP_OUTCOME_H
#define LSG_APP_OUTCOME_H

#include <string>
#include <vector>

struct RunOutcome
{
   bool processed = false;       // the effect's Process succeeded
   bool usageError = false;      // a --set could not be applied (already reported)
   bool stopped = false;         // a stop request, at the dialog or during generation
   bool dialogStuck = false;     // the dialog did not close when its button was pressed
   int dialogResult = -1;        // the effect dialog's modal result; -1: no dialog
   int errorBoxes = 0;           // error boxes the effect showed
   int toolkitFailures = 0;      // toolkit assertions and error logs without a person
   std::string hostError;        // why the host failed the run (a track out of memory)
   bool listedControls = false;  // --controls: the dialog was listed and cancelled
   std::vector<std::string> warnings;   // about the entered set
   std::vector<std::string> emptyTracks;   // generated tracks without a sample, when files are to be written
   bool strict = false;          // --strict: a warning fails the run
};

struct ExitVerdict
{
   int code;
   std::string message;   // for standard error; empty: nothing to say
   bool write;            // the outputs are to be written
};

ExitVerdict ExitFor(const RunOutcome &outcome);

#endif
