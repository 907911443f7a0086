// Parsing of lsg-host's command line; see options.h.
#include "options.h"

#include "spectrogram.h"

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace
{
const long long kMaxRateHz = 1000000;
const long long kMaxTracks = 1000;
const long long kMaxBlockSamples = 16777216;   // 64 MiB of floats

bool ParseInteger(const std::string &text, long long low, long long high, long long &value)
{
   if (text.empty())
      return false;
   errno = 0;
   char *end = nullptr;
   const long long v = std::strtoll(text.c_str(), &end, 10);
   if (errno != 0 || *end != '\0' || v < low || v > high)
      return false;
   value = v;
   return true;
}

// What an option does with its value (empty for options without one); false with one
// sentence in `error`.
using Apply = std::function<bool(Options &, const std::string &, std::string &)>;

struct OptionRule
{
   const char *name;
   const char *alias;   // or null
   bool takesValue;
   Apply apply;
};

Apply Flag(bool Options::*field)
{
   return [field](Options &o, const std::string &, std::string &) {
      o.*field = true;
      return true;
   };
}

// A whole number from `low` to `high`; `what` says what it counts, for the message.
template <typename Field>
Apply Integer(Field Options::*field, long long low, long long high, const char *what)
{
   return [=](Options &o, const std::string &value, std::string &error) {
      long long number = 0;
      if (!ParseInteger(value, low, high, number))
      {
         error = std::string("must be ") + what + " from " + std::to_string(low) + " to " +
                 std::to_string(high) + ", not '" + value + "'";
         return false;
      }
      o.*field = static_cast<Field>(number);
      return true;
   };
}

// A file name ending in .png, into `field`.
Apply PngFile(std::string Options::*field)
{
   return [field](Options &o, const std::string &v, std::string &e) {
      if (v.size() < 5 || v.compare(v.size() - 4, 4, ".png") != 0)
      {
         e = "must name a .png file, not '" + v + "'";
         return false;
      }
      o.*field = v;
      return true;
   };
}

bool SetMode(Options &o, DialogMode mode, bool &modeGiven, std::string &error)
{
   if (modeGiven && o.mode != mode)
   {
      error = "--ok and --cancel exclude each other";
      return false;
   }
   o.mode = mode;
   modeGiven = true;
   return true;
}

bool AddSetting(Options &o, const std::string &value, std::string &error)
{
   ControlSetting setting;
   const std::size_t eq = value.find('=');
   setting.control = value.substr(0, eq);
   if (eq != std::string::npos)
   {
      setting.value = value.substr(eq + 1);
      setting.hasValue = true;
   }
   if (setting.control.empty())
   {
      error = "needs CONTROL=VALUE, not '" + value + "'";
      return false;
   }
   o.settings.push_back(setting);
   return true;
}
}

bool ParseOptions(int argc, char **argv, Options &options, std::string &error)
{
   bool modeGiven = false;
   auto mode = [&modeGiven](DialogMode m) {
      return Apply([&modeGiven, m](Options &o, const std::string &, std::string &e) {
         return SetMode(o, m, modeGiven, e);
      });
   };
   const OptionRule rules[] = {
      {"--help", "-h", false, Flag(&Options::help)},
      {"--list", nullptr, false, Flag(&Options::list)},
      {"--controls", nullptr, false, Flag(&Options::listControls)},
      {"--quiet", "-q", false, Flag(&Options::quiet)},
      {"--strict", nullptr, false, Flag(&Options::strict)},
      {"--ok", nullptr, false, mode(DialogMode::Ok)},
      {"--cancel", nullptr, false, mode(DialogMode::Cancel)},
      {"--module", nullptr, true,
       [](Options &o, const std::string &v, std::string &) {
          o.modules.push_back(v);
          return true;
       }},
      {"--effect", nullptr, true,
       [](Options &o, const std::string &v, std::string &) {
          o.effect = v;
          return true;
       }},
      {"--rate", nullptr, true, Integer(&Options::rateHz, 1, kMaxRateHz, "a whole number of hertz")},
      {"--tracks", nullptr, true, Integer(&Options::tracks, 0, kMaxTracks, "a whole number")},
      {"--block", nullptr, true,
       Integer(&Options::blockSamples, 1, kMaxBlockSamples, "a whole number of samples")},
      {"--set", nullptr, true, AddSetting},
      {"--out", nullptr, true,
       [](Options &o, const std::string &v, std::string &e) {
          if (v.empty())
          {
             e = "needs a folder name";
             return false;
          }
          o.outDir = v;
          return true;
       }},
      {"--picture", nullptr, true, PngFile(&Options::picture)},
      {"--spectrogram", nullptr, true,
       [](Options &o, const std::string &v, std::string &e) {
          std::string why;
          if (!PngFile(&Options::spectrogram)(o, v, e))
             return false;
          if (SpectrogramAvailable(why))
             return true;
          e = "is not available: " + why;
          return false;
       }},
      {"--format", nullptr, true,
       [](Options &o, const std::string &v, std::string &e) {
          if (ParseContainer(v, o.format.container))
             return true;
          e = "must be wav, rf64, w64, flac or caf, not '" + v + "'";
          return false;
       }},
      {"--bits", nullptr, true,
       [](Options &o, const std::string &v, std::string &e) {
          if (ParseSampleBits(v, o.format.bits))
             return true;
          e = "must be float, 16, 24 or 32, not '" + v + "'";
          return false;
       }},
      {"--playback", nullptr, true,
       [](Options &o, const std::string &v, std::string &e) {
          if (v.empty())
          {
             e = "needs a file name";
             return false;
          }
          o.playback = v;
          return true;
       }},
      {"--version", nullptr, false, Flag(&Options::version)},
   };

   for (int i = 1; i < argc; ++i)
   {
      const std::string arg = argv[i];
      const OptionRule *rule = nullptr;
      for (const OptionRule &r : rules)
         if (arg == r.name || (r.alias && arg == r.alias))
            rule = &r;
      if (!rule)
      {
         error = "unknown option '" + arg + "'";
         return false;
      }
      std::string value;
      if (rule->takesValue)
      {
         if (i + 1 >= argc)
         {
            error = "option " + arg + " needs a value";
            return false;
         }
         value = argv[++i];
      }
      std::string why;
      if (!rule->apply(options, value, why))
      {
         // Messages of the rules that name the option themselves start with "--".
         error = why.compare(0, 2, "--") == 0 ? why : std::string(rule->name) + " " + why;
         return false;
      }
   }
   // Only once both are known: --format and --bits may come in either order.
   return CheckCombination(options.format, options.rateHz, error);
}

