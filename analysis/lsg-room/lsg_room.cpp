// lsg-room: the room-acoustic figures of impulse responses. Reads every file first (one
// bad file refuses the whole run), measures each channel of each file, prints a table per
// response and their average, and with --json writes the report.
#include "error.h"
#include "outputset.h"
#include "recording.h"
#include "roomfigures.h"
#include "roomreport.h"

#include "cli/exitcodes.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/stop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

using namespace lsg;

namespace
{
// Turns each channel of each named file into a Response and measures them one at a time with
// RoomFiguresOf; the collected results then feed the average, the JSON and the printed tables. The
// helpers report a failure by throwing RoomError, which main turns into a single message and an
// exit status, so no helper prints anything itself. Order matters at the end: the report is
// committed before the first table is printed, so a report that fails leaves standard output
// empty. The options are settled before any file is opened, which keeps usage errors apart from
// bad input.
const char *const kProgram = "lsg-room";
// A response must hold at least this much to have a decay at all.
const double kLeastResponseS = 0.05;

// Carries a finished sentence for the user. Its handler in main adds the program name in front and
// "nothing was written" behind, so the text needs neither, nor a final newline.
struct RoomError : std::runtime_error
{
   using std::runtime_error::runtime_error;
};

// One channel of one file. The rate is kept beside the samples because the inputs may come from
// files of different rates, and each is measured at its own.
struct Response
{
   std::string file;
   int channel = 1;
   double rateHz = 0;
   std::vector<double> samples;
};

std::string Quoted(const std::string &path)
{
   return "\"" + path + "\"";
}

// Every channel of `path` as a response of its own, read by the measurement's checked
// reader (header, sample coding, truncation, finite samples), with a response's own
// rules on top: long enough to decay, and not all zeros.
std::vector<Response> ReadResponses(const std::string &path)
{
   const std::string noun = "the response file";
   RecordingInfo info;
   Recording rec;
   try
   {
      info = ProbeRecording(path, noun);
      // At 48000 Hz the limit is 0.05 * 48000 = 2400 frames, so 2399 are refused and 2400 pass.
      // The second test matters at very low rates, where the product truncates to 1 or 0 and a
      // single sample would otherwise get through. Probing first refuses a short file before its
      // samples are read.
      if (info.frames < static_cast<int64_t>(kLeastResponseS * info.rateHz) || info.frames <= 1)
         throw RoomError(Quoted(path) + " holds " + std::to_string(info.frames) + " samples; a response needs at least " +
                         std::to_string(static_cast<int>(kLeastResponseS * 1000)) + " ms");
      rec = ReadRecording(path, 1, noun);
   }
   catch (const AnalysisError &e)
   {
      // Rethrown as RoomError so that main needs one handler for bad input; the RoomError thrown
      // above for a short file is not caught here and passes straight on.
      throw RoomError(e.what());
   }
   std::vector<Response> responses(rec.channels.size());
   for (std::size_t c = 0; c < rec.channels.size(); ++c)
   {
      Response &r = responses[c];
      r.file = path;
      r.channel = static_cast<int>(c) + 1;
      r.rateHz = rec.rateHz;
      r.samples.assign(rec.channels[c].begin(), rec.channels[c].end());
      // One nonzero sample is enough to pass. A single silent channel refuses the whole file, even
      // if its other channels hold a response.
      if (std::all_of(r.samples.begin(), r.samples.end(), [](double v) { return v == 0.0; }))
         throw RoomError(Quoted(path) + " channel " + std::to_string(c + 1) + " is all zeros: there is no response to measure");
   }
   return responses;
}

void WriteReport(const std::string &path, const std::string &text)
{
   OutputSet set;
   std::string error;
   FILE *f = set.ReserveText(path, error);
   if (!f)
      throw RoomError(error);
   // A short write is only remembered here, because the file has to be closed in either case.
   const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
   // fclose stands first so that it runs even after a short write. Its result counts too: buffered
   // text may reach the disk only now, and a full disk then shows up here.
   if (std::fclose(f) != 0 || !written)
      throw RoomError(Quoted(path) + " could not be written");
   std::vector<std::string> done, left;
   // Reached only with a fully written and closed file.
   if (!set.Commit(done, left, error))
      throw RoomError(error);
}

struct Arguments
{
   std::string bands = "octave", json;
   bool quiet = false, help = false, version = false;
   std::vector<std::string> files;
};

const char *const kUsage =
   "Usage: lsg-room [OPTION]... IR.wav...\n"
   "The room-acoustic figures (ISO 3382) of impulse responses: per octave or third-octave band\n"
   "and broadband, EDT, T20, T30, C50, C80, D50, Ts, the decay range (INR), the noise and the\n"
   "decay curve's crossing with it. One response per file and channel, a table each on standard\n"
   "output, and their average. A value that cannot be measured honestly is shown as - and is\n"
   "null in the report, with a flag that says why.\n\n";

const char *const kExitCodes =
   "\nExit status: 0 done; 1 bad input or the report could not be written; 2 usage error;\n"
   "4 stopped (Ctrl-C, SIGTERM or SIGHUP).\n";
}

