// What the analysis does to a whole recording before it deconvolves, run in pieces on
// several threads: the high-pass against its closed-form response at every block edge,
// drift compensation against the resampler's own one-shot call, and a recording read in
// parts against the same file read from start to end.
#include "deconvolver.h"
#include "highpass.h"
#include "noise.h"
#include "resample.h"
#include "spectra.h"
#include "error.h"
#include "recording.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <soxr.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

using namespace lsg;

namespace
{
const double kPi = 3.14159265358979323846;

TEST(HighPassFilter, SteadySinesFollowTheClosedFormResponseAcrossEveryBlock)
{
   // 5 million samples at 48 kHz are three blocks; two sines on bins of a 48000-point
   // transform (1 Hz apart), one below and one above the 5.5 Hz corner.
   const double rateHz = 48000, cornerHz = 5.5;
   const std::size_t n = 5000000;
   const std::vector<std::complex<double>> response = HighPassResponse(rateHz, cornerHz, 48000);
   const int lowHz = 4, highHz = 44;
   std::vector<float> x(n);
   for (std::size_t i = 0; i < n; ++i)
      x[i] = static_cast<float>(0.5 * std::sin(2 * kPi * lowHz * static_cast<double>(i) / rateHz) +
                                0.25 * std::sin(2 * kPi * highHz * static_cast<double>(i) / rateHz));
   std::vector<float> one = x, four = x;
   HighPass(one, rateHz, cornerHz, 1);
   HighPass(four, rateHz, cornerHz, 4);
   EXPECT_EQ(one, four);   // the same samples on any number of threads

   // After the switch-on transient has died away (the settling time), every sample is
   // the sines through |H| and arg H; the float samples hold it to their rounding.
   const std::size_t settled = static_cast<std::size_t>(HighPassSettleSamples(rateHz, cornerHz));
   ASSERT_LT(settled, n / 4);
   double worst = 0;
   std::size_t worstAt = 0;
   for (std::size_t i = settled; i < n; ++i)
   {
      const double t = static_cast<double>(i) / rateHz;
      const std::complex<double> hl = response[lowHz], hh = response[highHz];
      const double expected = 0.5 * std::abs(hl) * std::sin(2 * kPi * lowHz * t + std::arg(hl)) +
                              0.25 * std::abs(hh) * std::sin(2 * kPi * highHz * t + std::arg(hh));
      const double error = std::fabs(one[i] - expected);
      if (error > worst)
      {
         worst = error;
         worstAt = i;
      }
   }
   EXPECT_LT(worst, 2e-7) << "at sample " << worstAt;
}

std::vector<float> OneShot(const std::vector<float> &x, double ppm)
{
   const double ratio = 1.0 + ppm * 1e-6;
   const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
   const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_HI_PREC_CLOCK);
   std::vector<float> out(static_cast<std::size_t>(static_cast<double>(x.size()) / ratio) + 1);
   std::size_t done = 0;
   EXPECT_EQ(soxr_oneshot(ratio, 1.0, 1, x.data(), x.size(), nullptr, out.data(), out.size(), &done, &io, &quality,
                          nullptr),
             nullptr);
   out.resize(done);
   return out;
}

TEST(DriftCompensation, PiecesGiveTheResamplersOneShotResult)
{
   // Lengths about the 65536-sample piece, and a fast and a slow recording clock.
   for (std::size_t n : {std::size_t{1000}, std::size_t{65535}, std::size_t{65537}, std::size_t{300001}})
      for (double ppm : {50.0, -200.0})
      {
         SCOPED_TRACE(testing::Message() << n << " samples, " << ppm << " ppm");
         std::vector<float> x(n);
         for (std::size_t i = 0; i < n; ++i)
            x[i] = static_cast<float>(0.7 * std::sin(0.01 * static_cast<double>(i) + 1e-7 * static_cast<double>(i * i)));
         std::vector<float> resampled;
         Resample(x.data(), x.size(), ppm, resampled);
         EXPECT_EQ(resampled, OneShot(x, ppm));
      }
}

