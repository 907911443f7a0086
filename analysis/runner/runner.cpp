// The analysis options and the run of the analysis, shared by lsg-analyze and lsg-measure.
#include "runner.h"

#include "error.h"
#include "parallel.h"
#include "pictures.h"
#include "speaker_pictures.h"
#include "report.h"

#include "cli/plural.h"
#include "cli/progress.h"
#include "cli/stop.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace lsg
{
namespace
{
// --gate: the longest gate, ms.
const int kLongestGateMs = 1000;

// True only if the whole text is one finite number: "1.5x" stops at the x, and "inf" and "nan"
// parse but are refused. The empty text needs its own test, because strtod then leaves `end` on
// the terminating zero, which looks like success. `value` is overwritten even on failure.
bool ParseNumber(const std::string &text, double &value)
{
   char *end = nullptr;
   // strtod sets errno on a range error but does not clear it on success, so an older error would
   // otherwise refuse a good number.
   errno = 0;
   value = std::strtod(text.c_str(), &end);
   return !text.empty() && end && *end == '\0' && errno == 0 && std::isfinite(value);
}

// Works as ParseNumber does, always in base ten: "010" is 10, "1.5" stops at the point and is
// refused, and a number too large for a long is caught through errno.
bool ParseInt(const std::string &text, long &value)
{
   char *end = nullptr;
   errno = 0;
   value = std::strtol(text.c_str(), &end, 10);
   return !text.empty() && end && *end == '\0' && errno == 0;
}

// A whole number from 1 to `most` into `target`.
OptionAction Count(int &target, long most)
{
   // `target` is held by reference and written when the option is parsed, so it must outlive the
   // action; `most` is copied.
   return [&target, most](const std::string &v, std::string &why) {
      long n = 0;
      if (!ParseInt(v, n) || n < 1 || n > most)
      {
         why = "takes a whole number from 1 to " + std::to_string(most) + ", not '" + v + "'";
         return false;
      }
      // n is at most `most`, and the largest limit passed in this file is 256, so the value fits
      // an int.
      target = static_cast<int>(n);
      return true;
   };
}

// A number that `accepts` takes into `target`; else "takes <takes>, not '<text>'".
OptionAction Number(std::optional<double> &target, const std::string &takes, bool (*accepts)(double))
{
   // `accepts` is a plain function pointer, so the lambdas given for it cannot capture anything.
   // The target stays unset until a value passes.
   return [&target, takes, accepts](const std::string &v, std::string &why) {
      double x = 0;
      if (!ParseNumber(v, x) || !accepts(x))
      {
         why = "takes " + takes + ", not '" + v + "'";
         return false;
      }
      target = x;
      return true;
   };
}

void Report(const std::string &program, const std::string &sentence)
{
   std::fprintf(stderr, "%s: %s\n", program.c_str(), sentence.c_str());
   std::fflush(stderr);
}
}  // namespace

// Each action judges its own value only and explains a refusal in `why`. Options may come in any
// order, so rules between two of them wait for CheckAnalysisArguments.
std::vector<Option> AnalysisOptionEntries(AnalysisArguments &a)
{
   return {
      {"--loopback", "K", "recording channel K (from 1) is the pulses channel through a\n"
                          "loopback: latency and clock drift are measured from it\n"
                          "(default: the channel that carries the signal's pulses, if one does)",
       "", {}, Count(a.options.loopback, 32)},
      {"--no-loopback", "", "every recording channel is a microphone", "", {},
       [&a](const std::string &, std::string &) {
          // Kept apart from `loopback`, so that CheckAnalysisArguments can still see that both
          // options were given.
          a.options.findLoopback = false;
          return true;
       }},
      {"--latency", "SAMPLES", "without a loopback: recording sample at which the first cycle\n"
                               "started playing (may be fractional; default: where the first\n"
                               "cycle's sweep arrives at the first microphone)",
       "", {}, Number(a.options.latencySamples, "a number of samples of 0 or more", [](double x) { return x >= 0; })},
      {"--harmonics", "N", "highest harmonic order separated, log sweep only (default 5)", "", {},
       Count(a.options.harmonics, 64)},
      {"--ir-length", "SECONDS", "length of every impulse response (default: a cycle's silence)", "", {},
       Number(a.options.irLengthS, "a number of seconds above 0", [](double x) { return x > 0; })},
      {"--bands", "octave|third", "also the room figures (ISO 3382: EDT, T20, T30, C50, C80, D50,\n"
                                  "Ts) of every response and average, under \"room\" in\n"
                                  "report.json, in octave or third-octave bands",
       "", {},
       [&a](const std::string &v, std::string &why) {
          BandSet set = BandSet::Octave;
          if (!ParseBandSet(v, set))
          {
             why = "takes octave or third, not '" + v + "'";
             return false;
          }
          // Assigned only after the parse succeeded, so a refused word leaves the earlier setting
          // alone.
          a.options.roomBands = set;
          return true;
       }},
      {"--gate", "MS|auto", "the loudspeaker curves of every response gated MS milliseconds\n"
                            "from the direct sound, or (auto) up to the first reflection\n"
                            "(default: no gate)",
       "", {},
       [&a](const std::string &v, std::string &why) {
          double ms = 0;
          // "auto" is a GateRequest without a length. A number is checked in milliseconds and
          // stored in seconds: "5" becomes 0.005, "1000" is the longest accepted, and "0" is
          // refused.
          if (v == "auto")
             a.options.gate = GateRequest{};
          else if (ParseNumber(v, ms) && ms > 0 && ms <= kLongestGateMs)
             a.options.gate = GateRequest{ms / 1000};
          else
          {
             why = "takes a gate of more than 0 and at most " + std::to_string(kLongestGateMs) + " ms, or auto, not '" +
                   v + "'";
             return false;
          }
          return true;
       }},
      {"--smoothing", "OCTAVE", "smoothing of the loudspeaker curves' magnitude over a\n"
                                "fraction of an octave: none (default), 1/3, 1/6, 1/12 or 1/24",
       "", {},
       [&a](const std::string &v, std::string &why) {
          if (ParseSmoothing(v, a.options.smoothingOctaves))
             return true;
          why = "takes none, 1/3, 1/6, 1/12 or 1/24, not '" + v + "'";
          return false;
       }},
      Flag("--plots", "also draw PNG pictures of the results", a.plots),
      {"--threads", "N", "analyse on N threads (default: the processors it may run on, at\n"
                         "most 6, and as many as a quarter of the memory and the address\n"
                         "space limit hold: each keeps about 90 bytes per sample of a\n"
                         "cycle in buffers)",
       "", {}, Count(a.options.threads, 256)},
   };
}

void AddAnalysisOptions(std::vector<Option> &entries, AnalysisArguments &a)
{
   // The loop keeps the returned vector alive until it ends, so its entries can be moved out
   // instead of copied.
   for (Option &o : AnalysisOptionEntries(a))
      entries.push_back(std::move(o));
}

bool CheckAnalysisArguments(const AnalysisArguments &a, std::string &error)
{
   // Count refuses anything below 1, so a parsed --loopback is always above 0.
   if (a.options.loopback > 0 && !a.options.findLoopback)
   {
      error = "--loopback and --no-loopback exclude each other";
      return false;
   }
   // Only a channel named by the user conflicts: --latency passes this check without
   // --no-loopback.
   if (a.options.loopback > 0 && a.options.latencySamples)
   {
      error = "--latency and --loopback exclude each other: the loopback measures the latency";
      return false;
   }
   return true;
}

void OpenFolder(OutputFolder &folder)
{
   std::string error;
   if (!folder.IsOpen() && !folder.Open(error))
      throw AnalysisError(error);
}

// A stop request is polled with the progress, before the files are written and before
// they replace RESULT.
AnalysisResult RunAnalysis(const AnalysisRun &run, const AnalysisArguments &a, OutputFolder &folder)
{
   Progress progress(StyleFor(stderr, run.quiet));
   // A copy, so that the caller's arguments stay as they were parsed.
   AnalysisOptions options = a.options;
   // Follows --plots, whatever the caller's options held.
   options.energyTime = a.plots;
   // Returning false from the callback is how a stop request reaches Measure.
   AnalysisResult result = Measure(run.signal, run.recording, options, [&progress](double f) {
      progress.Show("analysing", f);
      return !StopRequested();
   });
   progress.End();
   // Asked again because the request may have come after the last progress call; a result cut
   // short must not be written.
   if (StopRequested())
      throw AnalysisStopped();
   // Opened only after the measurement, so bad input or an early stop ends the run before this
   // function touches the folder.
   OpenFolder(folder);
   // The names from both drawing steps are collected, as WriteResults takes them in one list.
   std::vector<std::string> pictureNames = a.plots ? DrawPictures(result, folder) : std::vector<std::string>();
   if (a.plots)
   {
      const std::vector<std::string> speaker = DrawSpeakerPictures(result, folder);
      pictureNames.insert(pictureNames.end(), speaker.begin(), speaker.end());
   }
   // A thread count of 0 or less means the default is worked out here. measurementOf, when set,
   // wins over the ready-made section.
   WriteResults(result, folder, pictureNames, options.threads > 0 ? options.threads : DefaultAnalysisThreads(0),
                run.measurementOf ? run.measurementOf(result) : run.measurement);
   // The last point at which a stop is heeded: once Commit has begun, the run goes through to its
   // summary.
   if (StopRequested())
      throw AnalysisStopped();
   std::string error, warning;
   if (!folder.Commit(error, warning))
      throw AnalysisError(error);
   if (!warning.empty())
      Report(run.program, "warning: " + warning);
   // The qualified name picks the Count declared directly in lsg, which words a number with its
   // noun, and not the one above that makes option actions.
   std::printf("%s: %s", run.program.c_str(),
               lsg::Count(static_cast<long long>(result.irs.size()), "impulse response", "impulse responses").c_str());
   // Latency, drift and first arrival are optional, and each is left out of the line when it has
   // no value.
   if (result.latencySamples)
      std::printf(", latency %.4f samples", *result.latencySamples);
   if (result.driftPpm)
      std::printf(", drift %.4f ppm", *result.driftPpm);
   if (result.onsetSamples)
      std::printf(", first arrival at sample %.4f", *result.onsetSamples);
   std::printf("; wrote %s\n", folder.Path().c_str());
   // Flushed before the warnings go to standard error, so the summary comes first when both
   // streams share a terminal or a log.
   std::fflush(stdout);
   // Flags do not fail the run: the files are already committed, and the caller gets the same
   // flags in the result.
   for (const AnalysisFlag &f : result.flags)
      Report(run.program, "warning: " + f.message);
   return result;
}

}  // namespace lsg
