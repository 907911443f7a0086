// lsg-room as a program: the tables and the JSON report of responses written as WAV files
// in several sample formats, and bad input refused with one line and nothing written.
#include "run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>

namespace
{
// WriteWav casts this to int for the file header, and the report must give the same number back as
// the rate of each response.
const double kRate = 48000.0;

// The folder is named after the running test, so tests don't overwrite one another's files. It has
// to be called from within a test, because current_test_info() is null outside one.
std::string Work(const std::string &name)
{
   // mkdir makes one level, so LSG_TEST_WORK_DIR must exist already. Its result is ignored because
   // the folder is there from the second call on.
   const std::string dir = std::string(LSG_TEST_WORK_DIR) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
   mkdir(dir.c_str(), 0755);
   return dir + "/" + name;
}

// A response of energy e^{−kt} at every sample, falling 60 dB in t60 seconds.
std::vector<double> Decaying(double t60, unsigned seed)
{
   std::mt19937 random(seed);
   // A fall of 60 dB in energy is a factor of 10^-6, so e^{-k t60} = 10^-6 and k = 6 ln(10) / t60.
   // For t60 = 0.5 s that is about 27.6 per second.
   const double k = 6.0 * std::log(10.0) / t60;
   // Four times t60 carries the decay down by 240 dB, so the end of the file cuts off nothing that
   // matters. For 0.5 s this is 96000 samples.
   std::vector<double> h(static_cast<std::size_t>(4.0 * t60 * kRate));
   // The exponent is halved because h is an amplitude and k describes energy. Random signs spread
   // the energy over the spectrum, so every band gets a decay to measure, and the seed makes the
   // signs repeatable. The peak of 0.5 fits the integer formats.
   for (std::size_t n = 0; n < h.size(); ++n)
      h[n] = 0.5 * ((random() & 1) ? 1.0 : -1.0) * std::exp(-0.5 * k * static_cast<double>(n) / kRate);
   return h;
}

// Interleaves the channels (all of the first one's length) into a file of `format`.
void WriteWav(const std::string &path, const std::vector<std::vector<double>> &channels, int format)
{
   SF_INFO info{};
   info.samplerate = static_cast<int>(kRate);
   info.channels = static_cast<int>(channels.size());
   info.format = SF_FORMAT_WAV | format;
   SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
   // A failed assertion returns from this helper alone; the calling test goes on without the file.
   ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
   std::vector<double> frames;
   // The first channel sets the number of frames: a shorter channel is padded with zeros, a longer
   // one is cut. In the stereo file the 0.8 s decay is cut at 2 s, where it has already fallen by
   // 150 dB.
   for (std::size_t n = 0; n < channels[0].size(); ++n)
      for (const std::vector<double> &c : channels)
         frames.push_back(n < c.size() ? c[n] : 0.0);
   sf_writef_double(f, frames.data(), static_cast<sf_count_t>(channels[0].size()));
   sf_close(f);
}

lsg_test::ProgramResult Room(const std::vector<std::string> &args)
{
   return lsg_test::RunProgram(LSG_ROOM_PATH, args, {});
}

bool Exists(const std::string &path)
{
   struct stat st;
   return stat(path.c_str(), &st) == 0;
}
}

TEST(RoomCli, TablesAndReportOfEveryChannelOfEveryFile)
{
   const std::string stereo = Work("stereo.wav"), pcm16 = Work("pcm16.wav"), pcm24 = Work("pcm24.wav"), report = Work("room.json");
   WriteWav(stereo, {Decaying(0.5, 1), Decaying(0.8, 2)}, SF_FORMAT_FLOAT);
   WriteWav(pcm16, {Decaying(0.7, 3)}, SF_FORMAT_PCM_16);
   WriteWav(pcm24, {Decaying(0.7, 3)}, SF_FORMAT_PCM_24);
   const lsg_test::ProgramResult r = Room({"--json=" + report, "--quiet", stereo, pcm16, pcm24});
   ASSERT_EQ(r.code, 0) << r.Describe();
   EXPECT_NE(r.out.find(stereo + ", channel 2"), std::string::npos) << r.out;
   EXPECT_NE(r.out.find("band (Hz)"), std::string::npos);
   EXPECT_NE(r.out.find("average of 4 responses"), std::string::npos);
   EXPECT_TRUE(r.err.empty()) << r.err;
   std::ifstream in(report);
   const nlohmann::json j = nlohmann::json::parse(in);
   EXPECT_EQ(j["format"], "lsg-room");
   EXPECT_EQ(j["version"], 1);
   EXPECT_EQ(j["settings"]["bands"], "octave");
   EXPECT_EQ(j["settings"]["direction"], "forward (causal)");
   ASSERT_EQ(j["responses"].size(), 4u);
   // The expected order is that of the files on the command line, with a file's channels in
   // sequence: two from the stereo file, then one from each PCM file.
   const double truth[] = {0.5, 0.8, 0.7, 0.7};
   const int channels[] = {1, 2, 1, 1};
   for (std::size_t i = 0; i < 4; ++i)
   {
      const nlohmann::json &resp = j["responses"][i];
      EXPECT_EQ(resp["channel"], channels[i]);
      EXPECT_EQ(resp["rate"], kRate);
      ASSERT_EQ(resp["bands"].size(), 8u);
      // Four octaves of ratio 10^0.3 below 1000 Hz give 63.096 Hz, the exact centre of the band
      // labelled 63 nominally.
      EXPECT_NEAR(resp["bands"][0]["center_hz"].get<double>(), 1000.0 * std::pow(10.0, -1.2), 1e-9);
      for (const char *key : {"edt_s", "t20_s", "t30_s"})
         EXPECT_NEAR(resp["broadband"][key].get<double>(), truth[i], 0.05 * truth[i]) << i << " " << key;
   }
   // 16 bits hold about 96 dB: the quantisation is the noise, and T30 still has its range.
   EXPECT_FALSE(j["responses"][2]["broadband"]["t30_s"].is_null());
   const nlohmann::json &avg = j["average"];
   EXPECT_EQ(avg["responses"], 4);
   EXPECT_NEAR(avg["broadband"]["t30_s"]["mean"].get<double>(), (0.5 + 0.8 + 0.7 + 0.7) / 4, 0.03);
   EXPECT_FALSE(avg["t30_mid_s"].is_null());
   EXPECT_FALSE(avg["c80_music_db"].is_null());
}

