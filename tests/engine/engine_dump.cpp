// Writes, for each cross-build record, the lengths and every sample of every channel as
// raw binary on standard output, so that two builds' signals can be compared.
#include "engine_ref.h"
#include "logswgen.h"

#include <cstdio>
#include <vector>

int main()
{
   for (const ref::NamedRecord &r : ref::CrossBuildRecords())
   {
      LogSweepGenerator g;
      r.set(g);
      if (!g.Generate())
      {
         std::fprintf(stderr, "engine_dump: record \"%s\" was refused\n", r.name.c_str());
         return 1;
      }
      int64_t head[3] = {g.mChannelsNumber, g.mBuffersLength, g.mInverseFilterLength};
      std::fwrite(head, sizeof head, 1, stdout);
      for (int c = 0; c < g.mChannelsNumber; ++c)
      {
         int64_t len = c == g.mInverseFilterIndex ? g.mInverseFilterLength : g.mBuffersLength;
         std::vector<float> buf((size_t)len);
         g.FillBlock(buf.data(), len, 0, c);
         std::fwrite(buf.data(), sizeof(float), buf.size(), stdout);
      }
   }
   return std::fflush(stdout) == 0 ? 0 : 1;
}
