// Writes one text line per record of the engine tests (engine_records.h): its name, the
// result of Generate, the lengths, and a 64-bit FNV-1a hash of every channel's sample
// bits. Two builds whose lines agree produced the same bits (up to a 2^-64 chance of a
// hash collision). With --narrow the vector loops run two lanes wide (SSE2) even where
// AVX2 is available.
#include "engine_records.h"
#include "logswgen.h"
#include "sweepmath.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// FNV-1a over the samples' 32-bit patterns (one step per sample, not per byte).
uint64_t Fnv1a(const float *samples, size_t count, uint64_t h)
{
   for (size_t k = 0; k < count; ++k)
   {
      uint32_t bits;
      std::memcpy(&bits, &samples[k], sizeof bits);
      h ^= bits;
      h *= 1099511628211ULL;
   }
   return h;
}
} // namespace

int main(int argc, char **argv)
{
   if (argc > 1 && std::strcmp(argv[1], "--narrow") == 0)
      sweepmath::SetWideVectors(false);
   for (const records::Named &r : records::All())
   {
      LogSweepGenerator g;
      r.set(g);
      const bool ok = g.Generate();
      std::printf("%s|%d|%d|%" PRId64 "|%" PRId64, r.name.c_str(), ok ? 1 : 0, g.mChannelsNumber,
                  g.mBuffersLength, g.mInverseFilterLength);
      if (ok)
      {
         std::vector<float> block(1 << 16);
         for (int c = 0; c < g.mChannelsNumber; ++c)
         {
            const int64_t len = g.ChannelLength(c);
            uint64_t h = 14695981039346656037ULL;
            for (int64_t pos = 0; pos < len; pos += (int64_t)block.size())
            {
               const int64_t n = len - pos < (int64_t)block.size() ? len - pos : (int64_t)block.size();
               g.FillBlock(block.data(), n, pos, c);
               h = Fnv1a(block.data(), (size_t)n, h);
            }
            std::printf("|%016" PRIx64, h);
         }
      }
      std::printf("\n");
   }
   return std::fflush(stdout) == 0 ? 0 : 1;
}
