// Parsing of lsg-host's command line; see options.h.
#include "options.h"

#include "spectrogram.h"

#include "cli/options.h"

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace
{
// Turns the arguments of lsg-host into an Options object. Table builds one list of options, each
// entry tying a name and help text to an Apply that checks a value and stores it. ParseOptions
// runs that list over the arguments and HelpText prints it, so parsing and help share one source.
// The entries refer to the caller's Options and mode flag, which must outlive the table. Values
// are checked one by one during parsing; leftover operands and the match of format and rate are
// judged after it.
const long long kMaxRateHz = 1000000;
const long long kMaxTracks = 1000;
const long long kMaxBlockSamples = 16777216;   // 64 MiB of floats

// True only if the whole text is one decimal number within `low` to `high`, both included; `value`
// is left alone otherwise. With 1 to 1000000, "48000" passes, while "48k" stops at the k and "0"
// falls below the range.
bool ParseInteger(const std::string &text, long long low, long long high, long long &value)
{
   // strtoll gives 0 for an empty text and leaves `end` on the terminator, so without this test an
   // empty value would pass as 0 wherever 0 is allowed, as for --tracks.
   if (text.empty())
      return false;
   // strtoll sets errno when a number overflows but never clears it, so an error left by an
   // earlier call would make a good number look out of range.
   errno = 0;
   char *end = nullptr;
   const long long v = std::strtoll(text.c_str(), &end, 10);
   if (errno != 0 || *end != '\0' || v < low || v > high)
      return false;
   value = v;
   return true;
}

using lsg::Option;
using lsg::OptionAction;

// What an option does with its value (empty for options without one); false with the
// reason in `error`.
using Apply = std::function<bool(Options &, const std::string &, std::string &)>;

// A table entry of `o`'s option: the kit's form of an Apply.
Option Entry(Options &o, const char *name, const char *value, const char *help, Apply apply,
             const char *shortName = "")
{
   // The lambda keeps its own copy of `apply` but only a reference to `o`, so the entry may be
   // used only while that Options object lives.
   return {name, value, help, shortName, {},
           [&o, apply](const std::string &v, std::string &why) { return apply(o, v, why); }};
}

// Works for a bool member of Options through a pointer to it. The value text is ignored, and
// giving the option twice changes nothing.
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
   // `what` is captured as a bare pointer, so it has to be a string that outlives the table; the
   // callers pass literals.
   return [=](Options &o, const std::string &value, std::string &error) {
      long long number = 0;
      if (!ParseInteger(value, low, high, number))
      {
         error = std::string("must be ") + what + " from " + std::to_string(low) + " to " +
                 std::to_string(high) + ", not '" + value + "'";
         return false;
      }
      // The range test comes first so that the narrowing loses nothing: the limits of 1000000 for
      // a long and 1000 for an int fit their fields. A higher limit has to be checked against the
      // field's type.
      o.*field = static_cast<Field>(number);
      return true;
   };
}

