// Benchmark of lsg-analyze on a large measurement: 8 sweep channels × 3 cycles at
// 48 kHz (the defaults otherwise), 2 microphones and a loopback, simulated through a
// room. In one run and interleaved, it times lsg-analyze (wall and CPU time, peak
// memory), the same deconvolutions done by a straightforward scipy.signal.fftconvolve
// script, and their floor: the FFTW transforms alone. Prints a table of medians; also
// lsg-room's time on the 48 responses, and with --previous the outputs of an earlier
// lsg-analyze against this one's.
#include "fft.h"   // the FFT layer: the floor transforms the sizes the analysis uses with its plans

#include <fftw3.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace lsg;

namespace fs = std::filesystem;
using nlohmann::json;

namespace
{
// kChannels and kCycles repeat what MakeSet passes to lsg-host as text (Channels=8, Number of
// cycles=3). Change both places together, because Floor finds each cycle in the recording from
// these two numbers.
const int kChannels = 8;
const int kCycles = 3;
const int kRateHz = 48000;
// Counted from 1, as the --loopback arguments need it; Floor compares it with mic + 1, so index 2
// of a frame is the loopback.
const int kLoopbackChannel = 3;   // of the recording: mic 1, mic 2, loopback
const double kLatencySamples = 1234.37;

struct Options
{
   int runs = 3;
   fs::path work = "build/analysis-bench";
   // Each drift gives one row of the table and has its own recording in the work folder; --drift
   // replaces the whole list with a single value.
   std::vector<double> driftsPpm = {0.0, 20.0};
   std::string host = LSG_HOST_PATH, simulate = LSG_SIMULATE_PATH, analyze = LSG_ANALYZE_PATH, room = LSG_ROOM_PATH;
   std::string script = LSG_FFTCONVOLVE_SCRIPT;
   std::string threads;   // lsg-analyze --threads, when given
   std::string previous;  // an earlier lsg-analyze whose outputs are compared, when given
};

struct Process
{
   // The raw status from wait4, not an exit code. The initial -1 does not read as a normal exit,
   // so a Process that was not started fails Succeeded.
   int status = -1;
   double wallS = 0.0, cpuS = 0.0;
   long peakKiB = 0;
   std::string out;
};

// Runs argv to its end with standard error into `log`; returns what it printed on
// standard output, its times and its peak resident memory.
Process Run(const std::vector<std::string> &argv, const fs::path &log)
{
   Process p;
   int pipeFd[2];
   if (pipe(pipeFd) != 0)
      return p;
   const auto start = std::chrono::steady_clock::now();
   const pid_t pid = fork();
   if (pid == 0)
   {
      // Standard output becomes the pipe. Both original descriptors are then closed, so that the
      // started program holds the write end only as its standard output.
      dup2(pipeFd[1], 1);
      close(pipeFd[0]);
      close(pipeFd[1]);
      FILE *err = std::fopen(log.c_str(), "a");
      if (err)
         dup2(fileno(err), 2);
      std::vector<char *> args;
      for (const std::string &a : argv)
         args.push_back(const_cast<char *>(a.c_str()));
      // execvp needs a null pointer after the last argument. The other pointers lead into argv's
      // strings, which stay alive in the child's copy of memory until the program is replaced.
      args.push_back(nullptr);
      execvp(args[0], args.data());
      // Reached only when execvp fails; Succeeded then sees exit code 127. _exit skips flushing
      // the stdio buffers inherited from the parent, which would send pending table text into the
      // pipe as if the program had printed it.
      _exit(127);
   }
   // The parent must give up its write end, or the read loop below would wait forever for an end
   // of file.
   close(pipeFd[1]);
   char buffer[4096];
   ssize_t n;
   // The output is drained before the wait: a child that fills the pipe blocks until somebody
   // reads, so waiting first could hang both processes.
   while ((n = read(pipeFd[0], buffer, sizeof buffer)) > 0)
      p.out.append(buffer, static_cast<size_t>(n));
   close(pipeFd[0]);
   struct rusage usage{};
   // wait4 reports the usage of this one child. getrusage with RUSAGE_CHILDREN would mix in the
   // programs run before it, and its peak would be the largest of them.
   wait4(pid, &p.status, 0, &usage);
   p.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
   // User and system time together, summed over the child's threads, so a program working in
   // parallel can show more CPU than wall time.
   p.cpuS = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
   p.peakKiB = usage.ru_maxrss;
   return p;
}

bool Succeeded(const Process &p)
{
   return WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0;
}

// Takes a copy, so the caller's order stays. It needs at least one value, which the lower limit of
// 1 on --runs provides. For {3, 1, 2} it gives 2; for {1, 2, 3, 4}, m is 2 and the result is 0.5 *
// (2 + 3) = 2.5.
double Median(std::vector<double> v)
{
   std::sort(v.begin(), v.end());
   const size_t m = v.size() / 2;
   return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Returns the samples interleaved, frame after frame, with the channel count in info. A file that
// cannot be opened gives an empty vector, the same as a file without frames.
std::vector<float> ReadAll(const fs::path &path, SF_INFO &info)
{
   info = SF_INFO{};
   SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
   if (!f)
      return {};
   std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
   sf_readf_float(f, samples.data(), info.frames);
   sf_close(f);
   return samples;
}

// The floor of the deconvolutions: per cycle and microphone one real forward and one
// inverse transform of the full linear convolution's length (plans made beforehand,
// copies and the spectrum product not counted), plus the inverse filter's transform.
struct FloorResult
{
   double transformsS = 0.0;
   int64_t fftLength = 0;
   int deconvolutions = 0;
};

FloorResult Floor(const std::vector<float> &recording, int recordingChannels, const std::vector<float> &inverse,
                  int64_t cycleSamples, const fs::path &wisdom)
{
   FloorResult r;
   const int64_t ns = static_cast<int64_t>(inverse.size());
   // A linear convolution of 5 samples with 3 has 5 + 3 - 1 = 7. A transform shorter than that
   // would wrap the tail round onto the start.
   r.fftLength = FastFftSize(cycleSamples + ns - 1);
   // The spectrum of n real samples is symmetric, so only n / 2 + 1 bins are stored: 5 for n = 8.
   const int64_t n = r.fftLength, bins = n / 2 + 1;
   RealBuffer time(static_cast<size_t>(n));
   SpectrumBuffer spectrum(static_cast<size_t>(bins)), filter(static_cast<size_t>(bins));
   // Measured plans are the fastest FFTW has, but take minutes to find at this length:
   // they are kept in the work folder for the next run.
   if (!fftw_import_wisdom_from_filename(wisdom.c_str()))
      fprintf(stderr, "analysis-bench: measuring FFTW plans of %lld points (once; this takes minutes)\n",
              static_cast<long long>(n));
   // Planning with FFTW_MEASURE may overwrite both arrays, so the plans come before any data is
   // put in them. They are tied to these buffers, which is why the loop below copies each cycle
   // into time instead of transforming it in place.
   const FftwPlan forward = ForwardPlan(static_cast<size_t>(n), time.data(), spectrum.data(), FFTW_MEASURE);
   const FftwPlan backward = BackwardPlan(static_cast<size_t>(n), spectrum.data(), time.data(), FFTW_MEASURE);
   fftw_export_wisdom_to_filename(wisdom.c_str());
   // Only fftw_execute lies between the two clock readings; filling, copying and multiplying
   // happen outside this function and stay out of transformsS.
   const auto timed = [&r](const FftwPlan &plan) {
      const auto t0 = std::chrono::steady_clock::now();
      fftw_execute(plan.get());
      r.transformsS += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
   };
   std::fill(time.begin(), time.end(), 0.0);
   std::copy(inverse.begin(), inverse.end(), time.begin());
   timed(forward);
   // Kept apart because the next forward transform overwrites spectrum, while the filter's bins
   // are needed for each cycle.
   filter = spectrum;
   const int64_t frames = static_cast<int64_t>(recording.size()) / recordingChannels;
   for (int c = 0; c < kChannels; ++c)
      for (int j = 0; j < kCycles; ++j)
         for (int mic = 0; mic < recordingChannels; ++mic)
         {
            // With two microphones and the loopback this leaves 8 * 3 * 2 = 48 deconvolutions, so
            // 96 transforms, and 97 with the filter's.
            if (mic + 1 == kLoopbackChannel)
               continue;
            // The recording holds the cycles of one sweep channel after another: channel index 2,
            // cycle index 1 starts at (2 * 3 + 1) = 7 cycles. The latency is left out, as only the
            // transforms' time is wanted here, not their result.
            const int64_t first = static_cast<int64_t>(c * kCycles + j) * cycleSamples;
            std::fill(time.begin(), time.end(), 0.0);
            // Samples past the end of the recording, and the part of the buffer beyond the cycle,
            // keep the zeros just filled in. Those zeros are the padding the linear convolution
            // needs.
            for (int64_t i = 0; i < cycleSamples && first + i < frames; ++i)
               time[i] = recording[static_cast<size_t>((first + i) * recordingChannels + mic)];
            timed(forward);
            for (size_t k = 0; k < spectrum.size(); ++k)
               spectrum[k] *= filter[k];
            // A complex-to-real transform may destroy its input. That does no harm, since spectrum
            // is filled again by the next forward transform.
            timed(backward);
            ++r.deconvolutions;
         }
   return r;
}

// How far two analyses' outputs lie apart: every WAV sample against its file's peak, and
// every number of report.json against the larger of the two.
struct Comparison
{
   // The worst values only grow while the comparison goes on, each with the name of where it was
   // found; mismatch holds the last one noted, and stays empty when none was found.
   int files = 0;
   double worstWav = 0.0, worstNumber = 0.0;
   std::string worstWavName, worstNumberPath, mismatch;   // mismatch: a file or key one side lacks
};

void CompareJson(const json &a, const json &b, const std::string &path, Comparison &c, double scale = 0)
{
   // The JSON library keeps integers and floating-point numbers as different types. A figure
   // written as 0 in one report and 0.0 in the other is still compared as a number.
   if (a.type() != b.type() && !(a.is_number() && b.is_number()))
      c.mismatch = path;
   else if (a.is_object())
   {
      for (auto it = a.begin(); it != a.end(); ++it)
         if (b.contains(it.key()))
            CompareJson(it.value(), b[it.key()], path + "/" + it.key(), c);
         else
            c.mismatch = path + "/" + it.key();
      // The loop above finds keys that b lacks. Keys that only b has show up as a difference in
      // size, so then the object's path is reported and not the key's.
      if (a.size() != b.size())
         c.mismatch = path;
   }
   else if (a.is_array())
   {
      if (a.size() != b.size())
         c.mismatch = path;
      // A curve (an array of numbers) passes through zero, where a value's rounding is
      // no smaller than elsewhere on it: its numbers are compared against its largest.
      double scale = 0;
      // For [100, 0.001] against [100, 0.0011] the scale is 100, so the second pair differs by
      // 0.0001 / 100 = 1e-6 instead of about 0.09. Elements that are objects or arrays do not use
      // this scale; nested arrays work out their own.
      for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
         if (a[i].is_number() && b[i].is_number())
            scale = std::max({scale, std::fabs(a[i].get<double>()), std::fabs(b[i].get<double>())});
      for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
         CompareJson(a[i], b[i], path + "[" + std::to_string(i) + "]", c, scale);
   }
   else if (a.is_number())
   {
      const double x = a.get<double>(), y = b.get<double>();
      // The 1e-9 keeps two zeros from giving 0 / 0. Outside an array scale is 0, and the
      // difference is measured against the larger of the two numbers.
      const double d = std::fabs(x - y) / std::max({std::fabs(x), std::fabs(y), scale, 1e-9});
      if (d > c.worstNumber)
      {
         c.worstNumber = d;
         c.worstNumberPath = path;
      }
   }
   else if (a != b)
      c.mismatch = path;
}

Comparison CompareOutputs(const fs::path &mine, const fs::path &theirs)
{
   Comparison c;
   std::vector<std::string> names;
   for (const auto &e : fs::directory_iterator(mine))
      if (e.path().extension() == ".wav")
         names.push_back(e.path().filename().string());
   // Directory order is unspecified; sorting makes the file named for a tie or a mismatch the same
   // from run to run.
   std::sort(names.begin(), names.end());
   // The main loop walks only the names in mine, so WAVs found only in theirs are looked for here.
   // One that theirs lacks reads as empty below and fails the size check there.
   for (const auto &e : fs::directory_iterator(theirs))
      if (e.path().extension() == ".wav" && !fs::exists(mine / e.path().filename()))
         c.mismatch = e.path().filename().string();
   for (const std::string &name : names)
   {
      SF_INFO ia, ib;
      const std::vector<float> a = ReadAll(mine / name, ia), b = ReadAll(theirs / name, ib);
      ++c.files;
      // The sample count alone is not enough: 100 frames of two channels and 200 frames of one
      // have the same number of samples.
      if (a.size() != b.size() || ia.channels != ib.channels)
      {
         c.mismatch = name;
         continue;
      }
      double peak = 0.0, worst = 0.0;
      for (size_t i = 0; i < a.size(); ++i)
      {
         peak = std::max(peak, static_cast<double>(std::fabs(a[i])));
         worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i])));
      }
      if (peak > 0 && worst / peak > c.worstWav)
      {
         c.worstWav = worst / peak;
         c.worstWavName = name;
      }
   }
   json ja, jb;
   std::ifstream(mine / "report.json") >> ja;
   std::ifstream(theirs / "report.json") >> jb;
   CompareJson(ja, jb, "", c);
   return c;
}

