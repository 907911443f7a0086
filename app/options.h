// Command line of lsg-host: what the user asked for and the help text, parsed with the
// command-line kit (lib/cli, whose exit codes these are). main() parses the arguments
// once, before anything is loaded or shown.
#ifndef LSG_APP_OPTIONS_H
#define LSG_APP_OPTIONS_H

#include "audioformat.h"
#include "cli/exitcodes.h"

#include <string>
#include <vector>

// The exit codes are the three programs' one list.
using lsg::kExitCancelled;
using lsg::kExitFailed;
using lsg::kExitModule;
using lsg::kExitStopped;
using lsg::kExitSuccess;
using lsg::kExitUsage;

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
   bool version = false;
   bool list = false;
   bool listControls = false;              // --controls: list the dialog's controls
   bool quiet = false;                     // no module lines, no progress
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
   AudioFormat format;                     // of every audio file written
   std::string playback;                   // interleaved file of the played tracks
   std::string spectrogram;
};

// Parses argv[1..]. On a usage error returns false with one sentence in `error`.
bool ParseOptions(int argc, char **argv, Options &options, std::string &error);

std::string HelpText();

#endif
