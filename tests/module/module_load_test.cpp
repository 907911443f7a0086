// The module as the host loads it: the shared library's dynamic symbols, its entry point
// found with dlsym, and one typical use through the effect it registers. The host's
// classes come from the host library this test links, as they would from the host.
#include "module_support.h"
#include "run_program.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <vector>

namespace
{
// What a tool prints about the module.
std::string Command(const std::string &tool, const std::vector<std::string> &args)
{
   const lsg_test::ProgramResult r = lsg_test::RunProgram(tool, args);
   EXPECT_EQ(r.code, 0) << tool << ": " << r.Describe();
   return r.out;
}

// Names in the module's dynamic symbol table, defined or undefined ones.
std::set<std::string> DynamicSymbols(bool defined)
{
   const std::string listing = Command("nm", {"-D", defined ? "--defined-only" : "--undefined-only", LSG_MODULE_PATH});
   std::set<std::string> names;
   std::istringstream in(listing);
   std::string line;
   while (std::getline(in, line))
   {
      std::istringstream fields(line);
      std::vector<std::string> words;
      std::string w;
      while (fields >> w)
         words.push_back(w);
      if (!words.empty())
         names.insert(words.back().substr(0, words.back().find('@')));
   }
   return names;
}

using Dispatch = int (*)(int);

class LoadedModule : public ::testing::Test
{
protected:
   static void SetUpTestSuite()
   {
      sHandle = dlopen(LSG_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
      ASSERT_NE(sHandle, nullptr) << dlerror();
      sDispatch = reinterpret_cast<Dispatch>(dlsym(sHandle, "ModuleDispatch"));
      ASSERT_NE(sDispatch, nullptr);
   }
   // The module stays loaded: the effects it registered run its code.
   static void *sHandle;
   static Dispatch sDispatch;
};

void *LoadedModule::sHandle = nullptr;
Dispatch LoadedModule::sDispatch = nullptr;

std::string Utf8(const wxString &s)
{
   return std::string(s.utf8_str());
}
}

TEST(ModuleSymbols, OnlyModuleDispatchIsExportedUndecorated)
{
   const std::set<std::string> defined = DynamicSymbols(true);
   EXPECT_EQ(defined, std::set<std::string>{"ModuleDispatch"});
}

TEST(ModuleSymbols, HostClassesStayUnresolvedAndTheHostLibraryIsNotLinked)
{
   const std::set<std::string> undefined = DynamicSymbols(false);
   for (const char *symbol : {
           "_ZN13EffectManager3GetEv",                            // EffectManager::Get()
           "_ZN13EffectManager14RegisterEffectEP6Effecti",        // RegisterEffect(Effect*, int)
           "_ZN6Effect19sDefaultGenerateLenE",                    // Effect::sDefaultGenerateLen
           "_ZN6Effect13TrackProgressEid",                        // TrackProgress(int, double)
           "_ZN9Generator7ProcessEv",                             // Generator::Process()
           "_ZN12TrackFactory12NewWaveTrackE12sampleFormatd",     // NewWaveTrack
           "_ZN9TrackList3AddEP5Track",                           // TrackList::Add(Track*)
           "_ZN17TrackListIterator5FirstEP9TrackList",
           "_ZN17TrackListIterator4NextEb",
           "_ZNK9WaveTrack16GetBestBlockSizeEx",
           "_ZN9WaveTrack6AppendEPc12sampleFormatxjP9XMLWriter"})
      EXPECT_EQ(undefined.count(symbol), 1u) << symbol;
   const std::string needed = Command("readelf", {"-d", LSG_MODULE_PATH});
   EXPECT_NE(needed.find("NEEDED"), std::string::npos);
   EXPECT_EQ(needed.find("liblsghost"), std::string::npos);
}

TEST_F(LoadedModule, DispatchCodesRegisterOnlyForZero)
{
   EffectManager &manager = EffectManager::Get();
   for (int code : {1, -1, 7, INT_MAX})
   {
      const std::size_t before = manager.GetEffects().size();
      EXPECT_EQ(sDispatch(code), 1);
      EXPECT_EQ(manager.GetEffects().size(), before) << "code " << code;
   }
   const std::size_t before = manager.GetEffects().size();
   EXPECT_EQ(sDispatch(0), 1);
   const auto effects = manager.GetEffects();
   ASSERT_EQ(effects.size(), before + 1);
   Effect &effect = *effects.back().effect;
   EXPECT_EQ(effects.back().extraFlags, 16);
   EXPECT_EQ(Utf8(effect.GetEffectName()), "Log Sweep Generator...");
   EXPECT_EQ(Utf8(effect.GetEffectIdentifier()), "LogSweepGenerator");
   EXPECT_EQ(Utf8(effect.GetEffectAction()), "Logarithmic Sinus Sweep Generator");
   EXPECT_EQ(Utf8(effect.GetEffectDescription()), "Applied effect: Log Sweep Generator...");
   EXPECT_EQ(effect.GetEffectFlags(), 18);
   EXPECT_NE(dynamic_cast<Generator *>(&effect), nullptr);
}

TEST_F(LoadedModule, TypicalUseAt48kHzWithOneTrack)
{
   sDispatch(0);
   Effect &effect = *EffectManager::Get().GetEffects().back().effect;
   Project project(48000, 1);
   DialogScript person(wxID_OK);
   StdoutCapture out;
   const bool processed = effect.DoEffect(project.host);
   const std::string lines = out.Finish();

   EXPECT_TRUE(processed);
   EXPECT_EQ(lines, "elsg: INIT\nelsg: PROMPTUSER\nelsg: BEFOREGENERATE\nelsg: detected 1 tracks\n"
                    "elsg: GENERATETRACK\nelsg: GENERATETRACK\nelsg: SUCCESS\n");
   EXPECT_EQ(person.dialogsShown, 1);
   EXPECT_TRUE(person.boxes.empty());
   EXPECT_EQ(effect.GetDuration(), 18.0);
   EXPECT_EQ(project.Names(), (std::vector<std::string>{"Sweep Channel 1", "Inverse Filter"}));
   ASSERT_EQ(project.tracks.Size(), 2u);
   EXPECT_EQ(project.Wave(0)->GetNumSamples(), 864000);
   EXPECT_EQ(project.Wave(1)->GetNumSamples(), 480000);
   // Blocks of 262144 samples: 4 reports for the sweep channel, 2 for the inverse filter.
   ASSERT_EQ(project.progress.reports.size(), 6u);
   EXPECT_EQ(project.progress.reports[3], std::make_pair(0, 1.0));
   EXPECT_EQ(project.progress.reports[5], std::make_pair(1, 1.0));
   const model::Record defaults;
   for (int64_t i : {0, 1, 2400, 4799, 100000, 479999, 480000, 863999})
      EXPECT_NEAR(project.Wave(0)->GetSamples()[i], defaults.Sample(0, i), 2e-6) << i;
   for (int64_t i : {0, 1, 240000, 479999})
      EXPECT_NEAR(project.Wave(1)->GetSamples()[i], defaults.Sample(1, i), 2e-6) << i;
}

// A host that keeps its tracks on disk: the module makes the same calls with the same
// block sizes, and the tracks hold the very samples they hold in memory. At 192000 Hz
// the sweep channel has 3456000 samples (three storage blocks and part of a fourth), and
// host blocks of 100003 samples make appends that straddle the storage blocks' edges.
TEST_F(LoadedModule, TracksOnDiskHoldTheSamplesTheyHoldInMemory)
{
   struct Run
   {
      std::string lines;
      std::vector<std::string> names;
      std::vector<std::pair<int, double>> reports;
      std::vector<std::vector<float>> samples;
   };
   auto run = [](std::shared_ptr<BlockStore> store) {
      sDispatch(0);
      Effect &effect = *EffectManager::Get().GetEffects().back().effect;
      Project project(192000, 1, 100003, store);
      DialogScript person(wxID_OK);
      StdoutCapture out;
      EXPECT_TRUE(effect.DoEffect(project.host));
      Run r{out.Finish(), project.Names(), project.progress.reports, {}};
      for (std::size_t i = 0; i < project.tracks.Size(); ++i)
         r.samples.push_back(project.Wave(i)->GetSamples());
      return r;
   };
   std::string error;
   const auto store = BlockStore::Create(std::filesystem::temp_directory_path().string(), error);
   ASSERT_TRUE(store) << error;
   const Run inMemory = run(nullptr);
   const Run onDisk = run(store);
   EXPECT_EQ(store->BlocksInUse(), 0);   // the project went, and its blocks with it

   EXPECT_EQ(onDisk.lines, inMemory.lines);
   EXPECT_EQ(onDisk.names, inMemory.names);
   EXPECT_EQ(onDisk.reports, inMemory.reports);
   ASSERT_EQ(inMemory.samples.size(), 2u);
   ASSERT_EQ(onDisk.samples.size(), 2u);
   EXPECT_EQ(inMemory.samples[0].size(), 3456000u);
   EXPECT_EQ(inMemory.samples[1].size(), 1920000u);
   for (std::size_t t = 0; t < 2; ++t)
   {
      ASSERT_EQ(onDisk.samples[t].size(), inMemory.samples[t].size()) << t;
      EXPECT_EQ(std::memcmp(onDisk.samples[t].data(), inMemory.samples[t].data(),
                            inMemory.samples[t].size() * sizeof(float)),
                0)
         << "track " << t;
   }
}
