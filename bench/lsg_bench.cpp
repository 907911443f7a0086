// Benchmark of Generate() against its memory floor: for each case, in the same process,
// the median time of Generate() and of allocating, zero-filling and writing the same
// buffers, their ratio, and the peak memory of one use against the buffers' bytes.
// Prints which build it is (x86-64 or i386) and the vector width of the sample loops.
#include "bench_cases.h"
#include "logswgen.h"
#include "sweepmath.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
typedef BenchCase Case;

double Seconds(std::function<void()> f)
{
   auto t0 = std::chrono::steady_clock::now();
   f();
   return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v)
{
   std::sort(v.begin(), v.end());
   size_t m = v.size() / 2;
   return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Keeps the compiler from dropping the floor's writes.
volatile float gSink;

// The floor: the same buffers allocated zeroed, the same samples written once each
// (every sweep channel's sweeps, the inverse filter, the pulses), then freed.
void Floor(const LogSweepGenerator &shape)
{
   const int64_t len = shape.mBuffersLength, inv = shape.mInverseFilterLength;
   const int64_t R = shape.mRepetitions, M = shape.mSweepChnlsNumber;
   const int64_t Nc = R > 0 && M > 0 ? len / (R * M) : 0;
   std::vector<float *> bufs((size_t)shape.mChannelsNumber);
   for (int c = 0; c < shape.mChannelsNumber; ++c)
      bufs[(size_t)c] = (float *)std::calloc((size_t)shape.ChannelLength(c) + 1, sizeof(float));
   for (int64_t j = 0; j < R; ++j)
      for (int64_t n = 0; n < inv; ++n)
      {
         float s = (float)(n ^ j) * 1e-9f;
         for (int64_t c = 0; c < M; ++c)
            bufs[(size_t)c][c * R * Nc + j * Nc + n] = s;
         if (j == 0)
            bufs[(size_t)M][inv - 1 - n] = s;
      }
   if (shape.mControlPulses)
      for (int64_t j = 0; j < R; ++j)
         for (int64_t k = 0; k < 336; ++k)
            bufs[(size_t)shape.mPulsesIndex][j * Nc + inv + k] = 1.0f;
   gSink = bufs[0][len / 2];
   for (float *b : bufs)
      std::free(b);
}

// A field of /proc/self/status in KiB (VmRSS, VmHWM).
long StatusKiB(const char *field)
{
   FILE *f = std::fopen("/proc/self/status", "r");
   long value = -1;
   char line[256];
   size_t n = std::strlen(field);
   while (f && std::fgets(line, sizeof line, f))
      if (std::strncmp(line, field, n) == 0 && line[n] == ':')
         value = std::atol(line + n + 1);
   if (f)
      std::fclose(f);
   return value;
}

// Peak resident memory of one use (Generate, then every channel read out block by block
// as the host does), in a child process, above what the child held before.
long PeakKiB(const Case &c)
{
   int fds[2];
   if (pipe(fds) != 0)
      return -1;
   pid_t pid = fork();
   if (pid == 0)
   {
      close(fds[0]);
      FILE *clear = std::fopen("/proc/self/clear_refs", "w");   // resets the high-water mark
      if (clear)
      {
         std::fputs("5", clear);
         std::fclose(clear);
      }
      long base = StatusKiB("VmRSS");
      long peak = -1;
      {
         LogSweepGenerator g;
         c.set(g);
         if (g.Generate())
         {
            std::vector<float> block(65536);
            for (int ch = 0; ch < g.mChannelsNumber; ++ch)
            {
               int64_t len = g.ChannelLength(ch);
               for (int64_t pos = 0; pos < len; pos += (int64_t)block.size())
                  g.FillBlock(block.data(), std::min<int64_t>((int64_t)block.size(), len - pos), pos, ch);
            }
            peak = StatusKiB("VmHWM") - base;
         }
      }
      ssize_t w = write(fds[1], &peak, sizeof peak);
      _exit(w == (ssize_t)sizeof peak ? 0 : 1);
   }
   close(fds[1]);
   long peak = -1;
   if (pid < 0 || read(fds[0], &peak, sizeof peak) != (ssize_t)sizeof peak)
      peak = -1;
   close(fds[0]);
   int status = 0;
   if (pid > 0)
      waitpid(pid, &status, 0);
   return peak;
}
} // namespace

int main(int argc, char **argv)
{
   // Usage: lsg-bench [SCALE] [--narrow]: SCALE multiplies the runs per case;
   // --narrow keeps the sample loops at two lanes (SSE2) where AVX2 is available.
   int scale = 1;
   for (int a = 1; a < argc; ++a)
   {
      if (std::strcmp(argv[a], "--narrow") == 0)
         sweepmath::SetWideVectors(false);
      else
         scale = std::max(1, std::atoi(argv[a]));
   }
   const std::vector<Case> cases = BenchCases();
   std::printf("build: %s, sample loops %s\n", sizeof(void *) == 8 ? "x86-64" : "i386",
               sweepmath::WideVectorsInUse() ? "AVX2 (4 lanes)" : "SSE2 (2 lanes)");
   std::printf("%-38s %12s %12s %8s %12s %12s\n", "case", "Generate ms", "floor ms", "ratio", "peak MiB", "buffers MiB");
   double defaultsRatio = 0;
   for (const Case &c : cases)
   {
      std::vector<double> gen, floor;
      LogSweepGenerator shape;
      c.set(shape);
      if (!shape.Generate())
      {
         std::fprintf(stderr, "lsg-bench: case \"%s\" was refused\n", c.name);
         return 1;
      }
      for (int r = 0; r < c.runs * scale; ++r)
      {
         // Interleaved, so that both see the same machine state.
         gen.push_back(Seconds([&] {
            LogSweepGenerator g;
            c.set(g);
            if (!g.Generate())
               std::abort();
            gSink = g.mDataBuffers[0][g.mBuffersLength / 2];
         }));
         floor.push_back(Seconds([&] { Floor(shape); }));
      }
      double bytes = 4.0 * ((double)(shape.mChannelsNumber - 1) * shape.mBuffersLength + shape.mInverseFilterLength);
      double g = Median(gen), f = Median(floor), ratio = g / f;
      std::printf("%-38s %12.2f %12.2f %8.2f %12.1f %12.1f\n", c.name, g * 1e3, f * 1e3, ratio,
                  PeakKiB(c) / 1024.0, bytes / (1024.0 * 1024.0));
      if (defaultsRatio == 0)
         defaultsRatio = ratio;
   }
   std::printf("defaults ratio: %.2f\n", defaultsRatio);
   return 0;
}
