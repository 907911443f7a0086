// The exit codes of lsg-host, lsg-analyze and lsg-simulate: one list, so that a script
// reads a status the same way whichever program it ran. Each program's --help lists the
// ones it gives.
#ifndef LSG_CLI_EXITCODES_H
#define LSG_CLI_EXITCODES_H

namespace lsg
{
enum ExitCode
{
   kExitSuccess = 0,
   kExitFailed = 1,      // bad input, a failed run, or a file that could not be written
   kExitUsage = 2,       // bad command line
   kExitCancelled = 3,   // lsg-host: Cancel in the effect's dialog
   kExitStopped = 4,     // a stop request (Ctrl-C, SIGTERM, SIGHUP, ...): nothing written
   kExitModule = 5,      // lsg-host: a module could not be loaded or registered no effect
   kExitDropout = 6      // lsg-measure: the audio dropped out; the result is written and names it
};
}

#endif
