// Command line of lsg-host: what the user asked for, the exit codes and the help text.
// main() parses the arguments once, before anything is loaded or shown.
#ifndef LSG_APP_OPTIONS_H
#define LSG_APP_OPTIONS_H

#include <string>
#include <vector>

enum ExitCode
{
   kExitSuccess = 0,
   kExitFailed = 1,      // an error box was shown, the output could not be written, or
                         // (--strict) the entered set was warned about
   kExitUsage = 2,       // bad command line or --set
   kExitCancelled = 3,   // Cancel in the effect's dialog
   kExitStopped = 4,     // stopped (Ctrl-C, SIGTERM, SIGHUP, the progress dialog's Cancel)
   kExitModule = 5       // a module could not be loaded or registered no usable effect
};

enum class DialogMode
{
   Interactive,   // a person uses the dialog
   Ok,            // apply --set, then press OK
   Cancel         // apply --set, then press Cancel
};

struct ControlSetting
{
   std::string control;   // window ID or the label beside the control
   std::string value;
   bool hasValue = false;
};

struct Options
{
   bool help = false;
   bool list = false;
   bool listControls = false;              // --controls: list the dialog's controls
   bool quiet = false;                     // the module's own lines not on stdout
   bool strict = false;                    // a warning about the entered set fails the run
   std::vector<std::string> modules;
   std::string effect;                     // identifier or name; empty: the only one
   long rateHz = 48000;
   int tracks = 1;
   long long blockSamples = 262144;        // the tracks' largest block
   DialogMode mode = DialogMode::Interactive;
   std::vector<ControlSetting> settings;
   std::string outDir;
   std::string picture;
};

// Parses argv[1..]. On a usage error returns false with one sentence in `error`.
bool ParseOptions(int argc, char **argv, Options &options, std::string &error);

std::string HelpText();

#endif