TEST(RoomCli, ThirdOctaveBands)
{
   const std::string file = Work("one.wav");
   WriteWav(file, {Decaying(0.6, 4)}, SF_FORMAT_FLOAT);
   const std::string report = Work("third.json");
   const lsg_test::ProgramResult r = Room({"--bands", "third", "--json", report, file});
   ASSERT_EQ(r.code, 0) << r.Describe();
   std::ifstream in(report);
   const nlohmann::json j = nlohmann::json::parse(in);
   EXPECT_EQ(j["settings"]["bands"], "third");
   // Eight octaves of three bands each make 24, and the last lies a third above the 8 kHz octave's
   // centre.
   ASSERT_EQ(j["responses"][0]["bands"].size(), 24u);
   EXPECT_EQ(j["responses"][0]["bands"][23]["label"], "10k");
}

TEST(RoomCli, BadInputIsRefusedWithOneLineAndNothingWritten)
{
   const std::string good = Work("good.wav"), zeros = Work("zeros.wav"), few = Work("few.wav"), text = Work("text.wav");
   WriteWav(good, {Decaying(0.5, 5)}, SF_FORMAT_FLOAT);
   WriteWav(zeros, {std::vector<double>(48000, 0.0)}, SF_FORMAT_FLOAT);
   WriteWav(few, {std::vector<double>{1.0, 0.5, 0.25, 0.1, 0.05}}, SF_FORMAT_FLOAT);
   std::ofstream(text) << "not a sound file\n";
   // What the measurement's reader refuses: companded samples, and a file cut short.
   const std::string ulaw = Work("ulaw.wav"), cut = Work("cut.wav");
   WriteWav(ulaw, {Decaying(0.5, 5)}, SF_FORMAT_ULAW);
   WriteWav(cut, {Decaying(0.5, 5)}, SF_FORMAT_FLOAT);
   // 4000 bytes are 1000 mono float samples. The header keeps the sizes of the whole file, so it
   // now promises more than is there.
   std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 4000);
   struct Case
   {
      const char *name;
      std::vector<std::string> files;
      const char *says;
   } cases[] = {
      // Read by the measurement's reader, which names the file and libsndfile's reason.
      {"missing", {Work("missing.wav")}, "cannot read the response file '"},
      {"not audio", {text}, "text.wav': Format not recognised"},
      {"all zeros", {zeros}, "is all zeros"},
      {"µ-law", {ulaw}, "holds U-Law samples, 8 bits companded"},
      {"cut short", {cut}, "cut.wav' is truncated or its chunk sizes are wrong"},
      {"a handful of samples", {few}, "holds 5 samples"},
      {"one bad among good ones", {good, zeros, good}, "is all zeros"},
   };
   for (const Case &c : cases)
   {
      // The cases share one report path, so a report written by one of them also fails the Exists
      // check of those that follow.
      const std::string report = Work("refused.json");
      std::vector<std::string> args = {"--json", report};
      args.insert(args.end(), c.files.begin(), c.files.end());
      const lsg_test::ProgramResult r = Room(args);
      EXPECT_EQ(r.code, 1) << c.name << "\n" << r.Describe();
      EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << "\n" << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << "\n" << r.err;
      EXPECT_TRUE(r.out.empty()) << c.name;
      EXPECT_FALSE(Exists(report)) << c.name;
   }
}

TEST(RoomCli, UsageHelpAndVersion)
{
   const lsg_test::ProgramResult help = Room({"--help"});
   EXPECT_EQ(help.code, 0);
   EXPECT_NE(help.out.find("Usage: lsg-room"), std::string::npos);
   EXPECT_NE(help.out.find("--bands"), std::string::npos);
   const lsg_test::ProgramResult version = Room({"--version"});
   EXPECT_EQ(version.code, 0);
   EXPECT_EQ(version.out, std::string("lsg-room ") + LSG_VERSION + "\n");
   // The first list spells out its type because the range's element type is deduced from it; the
   // nested braces then convert to that type. Exit code 2 marks a usage error, as against 1 for
   // input that cannot be used.
   for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"--bands", "fifth", "x.wav"}, {"--no-such-option"}})
   {
      const lsg_test::ProgramResult r = Room(args);
      EXPECT_EQ(r.code, 2) << r.Describe();
      EXPECT_NE(r.err.find("Try 'lsg-room --help'."), std::string::npos) << r.err;
   }
}
