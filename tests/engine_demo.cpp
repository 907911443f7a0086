// Writes the default signal set as raw 32-bit float files, one per channel.
#include "logswgen.h"
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
   // The folder must already exist, since fopen creates only the file: "out" gives
   // out/channel0.f32.
   std::string dir = argc > 1 ? argv[1] : ".";
   LogSweepGenerator gen;
   if (!gen.Generate())
   {
      std::fprintf(stderr, "engine_demo: the default record was refused\n");
      return 1;
   }
   for (int c = 0; c < gen.mChannelsNumber; ++c)
   {
      // The inverse filter has a length of its own; the other channels share the common buffer
      // length.
      int64_t len = c == gen.mInverseFilterIndex ? gen.mInverseFilterLength : gen.mBuffersLength;
      std::vector<float> buf((size_t)len);
      gen.FillBlock(buf.data(), len, 0, c);
      std::string name = dir + "/channel" + std::to_string(c) + ".f32";
      FILE *f = std::fopen(name.c_str(), "wb");
      // The close is checked too, because buffered samples may reach the disk only then, so a full
      // disk can first show up here.
      if (!f || std::fwrite(buf.data(), sizeof(float), buf.size(), f) != buf.size() || std::fclose(f) != 0)
      {
         std::fprintf(stderr, "engine_demo: cannot write %s\n", name.c_str());
         return 1;
      }
      std::printf("%s: %lld samples\n", name.c_str(), (long long)len);
   }
   return 0;
}
