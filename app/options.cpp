// Parsing of lsg-host's command line; see options.h.
#include "options.h"

#include "spectrogram.h"

#include <cerrno>
#include <cstdlib>

namespace
{
const long kMaxRateHz = 1000000;
const int kMaxTracks = 1000;
const long long kMaxBlockSamples = 16777216;   // 64 MiB of floats

bool IsPngName(const std::string &name)
{
   return name.size() >= 5 && name.compare(name.size() - 4, 4, ".png") == 0;
}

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
}

bool ParseOptions(int argc, char **argv, Options &options, std::string &error)
{
   bool modeGiven = false;
   for (int i = 1; i < argc; ++i)
   {
      const std::string arg = argv[i];
      auto needValue = [&](std::string &value) {
         if (i + 1 >= argc)
         {
            error = "option " + arg + " needs a value";
            return false;
         }
         value = argv[++i];
         return true;
      };
      std::string value;
      long long number = 0;
      if (arg == "--help" || arg == "-h")
         options.help = true;
      else if (arg == "--version")
         options.version = true;
      else if (arg == "--list")
         options.list = true;
      else if (arg == "--ok" || arg == "--cancel")
      {
         const DialogMode mode = arg == "--ok" ? DialogMode::Ok : DialogMode::Cancel;
         if (modeGiven && options.mode != mode)
         {
            error = "--ok and --cancel exclude each other";
            return false;
         }
         options.mode = mode;
         modeGiven = true;
      }
      else if (arg == "--module")
      {
         if (!needValue(value))
            return false;
         options.modules.push_back(value);
      }
      else if (arg == "--effect")
      {
         if (!needValue(value))
            return false;
         options.effect = value;
      }
      else if (arg == "--rate")
      {
         if (!needValue(value))
            return false;
         if (!ParseInteger(value, 1, kMaxRateHz, number))
         {
            error = "--rate must be a whole number of hertz from 1 to " +
                    std::to_string(kMaxRateHz) + ", not '" + value + "'";
            return false;
         }
         options.rateHz = static_cast<long>(number);
      }
      else if (arg == "--tracks")
      {
         if (!needValue(value))
            return false;
         if (!ParseInteger(value, 0, kMaxTracks, number))
         {
            error = "--tracks must be a whole number from 0 to " + std::to_string(kMaxTracks) +
                    ", not '" + value + "'";
            return false;
         }
         options.tracks = static_cast<int>(number);
      }
      else if (arg == "--block")
      {
         if (!needValue(value))
            return false;
         if (!ParseInteger(value, 1, kMaxBlockSamples, number))
         {
            error = "--block must be a whole number of samples from 1 to " +
                    std::to_string(kMaxBlockSamples) + ", not '" + value + "'";
            return false;
         }
         options.blockSamples = number;
      }
      else if (arg == "--set")
      {
         if (!needValue(value))
            return false;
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
            error = "--set needs CONTROL=VALUE, not '" + value + "'";
            return false;
         }
         options.settings.push_back(setting);
      }
      else if (arg == "--out")
      {
         if (!needValue(value))
            return false;
         if (value.empty())
         {
            error = "--out needs a folder name";
            return false;
         }
         options.outDir = value;
      }
      else if (arg == "--picture")
      {
         if (!needValue(value))
            return false;
         if (!IsPngName(value))
         {
            error = "--picture must name a .png file, not '" + value + "'";
            return false;
         }
         options.picture = value;
      }
      else if (arg == "--format")
      {
         if (!needValue(value))
            return false;
         if (!ParseContainer(value, options.format.container))
         {
            error = "--format must be wav, rf64, w64, flac or caf, not '" + value + "'";
            return false;
         }
      }
      else if (arg == "--bits")
      {
         if (!needValue(value))
            return false;
         if (!ParseSampleBits(value, options.format.bits))
         {
            error = "--bits must be float, 16, 24 or 32, not '" + value + "'";
            return false;
         }
      }
      else if (arg == "--playback")
      {
         if (!needValue(value))
            return false;
         if (value.empty())
         {
            error = "--playback needs a file name";
            return false;
         }
         options.playback = value;
      }
      else if (arg == "--spectrogram")
      {
         if (!needValue(value))
            return false;
         if (!IsPngName(value))
         {
            error = "--spectrogram must name a .png file, not '" + value + "'";
            return false;
         }
         std::string why;
         if (!SpectrogramAvailable(why))
         {
            error = "--spectrogram is not available: " + why;
            return false;
         }
         options.spectrogram = value;
      }
      else
      {
         error = "unknown option '" + arg + "'";
         return false;
      }
   }
   return CheckCombination(options.format, options.rateHz, error);
}

std::string HelpText()
{
   return "Usage: lsg-host [OPTION]...\n"
          "Loads generator modules, runs one of their effects on a new project and writes\n"
          "the tracks it makes.\n"
          "\n"
          "  --module FILE      load this module (repeatable; default: liblogsweep.so\n"
          "                     beside lsg-host, or else in the installed module folder)\n"
          "  --list             print every registered effect and exit\n"
          "  --effect KEY       the effect to run, by identifier or name (default: the\n"
          "                     only one registered)\n"
          "  --rate HZ          project sample rate (default 48000)\n"
          "  --tracks N         empty tracks in the project, all selected (default 1)\n"
          "  --block SAMPLES    largest block a track takes in one append (default 262144)\n"
          "  --ok, --cancel     no person at the dialog: apply the --set values, then press\n"
          "                     OK or Cancel; error boxes go to standard error instead\n"
          "  --set CONTROL=VALUE  change a dialog control as a person would (repeatable).\n"
          "                     CONTROL is the window ID or the label beside the control;\n"
          "                     VALUE is the text of a text field, an item of a choice, 1 or\n"
          "                     0 for a check box; name a radio button to select it\n"
          "  --out DIR          write every generated track as DIR/<track name>.<format>\n"
          "                     at the project rate\n"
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
          "  --help             show this help\n"
          "  --version          show the version\n"
          "\n"
          "Without --ok or --cancel the dialog is shown and progress has its own dialog.\n"
          "Ctrl-C stops the generation at the next block.\n"
          "\n"
          "Exit status:\n"
          "  0  the effect ran and every file was written\n"
          "  1  the effect failed (an error box), or an output file could not be written\n"
          "  2  usage error: bad option, unknown or ambiguous control, bad value\n"
          "  3  cancelled in the dialog\n"
          "  4  stopped during generation (Ctrl-C or the progress dialog's Cancel)\n"
          "  5  a module could not be loaded, or no effect to run\n";
}
