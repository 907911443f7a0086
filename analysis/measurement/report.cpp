// The result files; see report.h.
#include "report.h"

#include "error.h"
#include "parallel.h"
#include "roomreport.h"
#include "curvefiles.h"
#include "speakerreport.h"

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lsg
{
namespace
{
using nlohmann::json;

// An absent value and a NaN or infinity both become null, so a reader of report.json can't tell
// the two apart.
json Optional(const std::optional<double> &v)
{
   return v && std::isfinite(*v) ? json(*v) : json(nullptr);
}

json Finite(double v)
{
   return std::isfinite(v) ? json(v) : json(nullptr);
}

// Writes the samples through `fd` (closed here) into the temporary file `path`.
void WriteWav(const std::vector<float> &samples, int rateHz, int fd, const std::string &path)
{
   // Opening for writing takes the rate, channel count and format from here; the other fields
   // start at zero.
   SF_INFO info;
   std::memset(&info, 0, sizeof info);
   info.samplerate = rateHz;
   info.channels = 1;
   info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
   // SF_TRUE hands the descriptor to the library, so the sf_close below also closes `fd`.
   SNDFILE *file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
   if (!file)
   {
      close(fd);
      throw AnalysisError("cannot create '" + path + "': " + sf_strerror(nullptr));
   }
   // No PEAK chunk: it carries the time of writing, and identical analyses must give
   // identical files.
   sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
   const sf_count_t count = static_cast<sf_count_t>(samples.size());
   // The file has one channel, so the count of floats is also the count of frames.
   const bool ok = sf_write_float(file, samples.data(), count) == count;
   // Closed before either result is tested, so a short write still releases the file and its
   // descriptor before the throw.
   const bool closed = sf_close(file) == 0;
   if (!ok || !closed)
      throw AnalysisError("cannot write '" + path + "': the disk may be full");
}

// Writes `text` into the new file `name` of the folder.
void WriteText(OutputFolder &folder, const std::string &name, const std::string &text)
{
   // Used only in the message for a failed write; a failed creation is reported with the text
   // CreateText puts in `error`.
   const std::string path = (std::filesystem::path(folder.Path()) / name).string();
   std::string error;
   FILE *out = folder.CreateText(name, error);
   if (!out)
      throw AnalysisError(error);
   // The result is kept rather than thrown on at once, because the stream must be closed in either
   // case. fclose is tested first below: buffered text may reach the disk only then, so a full
   // disk can show up there after a complete fwrite.
   const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
   if (std::fclose(out) != 0 || !ok)
      throw AnalysisError("cannot write '" + path + "': the disk may be full");
}

// A response's curves as FRD and CSV beside its WAV `wav`: the files' names and texts.
struct CurveTexts
{
   std::string frdName, frd, csvName, csv;
};
CurveTexts CurvesAsText(const SpeakerCurves &s, const std::string &wav, double smoothingOctaves)
{
   // The WAV's name without ".wav" titles the FRD comment: "IR Channel 1 Cycle 2 Mic 1.wav" gives
   // "IR Channel 1 Cycle 2 Mic 1".
   const std::string what = wav.substr(0, wav.size() - 4);
   return {CurveFileName(wav, ".frd"), FrdText(s.curves, FrdComment(what, s.curves, s.gate, smoothingOctaves)),
           CurveFileName(wav, ".csv"), CsvText(s.curves)};
}
}

// WriteResults creates the file under this name and ReportJson lists it by calling the same
// function, so a change of pattern reaches both. IsEarlierAnalysis reads names from the report
// instead, so folders written with another pattern are still recognised.
std::string IrFileName(int channel, int cycle, int mic)
{
   return "IR Channel " + std::to_string(channel) + " Cycle " + std::to_string(cycle) + " Mic " + std::to_string(mic) + ".wav";
}

std::string HarmonicFileName(int channel, int cycle, int mic, int order)
{
   return "IR Channel " + std::to_string(channel) + " Cycle " + std::to_string(cycle) + " Mic " + std::to_string(mic) +
          " H" + std::to_string(order) + ".wav";
}

// The level is rounded to one decimal and always signed: -6.02 gives "Average -6.0 dB", 0 gives
// "Average +0.0 dB". Averages of the same channel and microphone get different names only if their
// levels still differ after this rounding.
std::string AverageFileName(int channel, int mic, double levelDb)
{
   char level[32];
   std::snprintf(level, sizeof level, "%+.1f", levelDb);
   return "IR Channel " + std::to_string(channel) + " Mic " + std::to_string(mic) + " Average " + level + " dB.wav";
}

// Cuts the last four characters without looking at them, so `wavName` must end in an extension of
// that length, and `extension` must bring its own dot.
std::string CurveFileName(const std::string &wavName, const char *extension)
{
   return wavName.substr(0, wavName.size() - 4) + extension;
}

namespace
{
// A response's curves with the names of their FRD and CSV files (`wav`: its WAV's name).
json CurvesEntry(const SpeakerCurves &s, const std::string &wav)
{
   json c = CurvesJson(s.curves, s.gate);
   c["frd_file"] = CurveFileName(wav, ".frd");
   c["csv_file"] = CurveFileName(wav, ".csv");
   return c;
}
}

// Builds the report in memory and touches no file. The file names in it are computed again from
// the channel, cycle, microphone, order and level, not taken from what was written.
json ReportJson(const AnalysisResult &r, const std::vector<std::string> &pictures)
{
   json irs = json::array();
   for (const IrResult &ir : r.irs)
   {
      json harmonics = json::array();
      for (const HarmonicResult &h : ir.harmonics)
         harmonics.push_back({{"order", h.order},
                              {"file", HarmonicFileName(ir.channel, ir.cycle, ir.mic, h.order)},
                              {"arrival_sample", h.arrivalSample},
                              {"freq_hz", h.freqHz},
                              {"level_db", h.levelDb},
                              {"noise_db", h.noiseDb},
                              {"below_noise", h.belowNoise}});
      irs.push_back({{"channel", ir.channel},
                     {"cycle", ir.cycle},
                     {"mic", ir.mic},
                     {"level_db", Finite(ir.levelDb)},
                     {"file", IrFileName(ir.channel, ir.cycle, ir.mic)},
                     {"peak_to_noise_db", Finite(ir.peakToNoiseDb)},
                     {"polarity", ir.inverted ? "inverted" : "normal"},
                     {"harmonics", harmonics},
                     {"curves", CurvesEntry(ir.speaker, IrFileName(ir.channel, ir.cycle, ir.mic))},
                     {"thd", ir.thd ? ThdJson(*ir.thd) : json(nullptr)}});
   }
   json averages = json::array();
   for (const AverageResult &a : r.averages)
      averages.push_back({{"channel", a.channel},
                          {"mic", a.mic},
                          {"level_db", Finite(a.levelDb)},
                          {"cycles", a.cycles},
                          {"file", AverageFileName(a.channel, a.mic, a.levelDb)},
                          {"spread_db", Finite(a.spreadDb)},
                          {"curves", CurvesEntry(a.speaker, AverageFileName(a.channel, a.mic, a.levelDb))}});
   if (r.roomBands)
   {
      // `irs` and `averages` were filled in the order of the result's vectors, so index i means
      // the same response in both. With roomBands set, every response and average must already
      // hold its room figures, since the optionals are dereferenced unchecked.
      for (std::size_t i = 0; i < r.irs.size(); ++i)
         irs[i]["room"] = RoomFiguresJson(*r.irs[i].room);
      for (std::size_t i = 0; i < r.averages.size(); ++i)
         averages[i]["room"] = RoomFiguresJson(*r.averages[i].room);
   }
   json pulses = json::array();
   for (const PulseTiming &p : r.pulses)
      pulses.push_back({{"cycle", p.cycle}, {"start_sample", p.start}, {"residual_samples", p.residual}});
   json flags = json::array();
   for (const AnalysisFlag &f : r.flags)
   {
      json flag = {{"flag", f.flag}, {"message", f.message}};
      // Places are 1-based and 0 means "does not apply", so such a key is left out: a flag with
      // channel 2 and zeros elsewhere gets only "channel".
      if (f.channel)
         flag["channel"] = f.channel;
      if (f.cycle)
         flag["cycle"] = f.cycle;
      if (f.mic)
         flag["mic"] = f.mic;
      if (f.order)
         flag["order"] = f.order;
      flags.push_back(flag);
   }
   json report = {{"format", "lsg-report"},
                  {"version", 1},
                  {"rate", r.rateHz},
                  {"latency_samples", Optional(r.latencySamples)},
                  {"drift_ppm", Optional(r.driftPpm)},
                  {"loopback_channel", r.loopbackChannel > 0 ? json(r.loopbackChannel) : json(nullptr)},
                  {"timing_reference", r.timingReference},
                  {"onset_samples", Optional(r.onsetSamples)},
                  {"ir_samples", r.irSamples},
                  {"pulses", pulses},
                  {"irs", irs},
                  {"averages", averages},
                  {"flags", flags},
                  {"curves_settings", CurveSettingsJson(r.speaker.pointsPerOctave, r.speaker.smoothingOctaves, r.speaker.gate)}};
   if (r.roomBands)
      report["room_settings"] = RoomSettings(*r.roomBands);
   if (!pictures.empty())
      report["pictures"] = pictures;
   return report;
}

// Creates all WAV files first, fills them in parallel, then makes the curve texts in parallel and
// writes them one by one, with report.json last. No call on `folder` is made inside a parallel
// task.
void WriteResults(const AnalysisResult &result, OutputFolder &folder, const std::vector<std::string> &pictures,
                  int threads, const nlohmann::json &measurement)
{
   // Every file made first, then written side by side.
   struct Job
   {
      // Points into `result`, which must stay unchanged until the WAV files are written.
      const std::vector<float> *samples;
      int fd;
      std::string path;
   };
   // Each entry holds an open descriptor until its task has run. Four responses with three
   // harmonics each and two averages mean 4 × (1 + 3) + 2 = 18 open files at once.
   std::vector<Job> jobs;
   std::vector<char> taken;   // one byte each: written from several threads
   // The files no task reached are still open when a task or a creation fails.
   struct CloseUntaken
   {
      // Holds references, so the guard must be declared after both vectors: it is then destroyed
      // before them.
      std::vector<Job> &jobs;
      std::vector<char> &taken;
      ~CloseUntaken()
      {
         // While files are still being created `taken` is empty, so the size test makes a failed
         // creation close every descriptor opened so far.
         for (std::size_t i = 0; i < jobs.size(); ++i)
            if (i >= taken.size() || !taken[i])
               close(jobs[i].fd);
      }
   } closeUntaken{jobs, taken};
   auto add = [&](const std::vector<float> &samples, const std::string &name) {
      std::string error;
      const int fd = folder.Create(name, error);
      if (fd < 0)
         throw AnalysisError(error);
      jobs.push_back({&samples, fd, (std::filesystem::path(folder.Path()) / name).string()});
   };
   for (const IrResult &ir : result.irs)
   {
      add(ir.ir, IrFileName(ir.channel, ir.cycle, ir.mic));
      for (const HarmonicResult &h : ir.harmonics)
         add(h.ir, HarmonicFileName(ir.channel, ir.cycle, ir.mic, h.order));
   }
   for (const AverageResult &a : result.averages)
      add(a.ir, AverageFileName(a.channel, a.mic, a.levelDb));
   // Sized only once all jobs are known; from here on the tasks write separate elements and the
   // vector must not grow.
   taken.assign(jobs.size(), 0);
   ParallelFor(jobs.size(), threads, [&](int, std::size_t i) {
      // Marked before the write, because WriteWav disposes of the descriptor even when it throws.
      // Marked afterwards, a failed write would have its descriptor closed a second time by the
      // guard.
      taken[i] = 1;
      WriteWav(*jobs[i].samples, result.rateHz, jobs[i].fd, jobs[i].path);
   });
   // The curves' texts made side by side, then written in order.
   std::vector<CurveTexts> curves(result.irs.size() + result.averages.size());
   // One index runs over the responses and then the averages: with 6 responses and 3 averages, i =
   // 7 is averages[1]. Each task fills only its own element, so no lock is needed.
   ParallelFor(curves.size(), threads, [&](int, std::size_t i) {
      const double octaves = result.speaker.smoothingOctaves;
      if (i < result.irs.size())
      {
         const IrResult &ir = result.irs[i];
         curves[i] = CurvesAsText(ir.speaker, IrFileName(ir.channel, ir.cycle, ir.mic), octaves);
         return;
      }
      const AverageResult &a = result.averages[i - result.irs.size()];
      curves[i] = CurvesAsText(a.speaker, AverageFileName(a.channel, a.mic, a.levelDb), octaves);
   });
   for (const CurveTexts &c : curves)
   {
      WriteText(folder, c.frdName, c.frd);
      WriteText(folder, c.csvName, c.csv);
   }
   json report = ReportJson(result, pictures);
   // A null `measurement` leaves the key out altogether, and IsEarlierAnalysis accepts a report
   // without it.
   if (!measurement.is_null())
      report["measurement"] = measurement;
   // The json type keeps object keys sorted, so the text doesn't depend on insertion order.
   // Non-finite numbers inside the harmonics' arrays, which don't pass through Finite, are dumped
   // as null.
   WriteText(folder, "report.json", report.dump(2) + "\n");
}

// Gathers the names that report.json lists, then refuses the folder at the first entry outside
// that set. Listed files that are gone don't matter.
bool IsEarlierAnalysis(const std::string &folder, std::string &why)
{
   const std::filesystem::path dir(folder);
   std::set<std::string> listed = {"report.json"};
   try
   {
      // A missing or unreadable report.json needs no test of its own: parsing the failed stream
      // throws, and the catch below turns that into the refusal.
      std::ifstream in(dir / "report.json");
      const json report = json::parse(in);
      if (!report.is_object() || report.value("format", "") != "lsg-report")
         throw std::runtime_error("another format");
      // The curves' files of every response and average (absent from earlier versions).
      const auto curves = [&listed](const json &entry) {
         if (entry.contains("curves"))
            for (const char *key : {"frd_file", "csv_file"})
               listed.insert(entry.at("curves").at(key).get<std::string>());
      };
      // at() throws when a key is missing, so a report lacking its "irs", "averages" or a "file"
      // is refused as a whole rather than accepted with a partial list.
      for (const json &ir : report.at("irs"))
      {
         curves(ir);
         listed.insert(ir.at("file").get<std::string>());
         for (const json &h : ir.at("harmonics"))
            listed.insert(h.at("file").get<std::string>());
      }
      for (const json &a : report.at("averages"))
      {
         curves(a);
         listed.insert(a.at("file").get<std::string>());
      }
      // lsg-measure's recording, when it is kept in RESULT.
      if (report.contains("measurement") && report["measurement"].contains("recording") &&
          report["measurement"]["recording"] == "recording.wav")
         listed.insert("recording.wav");
      if (report.contains("pictures"))
         for (const json &p : report.at("pictures"))
            listed.insert(p.get<std::string>());
   }
   catch (const std::exception &)
   {
      // Parse errors, wrong types and missing keys all end here with the same reason.
      why = "it holds files but no report.json of an earlier analysis; name an empty or new folder";
      return false;
   }
   std::error_code ec;
   for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
   {
      const std::string name = entry.path().filename().string();
      // is_regular_file follows symbolic links, so links need their own test: one named like a
      // listed file and pointing to a regular file would otherwise pass. A subfolder is refused
      // even under a listed name.
      if (!listed.count(name) || !entry.is_regular_file(ec) || entry.is_symlink(ec))
      {
         why = "it holds '" + name + "', which no earlier analysis wrote; name an empty or new folder";
         return false;
      }
   }
   // A folder that can't be listed gives an empty loop with `ec` set, which must not count as a
   // match.
   if (ec)
      why = ec.message();
   return !ec;
}

}  // namespace lsg
