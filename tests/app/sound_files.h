// What the app tests read back from lsg-host's files: an audio file through libsndfile
// (every frame, as doubles) and the size of a PNG from its header.
#ifndef LSG_TESTS_SOUND_FILES_H
#define LSG_TESTS_SOUND_FILES_H

#include <sndfile.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct Sound
{
   SF_INFO info{};
   std::vector<double> samples;   // interleaved; empty when the file could not be read
};

inline Sound ReadSound(const std::string &path)
{
   Sound s;
   SNDFILE *file = sf_open(path.c_str(), SFM_READ, &s.info);
   if (!file)
      return s;
   s.samples.resize(static_cast<std::size_t>(s.info.frames * s.info.channels));
   if (sf_readf_double(file, s.samples.data(), s.info.frames) != s.info.frames)
      s.samples.clear();
   sf_close(file);
   return s;
}

// Width and height in pixels from the IHDR chunk that follows the 8-byte signature;
// {0, 0} for anything that is not a PNG.
inline std::pair<unsigned, unsigned> PngSize(const std::string &bytes)
{
   if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0)
      return {0, 0};
   auto be32 = [&](std::size_t at) {
      return (static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << 24) |
             (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
             (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
             static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 3]));
   };
   return {be32(16), be32(20)};
}

#endif
