// The result files; see report.h.
#include "report.h"

#include "error.h"
#include "parallel.h"

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lsg
{
namespace
{
using nlohmann::json;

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
   SF_INFO info;
   std::memset(&info, 0, sizeof info);
   info.samplerate = rateHz;
   info.channels = 1;
   info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
   SNDFILE *file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
   if (!file)
   {
      close(fd);
      throw AnalysisError("cannot create '" + path + "': " + sf_strerror(nullptr));
   }
   const sf_count_t count = static_cast<sf_count_t>(samples.size());
   const bool ok = sf_write_float(file, samples.data(), count) == count;
   const bool closed = sf_close(file) == 0;
   if (!ok || !closed)
      throw AnalysisError("cannot write '" + path + "': the disk may be full");
}

// Temporary files made so far, removed unless committed.
struct Pending
{
   std::vector<std::pair<std::string, std::string>> files;   // temporary, final
   bool committed = false;
   ~Pending()
   {
      if (!committed)
         for (const auto &f : files)
            std::remove(f.first.c_str());
   }
};
}

std::string IrFileName(int channel, int cycle, int mic)
{
   return "IR Channel " + std::to_string(channel) + " Cycle " + std::to_string(cycle) + " Mic " + std::to_string(mic) + ".wav";
}

std::string HarmonicFileName(int channel, int cycle, int mic, int order)
{
   return "IR Channel " + std::to_string(channel) + " Cycle " + std::to_string(cycle) + " Mic " + std::to_string(mic) +
          " H" + std::to_string(order) + ".wav";
}

std::string AverageFileName(int channel, int mic, double levelDb)
{
   char level[32];
   std::snprintf(level, sizeof level, "%+.1f", levelDb);
   return "IR Channel " + std::to_string(channel) + " Mic " + std::to_string(mic) + " Average " + level + " dB.wav";
}

TemporaryFile CreateTemporary(const std::string &dir, const std::string &name)
{
   TemporaryFile t;
   t.path = (std::filesystem::path(dir) / ("." + name + ".XXXXXX")).string();
   t.fd = mkostemp(t.path.data(), O_CLOEXEC);
   if (t.fd < 0)
      throw AnalysisError("cannot create a file for '" + name + "' in '" + dir + "': " + std::strerror(errno));
   // mkostemp makes the file private; a result gets the permissions of any new file.
   static const mode_t mask = [] {
      const mode_t m = umask(0);
      umask(m);
      return m;
   }();
   fchmod(t.fd, 0666 & ~mask);
   return t;
}

json ReportJson(const AnalysisResult &r, const std::vector<std::string> &pictures)
{
   json irs = json::array();
   for (const IrResult &ir : r.irs)
   {
      json harmonics = json::array();
      for (const HarmonicResult &h : ir.harmonics)
         harmonics.push_back({{"order", h.order},
                              {"file", HarmonicFileName(ir.channel, ir.cycle, ir.mic, h.order)},
                              {"freq_hz", h.freqHz},
                              {"level_db", h.levelDb},
                              {"below_noise", h.belowNoise}});
      irs.push_back({{"channel", ir.channel},
                     {"cycle", ir.cycle},
                     {"mic", ir.mic},
                     {"level_db", Finite(ir.levelDb)},
                     {"file", IrFileName(ir.channel, ir.cycle, ir.mic)},
                     {"peak_to_noise_db", Finite(ir.peakToNoiseDb)},
                     {"polarity", ir.inverted ? "inverted" : "normal"},
                     {"harmonics", harmonics}});
   }
   json averages = json::array();
   for (const AverageResult &a : r.averages)
      averages.push_back({{"channel", a.channel},
                          {"mic", a.mic},
                          {"level_db", Finite(a.levelDb)},
                          {"cycles", a.cycles},
                          {"file", AverageFileName(a.channel, a.mic, a.levelDb)},
                          {"spread_db", Finite(a.spreadDb)}});
   json pulses = json::array();
   for (const PulseTiming &p : r.pulses)
      pulses.push_back({{"cycle", p.cycle}, {"start_sample", p.start}, {"residual_samples", p.residual}});
   json flags = json::array();
   for (const AnalysisFlag &f : r.flags)
   {
      json flag = {{"flag", f.flag}, {"message", f.message}};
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
                  {"flags", flags}};
   if (!pictures.empty())
      report["pictures"] = pictures;
   return report;
}

void WriteResults(const AnalysisResult &result, const std::string &dir,
                  const std::vector<std::pair<std::string, std::string>> &extra,
                  const std::vector<std::string> &pictures, int threads)
{
   std::error_code ec;
   std::filesystem::create_directories(dir, ec);
   if (ec || !std::filesystem::is_directory(dir))
      throw AnalysisError("cannot use '" + dir + "' as the result folder: " +
                          (ec ? ec.message() : std::string("it is not a folder")));
   Pending pending;
   pending.files = extra;
   // Every file made first, under its temporary name, then written side by side.
   struct Job
   {
      const std::vector<float> *samples;
      int fd;
   };
   std::vector<Job> jobs;
   auto add = [&](const std::vector<float> &samples, const std::string &name) {
      const TemporaryFile t = CreateTemporary(dir, name);
      pending.files.emplace_back(t.path, (std::filesystem::path(dir) / name).string());
      jobs.push_back({&samples, t.fd});
   };
   try
   {
      for (const IrResult &ir : result.irs)
      {
         add(ir.ir, IrFileName(ir.channel, ir.cycle, ir.mic));
         for (const HarmonicResult &h : ir.harmonics)
            add(h.ir, HarmonicFileName(ir.channel, ir.cycle, ir.mic, h.order));
      }
      for (const AverageResult &a : result.averages)
         add(a.ir, AverageFileName(a.channel, a.mic, a.levelDb));
   }
   catch (...)
   {
      for (const Job &j : jobs)
         close(j.fd);
      throw;
   }
   const std::size_t first = extra.size();
   std::vector<char> taken(jobs.size(), 0);   // one byte each: written from several threads
   try
   {
      ParallelFor(jobs.size(), threads, [&](int, std::size_t i) {
         taken[i] = 1;
         WriteWav(*jobs[i].samples, result.rateHz, jobs[i].fd, pending.files[first + i].first);
      });
   }
   catch (...)
   {
      // The files no task reached are still open.
      for (std::size_t i = 0; i < jobs.size(); ++i)
         if (!taken[i])
            close(jobs[i].fd);
      throw;
   }
   {
      const TemporaryFile t = CreateTemporary(dir, "report.json");
      pending.files.emplace_back(t.path, (std::filesystem::path(dir) / "report.json").string());
      FILE *out = fdopen(t.fd, "wb");
      if (!out)
      {
         close(t.fd);
         throw AnalysisError("cannot write '" + pending.files.back().second + "': " + std::strerror(errno));
      }
      const std::string text = ReportJson(result, pictures).dump(2) + "\n";
      const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
      if (std::fclose(out) != 0 || !ok)
         throw AnalysisError("cannot write '" + pending.files.back().second + "': the disk may be full");
   }
   for (const auto &f : pending.files)
      if (std::rename(f.first.c_str(), f.second.c_str()) != 0)
         throw AnalysisError("cannot rename '" + f.first + "' to '" + f.second + "': " + std::strerror(errno));
   pending.committed = true;
}

}  // namespace lsg