int main(int argc, char **argv)
{
   InstallStopHandler();
   Arguments a;
   // The table's options fill the fields of a, so a is declared before it and holds the values
   // once Parse has succeeded.
   const OptionTable table(kProgram, {
      Text("--bands", "octave|third", "octave bands 63 Hz-8 kHz (default) or thirds 50 Hz-10 kHz", a.bands),
      Text("--json", "FILE", "also write the figures as JSON (format \"lsg-room\")", a.json),
      Flag("--quiet", "no progress on standard error", a.quiet, "-q"),
      Flag("--help", "show this help and exit", a.help, "-h"),
      Flag("--version", "show the version and exit", a.version),
   });
   std::string error;
   if (!table.Parse(argc, argv, a.files, error))
   {
      std::fputs(table.UsageMessage(error).c_str(), stderr);
      return kExitUsage;
   }
   // Help and version come before the checks on bands and files, so both work without an impulse
   // response on the command line.
   if (a.help)
   {
      std::printf("%s%s%s", kUsage, table.Help().c_str(), kExitCodes);
      return kExitSuccess;
   }
   if (a.version)
   {
      std::printf("%s %s\n", kProgram, LSG_VERSION);
      return kExitSuccess;
   }
   BandSet set = BandSet::Octave;
   if (!ParseBandSet(a.bands, set))
   {
      std::fputs(table.UsageMessage("--bands takes octave or third, not '" + a.bands + "'").c_str(), stderr);
      return kExitUsage;
   }
   if (a.files.empty())
   {
      std::fputs(table.UsageMessage("no impulse response given").c_str(), stderr);
      return kExitUsage;
   }
   try
   {
      std::vector<Response> inputs;
      // The samples are moved, not copied, into the one list, where every response of the run is
      // held in memory before measuring starts.
      for (const std::string &file : a.files)
         for (Response &r : ReadResponses(file))
            inputs.push_back(std::move(r));
      Progress progress(StyleFor(stderr, a.quiet));
      std::vector<RoomResponse> results;
      for (std::size_t i = 0; i < inputs.size(); ++i)
      {
         // Looked at between responses, so a measurement under way finishes before a stop is
         // noticed. Nothing has been printed or saved at this point, which makes the message true.
         if (StopRequested())
         {
            progress.End();
            std::fprintf(stderr, "%s: stopped: nothing was written\n", kProgram);
            return kExitStopped;
         }
         // Counts the responses already finished: with four, the steps are 0, 0.25, 0.5 and 0.75,
         // and 1.0 follows the loop.
         progress.Show("measuring", static_cast<double>(i) / static_cast<double>(inputs.size()));
         RoomResponse r = RoomFiguresOf(inputs[i].samples, inputs[i].rateHz, set);
         r.file = inputs[i].file;
         r.channel = inputs[i].channel;
         results.push_back(std::move(r));
      }
      progress.Show("measuring", 1.0);
      const RoomAverage average = AverageRooms(results);
      if (!a.json.empty())
         WriteReport(a.json, RoomReport(results, average, set).dump(2) + "\n");
      for (const RoomResponse &r : results)
         std::printf("%s\n", RoomTable(r).c_str());
      // The count is of channels, not files: one stereo file gives two results and so gets an
      // average.
      if (results.size() > 1)
         std::printf("%s", RoomAverageTable(average, results.size()).c_str());
      return kExitSuccess;
   }
   catch (const RoomError &e)
   {
      std::fprintf(stderr, "%s: %s; nothing was written\n", kProgram, e.what());
      return kExitFailed;
   }
   catch (const std::bad_alloc &)
   {
      std::fprintf(stderr, "%s: the responses do not fit in memory; nothing was written\n", kProgram);
      return kExitFailed;
   }
}