TEST(DriftCompensation, OutputSampleMIsTheInputAtMTimesTheRatio)
{
   // 1 kHz and 15 kHz at 48 kHz, 4 million samples, the clock 19.99997 ppm fast:
   // resampled, sample m is the signal at m × ratio, to the float's rounding, from a
   // hundred samples after the start to a hundred before the end (the resampler's plain
   // clock is 2 × 10^-4 samples off at the end, 10^-4 of full scale at 15 kHz).
   const double rateHz = 48000, ppm = 19.99997, ratio = 1.0 + ppm * 1e-6;
   const double w1 = 2 * kPi * 1000.0 / rateHz, w2 = 2 * kPi * 15000.0 / rateHz;
   auto signal = [&](double t) { return 0.5 * std::sin(w1 * t) + 0.4 * std::sin(w2 * t + 1.0); };
   const std::size_t n = 4000000;
   std::vector<float> x(n);
   for (std::size_t i = 0; i < n; ++i)
      x[i] = static_cast<float>(signal(static_cast<double>(i)));
   std::vector<float> y;
   Resample(x.data(), x.size(), ppm, y);
   ASSERT_GT(y.size(), n - 200);
   double worst = 0;
   std::size_t worstAt = 0;
   for (std::size_t m = 100; m + 100 < y.size(); m += 7)
   {
      const double error = std::fabs(y[m] - signal(static_cast<double>(m) * ratio));
      if (error > worst)
      {
         worst = error;
         worstAt = m;
      }
   }
   EXPECT_LT(worst, 2e-6) << "at output sample " << worstAt;
}

// A float WAV of `frames` frames of three channels, sample (f, c) = (c + 1) × f / frames.
void WriteFloatWav(const std::string &path, sf_count_t frames, sf_count_t nanFrame = -1)
{
   SF_INFO info{};
   info.samplerate = 16000;
   info.channels = 3;
   info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
   SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
   ASSERT_NE(f, nullptr);
   std::vector<float> interleaved(static_cast<std::size_t>(frames * 3));
   for (sf_count_t i = 0; i < frames; ++i)
      for (int c = 0; c < 3; ++c)
         interleaved[static_cast<std::size_t>(i * 3 + c)] = static_cast<float>((c + 1) * static_cast<double>(i) / static_cast<double>(frames));
   if (nanFrame >= 0)
      interleaved[static_cast<std::size_t>(nanFrame * 3 + 1)] = std::numeric_limits<float>::quiet_NaN();
   ASSERT_EQ(sf_writef_float(f, interleaved.data(), frames), frames);
   sf_close(f);
}

TEST(RecordingInParts, ReadsWhatOneReaderReadsAndTheFirstFaultInFrameOrder)
{
   const std::string path = (std::filesystem::temp_directory_path() / ("lsg-parts-" + std::to_string(::getpid()) + ".wav")).string();
   // Four parts of at least 65536 frames each, and a short last one.
   const sf_count_t frames = 4 * 65536 + 77;
   WriteFloatWav(path, frames);
   const Recording one = ReadRecording(path, 1), four = ReadRecording(path, 4);
   ASSERT_EQ(one.channels.size(), 3u);
   EXPECT_EQ(one.channels, four.channels);
   for (int c = 0; c < 3; ++c)
      for (sf_count_t i : {sf_count_t{0}, sf_count_t{65535}, sf_count_t{65536}, frames - 1})
         EXPECT_EQ(four.channels[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)],
                   static_cast<float>((c + 1) * static_cast<double>(i) / static_cast<double>(frames)));

   // A sample that is not a number in the third part is named by its frame and channel.
   WriteFloatWav(path, frames, 3 * 65536 + 5);
   for (int threads : {1, 4})
      try
      {
         ReadRecording(path, threads);
         ADD_FAILURE() << "a NaN sample was read on " << threads << " threads";
      }
      catch (const AnalysisError &error)
      {
         EXPECT_NE(std::string(error.what()).find("not a finite number (channel 2, frame 196613)"), std::string::npos)
            << error.what();
      }
   std::remove(path.c_str());
}
}