// Within the rounding of a float: two float steps of a file's peak (2^-22), and a report
// number within 10^-6 of itself, or of its curve's largest (its figures are written from
// doubles, most of them from sums over float samples).
const double kWavTolerance = 2.4e-7, kNumberTolerance = 1e-6;

bool MakeSet(const Options &o, const fs::path &set)
{
   // An existing signal.json counts as a finished set, and the generator is not run again. After a
   // change to the arguments below, the set must be deleted or another --work folder used.
   if (fs::exists(set / "signal.json"))
      return true;
   // lsg-host needs a display even with nobody at the dialog.
   std::vector<std::string> argv;
   // xvfb-run supplies a virtual display and runs the rest of the command line in it; -a lets it
   // pick a free server number. Run finds it through PATH.
   if (!std::getenv("DISPLAY"))
      argv = {"xvfb-run", "-a"};
   argv.push_back(o.host);
   for (const char *a : {"--ok", "--rate", "48000", "--set", "Channels=8", "--set", "1015=1", "--set",
                         "Number of cycles=3", "--out"})
      argv.push_back(a);
   argv.push_back(set.string());
   fprintf(stderr, "analysis-bench: generating the signal set in %s\n", set.c_str());
   const Process p = Run(argv, o.work / "host.log");
   // The file is checked as well as the exit code, since main reads signal.json right after this.
   if (!Succeeded(p) || !fs::exists(set / "signal.json"))
   {
      fprintf(stderr, "analysis-bench: lsg-host failed or wrote no signal.json (see %s)\n",
              (o.work / "host.log").c_str());
      return false;
   }
   return true;
}

