// ByteReader: turns a fuzz input into typed values for the fuzz targets in tests/fuzz/.
// Used by engine_fuzz.cpp and dialog_fuzz.cpp, once per input, both under libFuzzer and
// under the corpus replay driver of the gcc builds (so no libFuzzer header is needed).
#ifndef LSG_FUZZ_BYTES_H
#define LSG_FUZZ_BYTES_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// A broken promise ends the run at once, so that libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(cond, ...)                                                      \
   do                                                                              \
   {                                                                               \
      if (!(cond))                                                                 \
      {                                                                            \
         std::fprintf(stderr, "broken promise at %s:%d: %s\n  ", __FILE__, __LINE__, \
                      #cond);                                                      \
         std::fprintf(stderr, __VA_ARGS__);                                        \
         std::fprintf(stderr, "\n");                                               \
         std::abort();                                                             \
      }                                                                            \
   } while (0)

// Doubles that no table of "nice" values should miss: NaN of both signs, infinities,
// signed zeros, the smallest subnormal, the normal limits and the largest finite value.
inline double SpecialDouble(unsigned index)
{
   const double nan = std::numeric_limits<double>::quiet_NaN();
   const double inf = std::numeric_limits<double>::infinity();
   const double table[] = {
      nan, -nan, inf, -inf, 0.0, -0.0,
      std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
      DBL_MIN, -DBL_MIN, DBL_MAX, -DBL_MAX, DBL_EPSILON, 1e300, -1e300, 4.9e-300,
   };
   return table[index % (sizeof(table) / sizeof(table[0]))];
}

class ByteReader
{
public:
   ByteReader(const uint8_t *data, size_t size) : mData(data), mSize(size) {}

   size_t Remaining() const { return mSize - mPos; }

   // Past the end every value is 0: a short input is still a whole record.
   uint8_t Byte() { return mPos < mSize ? mData[mPos++] : 0; }
   bool Bit() { return (Byte() & 1) != 0; }
   uint32_t U32()
   {
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i)
         v = (v << 8) | Byte();
      return v;
   }
   uint64_t U64() { return (uint64_t)U32() << 32 | U32(); }

   // One selector byte picks a value of the table (half the time, so that the fuzzer
   // reaches real signals), a special double, eight raw bytes, or a table value scaled
   // by a factor near 1 (to land just beside the rounding points of the lengths).
   template <size_t N>
   double Double(const double (&nice)[N])
   {
      const uint8_t sel = Byte();
      switch (sel & 7)
      {
      case 0: case 1: case 2: case 3:
         return nice[(sel >> 3) % N];
      case 4:
         return SpecialDouble(sel >> 3);
      case 5:
      {
         const uint64_t bits = U64();
         double d;
         std::memcpy(&d, &bits, sizeof d);
         return d;
      }
      case 6:
         return nice[(sel >> 3) % N] * (1.0 + (double)(int8_t)Byte() / 4096.0);
      default:
         // Table value plus or minus a few units in the last place.
         return std::nextafter(nice[(sel >> 3) % N], (sel & 0x80) ? INFINITY : -INFINITY);
      }
   }

   template <size_t N>
   int32_t Int(const int32_t (&nice)[N])
   {
      const uint8_t sel = Byte();
      if ((sel & 3) != 3)
         return nice[(sel >> 2) % N];
      return (int32_t)U32();
   }

private:
   const uint8_t *mData;
   size_t mSize;
   size_t mPos = 0;
};

#endif