std::string HelpText()
{
   return "Usage: lsg-host [OPTION]...\n"
          "Loads generator modules, runs one of their effects on a new project and writes\n"
          "the tracks it makes.\n"
          "\n"
          "  --module FILE      load this module (repeatable; a file given twice is loaded\n"
          "                     once; default: liblogsweep.so beside lsg-host, or else in\n"
          "                     the installed module folder)\n"
          "  --list             print every registered effect and exit\n"
          "  --effect KEY       the effect to run, by identifier or name (default: the\n"
          "                     only one registered)\n"
          "  --rate HZ          project sample rate (default 48000)\n"
          "  --tracks N         empty tracks in the project, all selected (default 1)\n"
          "  --block SAMPLES    largest block a track takes in one append (default 262144)\n"
          "  --ok, --cancel     no person at the dialog: apply the --set values, then press\n"
          "                     OK or Cancel; error boxes go to standard error instead\n"
          "  --set CONTROL=VALUE  change a dialog control as a person would (repeatable).\n"
          "                     CONTROL is the window ID or the label beside the control\n"
          "                     (any case); VALUE is the text of a text field, an item of\n"
          "                     a choice (any case), 1 or 0 for a check box; name a radio\n"
          "                     button or a check box (without =VALUE) to select or tick it\n"
          "  --controls         apply the --set values, list every control of the dialog\n"
          "                     with its ID, label, kind and state, and write nothing\n"
          "  --out DIR          write every generated track as DIR/<track name>.<format>\n"
          "                     at the track's rate; the files of the earlier set that\n"
          "                     DIR/signal.json lists are replaced as a whole\n"
          "  --format FORMAT    wav, rf64, w64, flac or caf (default wav); a WAV file holds\n"
          "                     at most 4 GiB: use rf64, w64 or caf for longer sets\n"
          "  --bits BITS        float, 16, 24 or 32 (default float); 16 and 24 bits are\n"
          "                     dithered (TPDF); FLAC takes 16 or 24; an integer width\n"
          "                     refuses a track that peaks above full scale\n"
          "  --playback FILE    also write what is played as one interleaved file: the\n"
          "                     sweep channels in order, then the pulses channel (the\n"
          "                     inverse filter stays a file of its own)\n"
          "  --picture FILE.png  draw each track's name, waveform, peak level in dBFS\n"
          "                     and a time axis in seconds, one row a track\n"
          "  --spectrogram FILE.png  draw the spectrogram of each sweep channel and of the\n"
          "                     inverse filter: log frequency in Hz, time in seconds,\n"
          "                     level in dB\n"
          "  --strict           fail (exit 1, no files) on any warning about the entered\n"
          "                     set instead of writing it\n"
          "  --quiet, -q        keep the module's own lines off standard output\n"
          "  --help             show this help\n"
          "  --version          show the version\n"
          "\n"
          "Without --ok or --cancel the dialog is shown and progress has its own dialog.\n"
          "Without a person, progress goes to standard error: a bar on a terminal, a few\n"
          "lines otherwise. Ctrl-C, SIGTERM or SIGHUP stop the run: at the dialog at once,\n"
          "during generation at the next block; a stopped run writes no file.\n"
          "A run that writes files keeps the tracks' samples in a temporary file without\n"
          "a name in the output folder (or the folder it will be made in) while it lasts:\n"
          "that disk needs room for the tracks twice while the files are written.\n"
          "\n"
          "Exit status:\n"
          "  0  the effect ran and every file was written\n"
          "  1  the effect failed (an error box), an output file could not be written, or\n"
          "     --strict and a warning about the entered set\n"
          "  2  usage error: bad option, unknown or ambiguous control, bad value\n"
          "  3  cancelled in the dialog\n"
          "  4  stopped (Ctrl-C, SIGTERM, SIGHUP or the progress dialog's Cancel)\n"
          "  5  a module could not be loaded, or no effect to run\n";
}