// Two microphones in a room: every loudspeaker at its own distance from each.
json System(double driftPpm)
{
   json responses = json::array();
   for (int s = 0; s < kChannels; ++s)
   {
      // One row for each loudspeaker, one entry for each microphone. For s = 2 and m = 1 the seed
      // is 10 * 2 + 1 + 1 = 22 and the direct delay 100 + 74.6 + 53.1 = 227.7 samples. The seeds
      // differ for each pair as long as there are at most ten microphones.
      json row = json::array();
      for (int m = 0; m < 2; ++m)
         row.push_back({{"room",
                         {{"seed", 10 * s + m + 1},
                          {"direct_delay_samples", 100.0 + 37.3 * s + 53.1 * m},
                          {"direct_gain", 0.7},
                          {"reflections", 40},
                          {"rt60_s", 0.3},
                          {"length_s", 0.3}}}});
      responses.push_back(row);
   }
   // The microphones list needs one entry for each microphone in the rows above; the loopback is
   // given by its channel number and has no row entry.
   return {{"latency_samples", kLatencySamples},
           {"drift_ppm", driftPpm},
           {"loopback_channel", kLoopbackChannel},
           {"microphones", {{{"noise_dbfs", -90}}, {{"noise_dbfs", -90}}}},
           {"responses", responses}};
}