// A file name ending in .png, into `field`.
Apply PngFile(std::string Options::*field)
{
   // At least five characters are needed, one before the ending: "a.png" passes and ".png" does
   // not. The size test also has to come first because size() - 4 would wrap round for a shorter
   // text. The comparison is case-sensitive, so "a.PNG" is refused.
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

// A non-empty text into `field`; `what` for the message.
Apply Name(std::string Options::*field, const char *what)
{
   // An empty text is also the field's initial value, so if it were accepted, the option would
   // look as if it had not been given.
   return [field, what](Options &o, const std::string &v, std::string &e) {
      if (v.empty())
      {
         e = std::string("needs ") + what;
         return false;
      }
      o.*field = v;
      return true;
   };
}

// The same choice twice is accepted, two different ones are not. `modeGiven` is needed besides
// `o.mode` because the mode starts as Interactive: without it the first --ok would already differ
// from the stored mode and be refused.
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

// Splits at the first equals sign, so the value may hold more of them: "Name=a=b" gives the
// control "Name" and the value "a=b". Settings are appended in the order given, repeats included;
// whether the control exists is not known yet, as the arguments are parsed before anything is
// shown.
bool AddSetting(Options &o, const std::string &value, std::string &error)
{
   ControlSetting setting;
   const std::size_t eq = value.find('=');
   // Without an equals sign `eq` is npos and substr takes the whole text as the control.
   setting.control = value.substr(0, eq);
   if (eq != std::string::npos)
   {
      setting.value = value.substr(eq + 1);
      // Tells "Name=" (a value, which is empty) from "Name" (no value at all), since `value` is
      // empty in both cases.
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

// Binds each entry to `options` and the two mode entries also to `modeGiven`, all by reference.
// Both objects belong to the caller and must stay alive while the returned table is in use.
lsg::OptionTable Table(Options &options, bool &modeGiven)
{
   // Makes the Apply for --ok or --cancel. Both share one `modeGiven`, which is how the second of
   // them notices the first.
   auto mode = [&modeGiven](DialogMode m) {
      return Apply([&modeGiven, m](Options &o, const std::string &, std::string &e) {
         return SetMode(o, m, modeGiven, e);
      });
   };
   Options &o = options;
   // The defaults named in the help texts are typed by hand: 48000, 1 and 262144 repeat the
   // initial values in Options, so both places have to change together. The same holds for the
   // lists of formats and widths, which appear in the help and again in the error messages.
   return lsg::OptionTable("lsg-host", {
      Entry(o, "--module", "FILE", "load this module (repeatable; a file given twice is loaded\n"
                                   "once; default: liblogsweep.so beside lsg-host, or else in\n"
                                   "the installed module folder)",
            [](Options &o, const std::string &v, std::string &) {
               // Repeated files are kept here in the order given.
               o.modules.push_back(v);
               return true;
            }),
      Entry(o, "--list", "", "print every registered effect and exit", Flag(&Options::list)),
      Entry(o, "--effect", "KEY", "the effect to run, by identifier or name (default: the\n"
                                  "only one registered)",
            [](Options &o, const std::string &v, std::string &) {
               // A later --effect replaces an earlier one. The key cannot be checked here, because
               // no module has been loaded yet.
               o.effect = v;
               return true;
            }),
      Entry(o, "--rate", "HZ", "project sample rate (default 48000)",
            Integer(&Options::rateHz, 1, kMaxRateHz, "a whole number of hertz")),
      Entry(o, "--tracks", "N", "empty tracks in the project, all selected (default 1)",
            Integer(&Options::tracks, 0, kMaxTracks, "a whole number")),
      Entry(o, "--block", "SAMPLES", "largest block a track takes in one append (default 262144)",
            Integer(&Options::blockSamples, 1, kMaxBlockSamples, "a whole number of samples")),
      Entry(o, "--ok", "", "no person at the dialog: apply the --set values, then press\n"
                           "OK; error boxes go to standard error instead",
            mode(DialogMode::Ok)),
      Entry(o, "--cancel", "", "as --ok, but press Cancel", mode(DialogMode::Cancel)),
      Entry(o, "--set", "CONTROL=VALUE", "change a dialog control as a person would (repeatable).\n"
                                         "CONTROL is the window ID, the label beside the control, or\n"
                                         "that label after its box's (\"Silence Duration\"), in any\n"
                                         "case (--controls lists each control's names); VALUE is the\n"
                                         "text of a text field, refused if the field cannot take it\n"
                                         "as typed, an item of a choice (any case), 1 or 0 for a\n"
                                         "check box; name a radio button or a check box (without\n"
                                         "=VALUE) to select or tick it",
            AddSetting),
      Entry(o, "--controls", "", "apply the --set values, list every control of the dialog\n"
                                 "with its ID, label, kind, state and the names --set takes\n"
                                 "for it, and write nothing",
            Flag(&Options::listControls)),
      Entry(o, "--out", "DIR", "write every generated track as DIR/<track name>.<format>\n"
                               "at the track's rate; the files of the earlier set that\n"
                               "DIR/signal.json lists are replaced as a whole",
            Name(&Options::outDir, "a folder name")),
      Entry(o, "--format", "FORMAT", "wav, rf64, w64, flac or caf (default wav); a WAV file holds\n"
                                     "at most 4 GiB: use rf64, w64 or caf for longer sets",
            [](Options &o, const std::string &v, std::string &e) {
               if (ParseContainer(v, o.format.container))
                  return true;
               e = "must be wav, rf64, w64, flac or caf, not '" + v + "'";
               return false;
            }),
      Entry(o, "--bits", "BITS", "float, 16, 24 or 32 (default float); 16 and 24 bits are\n"
                                 "dithered (TPDF); FLAC takes 16 or 24; an integer width\n"
                                 "refuses a track that peaks above full scale",
            [](Options &o, const std::string &v, std::string &e) {
               if (ParseSampleBits(v, o.format.bits))
                  return true;
               e = "must be float, 16, 24 or 32, not '" + v + "'";
               return false;
            }),
      Entry(o, "--playback", "FILE", "also write what is played as one interleaved file: the\n"
                                     "sweep channels in order, then the pulses channel (the\n"
                                     "inverse filter stays a file of its own)",
            Name(&Options::playback, "a file name")),
      Entry(o, "--picture", "FILE.png", "draw each track's name, waveform, peak level in dBFS\n"
                                        "and a time axis in seconds, one row a track",
            PngFile(&Options::picture)),
      Entry(o, "--spectrogram", "FILE.png", "draw the spectrogram of each sweep channel and of the\n"
                                            "inverse filter: log frequency in Hz, time in seconds,\n"
                                            "level in dB",
            [](Options &o, const std::string &v, std::string &e) {
               std::string why;
               // The name is checked first, so a wrong ending is reported even where spectrograms
               // are not available. PngFile also stores the name, which means the field is already
               // set when the test below fails.
               if (!PngFile(&Options::spectrogram)(o, v, e))
                  return false;
               if (SpectrogramAvailable(why))
                  return true;
               e = "is not available: " + why;
               return false;
            }),
      Entry(o, "--strict", "", "fail (exit 1, no files) on any warning about the entered\n"
                               "set instead of writing it",
            Flag(&Options::strict)),
      Entry(o, "--quiet", "", "neither the module's own lines nor progress on standard\n"
                              "error",
            Flag(&Options::quiet), "-q"),
      Entry(o, "--help", "", "show this help", Flag(&Options::help), "-h"),
      Entry(o, "--version", "", "show the version", Flag(&Options::version)),
   });
}
}

// The entries write straight into `options` as they are met, so after a false return it may hold
// part of the command line and should not be used.
bool ParseOptions(int argc, char **argv, Options &options, std::string &error)
{
   // Lives for this one parse, so that --ok and --cancel are compared within a single command
   // line.
   bool modeGiven = false;
   std::vector<std::string> operands;
   if (!Table(options, modeGiven).Parse(argc, argv, operands, error))
      return false;
   // The program takes options only. When several operands are left over, just the first is named.
   if (!operands.empty())
   {
      error = "unexpected argument '" + operands.front() + "'";
      return false;
   }
   // Only once both are known: --format and --bits may come in either order.
   return CheckCombination(options.format, options.rateHz, error);
}

// Builds the same table as ParseOptions, so a new entry there shows up in the help without a
// change here.
std::string HelpText()
{
   // Table needs objects to bind its entries to; they only have to last until the text is built.
   Options unused;
   bool modeGiven = false;
   // The exit status list at the end is plain text. It repeats the codes that ExitFor hands out,
   // so a change to their meaning has to be carried over by hand.
   return "Usage: lsg-host [OPTION]...\n"
          "Loads generator modules, runs one of their effects on a new project and writes\n"
          "the tracks it makes.\n"
          "\n" +
          Table(unused, modeGiven).Help() +
          "\n"
          "Options take their value as --name VALUE or --name=VALUE.\n"
          "Standard output carries the results: the tracks made, the files written, the\n"
          "effects (--list) and the controls (--controls). The module's own lines go to\n"
          "standard error.\n"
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
          "  1  the effect failed (an error box), a track holds no sample, an output file\n"
          "     could not be written, or --strict and a warning about the entered set\n"
          "  2  usage error: bad option, unknown or ambiguous control, a value the control\n"
          "     cannot take\n"
          "  3  cancelled in the dialog\n"
          "  4  stopped (Ctrl-C, SIGTERM, SIGHUP or the progress dialog's Cancel)\n"
          "  5  a module could not be loaded, or no effect to run\n";
}