bool ParseOptions(int argc, char **argv, Options &o)
{
   for (int i = 1; i < argc; ++i)
   {
      const std::string a = argv[i];
      // An option that stands last without its value matches none of the branches and ends in the
      // usage text.
      const bool hasValue = i + 1 < argc;
      // atoi gives 0 for text that is no number, and max raises that to one run.
      if (a == "--runs" && hasValue)
         o.runs = std::max(1, std::atoi(argv[++i]));
      else if (a == "--work" && hasValue)
         o.work = argv[++i];
      else if (a == "--analyze" && hasValue)
         o.analyze = argv[++i];
      else if (a == "--drift" && hasValue)
         o.driftsPpm = {std::atof(argv[++i])};
      else if (a == "--threads" && hasValue)
         o.threads = argv[++i];
      else if (a == "--previous" && hasValue)
         o.previous = argv[++i];
      else
      {
         fprintf(a == "--help" ? stdout : stderr,
                 "Usage: lsg-analysis-bench [--runs N] [--work DIR] [--drift PPM] [--threads T] [--analyze PATH]\n"
                 "                          [--previous PATH]\n"
                 "Times lsg-analyze on 8 sweep channels x 3 cycles at 48 kHz with 2 microphones\n"
                 "and a loopback (clock drift 0 and 20 ppm, or --drift), against scipy's\n"
                 "fftconvolve and the FFTW transforms alone; N interleaved runs (default 3);\n"
                 "lsg-analyze on T threads (default: its own choice). With --previous, an earlier\n"
                 "lsg-analyze analyses the same recordings and every WAV sample and report.json\n"
                 "number is compared with this one's (exit 1 beyond the rounding of a float).\n"
                 "The set and the recordings are kept in DIR (default build/analysis-bench).\n");
         // --help leaves the program here with exit code 0; the comma expression only gives the
         // conditional its bool type. An unknown argument returns false, and main then exits with
         // 2.
         return a == "--help" ? (std::exit(0), true) : false;
      }
   }
   return true;
}
}

// Only the table goes to standard output; progress and errors go to standard error, so the table
// can be redirected by itself. For each drift the steps are the recording, the interleaved runs,
// lsg-room, the optional comparison and the row. A failed step returns 1 before that drift's row
// is printed, except lsg-room, whose failure is only noted.
int main(int argc, char **argv)
{
   Options o;
   if (!ParseOptions(argc, argv, o))
      return 2;
   fs::create_directories(o.work);
   const fs::path set = o.work / "set";
   if (!MakeSet(o, set))
      return 1;
   json signal;
   std::ifstream(set / "signal.json") >> signal;
   const int64_t cycleSamples = signal["derived"]["cycle_samples"].get<int64_t>();
   SF_INFO info;
   const std::vector<float> inverse = ReadAll(set / "Inverse Filter.wav", info);
   // Without an executable here the analysis, lsg-room and comparison steps are skipped, and their
   // cells in the table stay "-".
   const bool haveAnalyze = access(o.analyze.c_str(), X_OK) == 0;
   if (!haveAnalyze)
      fprintf(stderr, "analysis-bench: no lsg-analyze at %s: timing scipy and the floor only\n", o.analyze.c_str());

   printf("| clock drift | lsg-analyze wall / CPU s | scipy fftconvolve s (deconvolutions / script) | FFT floor s | "
          "scipy / lsg-analyze | lsg-analyze / floor | peak MiB (recording MiB) |\n");
   printf("| --- | --- | --- | --- | --- | --- | --- |\n");
   for (double drift : o.driftsPpm)
   {
      const fs::path recording = o.work / ("recording " + std::to_string(static_cast<int>(drift)) + " ppm.wav");
      const fs::path systemFile = o.work / ("system " + std::to_string(static_cast<int>(drift)) + " ppm.json");
      std::ofstream(systemFile) << System(drift).dump(1) << "\n";
      // The system file is written anew on each start, but a recording already there is used
      // again. After a change to System, delete the recordings so that the two match.
      if (!fs::exists(recording))
      {
         fprintf(stderr, "analysis-bench: simulating %s\n", recording.c_str());
         const Process p = Run({o.simulate, "--quiet", "--signal", set.string(), "--system", systemFile.string(), "--out",
                                recording.string()},
                               o.work / "simulate.log");
         if (!Succeeded(p))
         {
            fprintf(stderr, "analysis-bench: lsg-simulate failed (see %s)\n", (o.work / "simulate.log").c_str());
            return 1;
         }
         // The simulator's own cost on this system, which its README section reports.
         fprintf(stderr, "analysis-bench: lsg-simulate took %.2f s (%.2f s CPU), %.1f MiB at most\n", p.wallS, p.cpuS,
                 static_cast<double>(p.peakKiB) / 1024.0);
      }
      const std::vector<float> samples = ReadAll(recording, info);
      // The size as 4-byte floats in memory, whatever sample format the file has; the peak memory
      // is later given as a multiple of it.
      const double recordingMiB = static_cast<double>(samples.size()) * sizeof(float) / 1048576.0;
      const int recordingChannels = info.channels;

      std::vector<double> analyzeWall, analyzeCpu, scipyCompute, scipyTotal, floorS;
      long peakKiB = 0;
      int64_t fftLength = 0;
      bool ok = true;
      for (int run = 0; run < o.runs && ok; ++run)
      {
         fprintf(stderr, "analysis-bench: %g ppm, run %d of %d\n", drift, run + 1, o.runs);
         if (haveAnalyze)
         {
            const fs::path result = o.work / "result";
            // Emptied first so that no WAV of an earlier run is left to be passed to lsg-room or
            // compared. The last run's folder stays for those two steps.
            fs::remove_all(result);
            std::vector<std::string> argv = {o.analyze, "--signal", (set / "signal.json").string(), "--out",
                                             result.string(), recording.string(), "--loopback",
                                             std::to_string(kLoopbackChannel)};
            if (!o.threads.empty())
               argv.insert(argv.end(), {"--threads", o.threads});
            const Process a = Run(argv, o.work / "analyze.log");
            if (!Succeeded(a))
            {
               fprintf(stderr, "analysis-bench: lsg-analyze failed (see %s)\n", (o.work / "analyze.log").c_str());
               ok = false;
               break;
            }
            // What it measured, against what was simulated.
            json report;
            std::ifstream(result / "report.json") >> report;
            // value() works only on an object, hence the check. A key the report lacks prints as
            // null.
            if (run == 0 && report.is_object())
               fprintf(stderr, "analysis-bench: lsg-analyze measured a latency of %s samples (%.2f simulated), "
                               "a drift of %s ppm (%g simulated)\n",
                       report.value("latency_samples", json()).dump().c_str(), kLatencySamples,
                       report.value("drift_ppm", json()).dump().c_str(), drift);
            analyzeWall.push_back(a.wallS);
            analyzeCpu.push_back(a.cpuS);
            // The table shows the largest peak over the runs, while its times are medians.
            peakKiB = std::max(peakKiB, a.peakKiB);
         }
         const Process s = Run({"/usr/bin/python3", o.script, set.string(), recording.string(), "--loopback",
                                std::to_string(kLoopbackChannel)},
                               o.work / "scipy.log");
         if (!Succeeded(s))
         {
            fprintf(stderr, "analysis-bench: the scipy script failed (see %s)\n", (o.work / "scipy.log").c_str());
            ok = false;
            break;
         }
         // The script's standard output must be JSON and nothing else; its messages go to the log.
         // compute_s is the time the script itself reports, whereas wallS covers the whole process
         // with the interpreter's start.
         const json sj = json::parse(s.out);
         scipyCompute.push_back(sj["compute_s"].get<double>());
         scipyTotal.push_back(s.wallS);
         // Floor plans anew on each run; the wisdom file saved by the first call spares the later
         // ones the long measuring.
         const FloorResult f = Floor(samples, recordingChannels, inverse, cycleSamples, o.work / "fftw.wisdom");
         floorS.push_back(f.transformsS);
         fftLength = f.fftLength;
      }
      if (!ok)
         return 1;
      if (haveAnalyze)
      {
         // Without a goal: lsg-room's figures of the 48 responses of the last analysis.
         std::vector<std::string> argv = {o.room, "--quiet"};
         for (const auto &e : fs::directory_iterator(o.work / "result"))
         {
            const std::string name = e.path().filename().string();
            // rfind with position 0 tests for a prefix. "IR Channel 1 Cycle 2.wav" would pass,
            // while a name containing " H" would be left out.
            if (name.rfind("IR Channel ", 0) == 0 && name.find(" Cycle ") != std::string::npos &&
                name.find(" H") == std::string::npos &&
                e.path().extension() == ".wav")
               argv.push_back(e.path().string());
         }
         const Process r = Run(argv, o.work / "room.log");
         // The first two arguments are the program and --quiet, so they are taken off the count of
         // responses.
         fprintf(stderr, "analysis-bench: lsg-room on %zu responses: %.2f s wall, %.2f s CPU, peak %.0f MiB%s\n",
                 argv.size() - 2, r.wallS, r.cpuS, r.peakKiB / 1024.0, Succeeded(r) ? "" : " (failed)");
      }
      if (haveAnalyze && !o.previous.empty())
      {
         const fs::path theirs = o.work / "result previous";
         fs::remove_all(theirs);
         // Only the outputs of this run are used, not its times, so it stands outside the
         // interleaved loop.
         const Process p = Run({o.previous, "--signal", (set / "signal.json").string(), "--out", theirs.string(),
                                recording.string(), "--loopback", std::to_string(kLoopbackChannel)},
                               o.work / "previous.log");
         if (!Succeeded(p))
         {
            fprintf(stderr, "analysis-bench: the previous lsg-analyze failed (see %s)\n", (o.work / "previous.log").c_str());
            return 1;
         }
         const Comparison c = CompareOutputs(o.work / "result", theirs);
         fprintf(stderr,
                 "analysis-bench: %g ppm against %s: %d WAVs, the largest difference %.3g of a file's peak (%s), "
                 "report.json's largest %.3g of a number (%s)\n",
                 drift, o.previous.c_str(), c.files, c.worstWav, c.worstWavName.c_str(), c.worstNumber,
                 c.worstNumberPath.c_str());
         // One missing file or key, one WAV or one number beyond its tolerance is enough to end
         // the benchmark with exit code 1.
         if (!c.mismatch.empty() || c.worstWav > kWavTolerance || c.worstNumber > kNumberTolerance)
         {
            fprintf(stderr, "analysis-bench: the outputs differ from the previous version's%s%s\n",
                    c.mismatch.empty() ? "" : ": ", c.mismatch.c_str());
            return 1;
         }
      }
      // Both ratios set whole-process wall times against something: with scipy at 30 s,
      // lsg-analyze at 5 s and a floor of 2 s, the cells read 30 / 5 = 6.0 and 5 / 2 = 2.50.
      const double fl = Median(floorS), sc = Median(scipyTotal);
      char analyzeCell[64] = "-", ratioScipy[32] = "-", ratioFloor[32] = "-", peakCell[64] = "-";
      if (haveAnalyze)
      {
         const double aw = Median(analyzeWall);
         snprintf(analyzeCell, sizeof analyzeCell, "%.2f / %.2f", aw, Median(analyzeCpu));
         snprintf(ratioScipy, sizeof ratioScipy, "%.1f", sc / aw);
         snprintf(ratioFloor, sizeof ratioFloor, "%.2f", aw / fl);
         // A peak of 300 MiB on a recording of 150 MiB reads "300 (150): 2.00 x".
         snprintf(peakCell, sizeof peakCell, "%.0f (%.0f): %.2f x", peakKiB / 1024.0, recordingMiB,
                  peakKiB / 1024.0 / recordingMiB);
      }
      printf("| %g ppm | %s | %.2f / %.2f | %.2f | %s | %s | %s |\n", drift, analyzeCell, Median(scipyCompute), sc, fl,
             ratioScipy, ratioFloor, peakCell);
      // Shows the finished row at once even when the output is redirected, since the next drift
      // can take long.
      fflush(stdout);
      fprintf(stderr, "analysis-bench: FFT length %lld for cycles of %lld samples and an inverse filter of %zu\n",
              static_cast<long long>(fftLength), static_cast<long long>(cycleSamples), inverse.size());
   }
   return 0;
}
