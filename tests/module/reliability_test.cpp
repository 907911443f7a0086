// Reliability of the module inside one long-lived host process: a hundred uses of the
// effect in a row (OK, Cancel and a refused record mixed; CTest runs this one under
// valgrind memcheck too) and a record whose buffers do not fit the address space.
// The module is loaded from liblogsweep.so with dlopen, as the host loads it.
#include "dialogs.h"   // the control IDs only: the module itself is loaded with dlopen
#include "module_support.h"
#include "resource_limit.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#define LSG_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LSG_UNDER_ASAN 1
#endif
#endif

namespace
{
const double kRate = 48000.0;   // Hz, the project rate of every run here
const wxString kRefusedMessage = wxT("Something strange occourred.\nCannot generate Log Sweep Signal.");

// Half-up rounding of a length in samples, as the lengths are defined.
int64_t HalfUp(double samples)
{
   return static_cast<int64_t>(samples + 0.5);
}

Effect *LoadEffect()
{
   static Effect *effect = [] () -> Effect * {
      void *handle = dlopen(LSG_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
      if (!handle)
         return nullptr;
      auto dispatch = reinterpret_cast<int (*)(int)>(dlsym(handle, "ModuleDispatch"));
      if (!dispatch || dispatch(0) != 1)
         return nullptr;
      const std::vector<Effect *> found = EffectManager::Get().FindEffects(wxT("LogSweepGenerator"));
      return found.size() == 1 ? found[0] : nullptr;
   }();
   return effect;
}

#ifndef LSG_UNDER_ASAN
// While it lives, the address space is limited to what is mapped now plus `moreBytes`;
// none when it cannot be.
std::unique_ptr<lsg_test::ScopedResourceLimit> LimitAddressSpace(rlim_t moreBytes)
{
   long pages = 0;
   std::ifstream("/proc/self/statm") >> pages;
   if (pages <= 0)
      return nullptr;
   const rlim_t mapped = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
   auto limit = std::make_unique<lsg_test::ScopedResourceLimit>(RLIMIT_AS, mapped + moreBytes);
   if (!limit->Set())
      return nullptr;
   return limit;
}
#endif

enum class Use
{
   Ok,
   Cancel,
   Refused
};

struct RunCase
{
   Use use;
   const char *sweep;     // seconds, as typed
   const char *silence;   // seconds, as typed
   int sweepChannels;
   bool pulses;
};

// One use of the effect on a fresh one-track project; checks what the project holds
// afterwards against the lengths computed here from the typed values.
void RunOnce(Effect &effect, const RunCase &c, int index)
{
   SCOPED_TRACE("use " + std::to_string(index));
   Project project(kRate, 1);
   DialogScript script(c.use == Use::Cancel ? wxID_CANCEL : wxID_OK);
   script.Type(ID_SWEEP_DURATION_TEXT, wxString::FromUTF8(c.sweep))
      .Type(ID_SILENCE_DURATION_TEXT, wxString::FromUTF8(c.silence))
      .Type(ID_FADE_IN_TEXT, wxT("0.001"))
      .Type(ID_FADE_OUT_TEXT, wxT("0.001"))
      .Then([&c](wxDialog &d) {
         SetAsAPersonWould(d, "Channels", std::to_string(c.sweepChannels));
         SetAsAPersonWould(d, "Generate control pulses on last channel", c.pulses ? "1" : "0");
      });
   StdoutCapture quiet;
   const bool processed = effect.DoEffect(project.host);
   quiet.Finish();

   ASSERT_EQ(script.dialogsShown, 1);
   if (c.use != Use::Ok)
   {
      EXPECT_FALSE(processed);
      ASSERT_EQ(project.tracks.Size(), 1u) << "a track was added";
      EXPECT_EQ(project.Wave(0)->GetNumSamples(), 0);
      ASSERT_EQ(script.boxes.size(), c.use == Use::Refused ? 1u : 0u);
      if (c.use == Use::Refused)
      {
         EXPECT_EQ(script.boxes[0].message, kRefusedMessage);
      }
      return;
   }
   EXPECT_TRUE(processed);
   EXPECT_TRUE(script.boxes.empty());
   const double sweep = std::stod(c.sweep), silence = std::stod(c.silence);
   const int64_t ns = HalfUp(sweep * kRate), nc = HalfUp((sweep + silence) * kRate);
   const int64_t length = nc * c.sweepChannels;   // one repetition
   const std::size_t channels = static_cast<std::size_t>(c.sweepChannels + (c.pulses ? 2 : 1));
   ASSERT_EQ(project.tracks.Size(), channels);
   for (std::size_t t = 0; t < channels; ++t)
   {
      const bool inverse = t == static_cast<std::size_t>(c.sweepChannels);
      EXPECT_EQ(project.Wave(t)->GetNumSamples(), inverse ? ns : length) << "track " << t;
   }
}
} // namespace

// A hundred uses in one process: every third is cancelled, every third refused (a sweep
// of 0 s); the accepted ones vary the channel layout. Run under valgrind by CTest.
TEST(EffectRuns, HundredUsesInOneProcess)
{
   Effect *effect = LoadEffect();
   ASSERT_NE(effect, nullptr) << "cannot load " LSG_MODULE_PATH ": " << dlerror();
   const RunCase cases[] = {
      {Use::Ok, "0.05", "0.02", 1, false},
      {Use::Cancel, "0.05", "0.02", 2, true},
      {Use::Refused, "0", "0.02", 1, false},
      {Use::Ok, "0.02", "0", 3, true},
      {Use::Cancel, "0", "0", 1, false},
      {Use::Refused, "0", "1", 8, true},
   };
   const int kUses = 100;
   for (int i = 0; i < kUses; ++i)
   {
      RunOnce(*effect, cases[i % (sizeof cases / sizeof cases[0])], i);
      if (::testing::Test::HasFatalFailure())
         return;
   }
}

// Buffers that cannot be allocated: 8 sweep channels of 100 default cycles, about 2.8 GB
// each. The 32-bit build cannot address them at all; the native build runs under an
// address-space limit that lets the first channel's buffer succeed and a later one
// fail, so that the engine must also release what it had already allocated. Either
// way: the error box, PromptUser false, nothing added, and the host goes on working.
TEST(AllocationFailure, RecordBeyondTheAddressSpaceEndsInTheErrorBox)
{
#ifdef LSG_UNDER_ASAN
   GTEST_SKIP() << "the sanitizer's shadow memory needs the address space this test limits";
#else
   Effect *effect = LoadEffect();
   ASSERT_NE(effect, nullptr) << "cannot load " LSG_MODULE_PATH;

   std::unique_ptr<lsg_test::ScopedResourceLimit> limit;
   if (sizeof(void *) == 8)
   {
      // Now mapped, plus room for one channel buffer of 2.8 GB and the toolkit's needs.
      limit = LimitAddressSpace(rlim_t{3} << 30);
      ASSERT_TRUE(limit);
   }

   {
      Project project(kRate, 1);
      DialogScript script(wxID_OK);
      script.Type(ID_REPETITIONS_TEXT, wxT("100")).Then([](wxDialog &d) {
         SetAsAPersonWould(d, "Channels", "8");
      });
      effect->SetHost(project.host);
      ASSERT_TRUE(effect->Init());
      bool prompted;
      {
         StdoutCapture quiet;
         prompted = effect->PromptUser();
      }
      effect->End();
      EXPECT_FALSE(prompted);
      ASSERT_EQ(script.boxes.size(), 1u);
      EXPECT_EQ(script.boxes[0].message, kRefusedMessage);
      EXPECT_EQ(project.tracks.Size(), 1u);
      EXPECT_EQ(project.Wave(0)->GetNumSamples(), 0);
   }

   // Still under the limit: an ordinary use works, so nothing of the failed one is held.
   RunOnce(*effect, {Use::Ok, "0.05", "0.02", 2, true}, 0);
#endif
}

// The engine's buffers fit but the host's track that should take the sweep channel does
// not: one sweep channel of 100 default cycles (100 × 18 s × 48000 Hz = 86.4 million
// samples, about 346 MB of floats) under an address-space limit with room for the
// engine's buffers and half a channel more. The track's append fails, the host's run
// sees it although the module ignores what Append returns, and the run ends in the
// module's "Cannot create signal tracks." box with no track holding part of a channel.
TEST(AllocationFailure, TrackThatCannotTakeItsChannelEndsInTheErrorBox)
{
#ifdef LSG_UNDER_ASAN
   GTEST_SKIP() << "the sanitizer's shadow memory needs the address space this test limits";
#else
   Effect *effect = LoadEffect();
   ASSERT_NE(effect, nullptr) << "cannot load " LSG_MODULE_PATH;
   const int kCycles = 100;
   const rlim_t channelBytes =
      static_cast<rlim_t>(kCycles) * static_cast<rlim_t>(HalfUp(18.0 * kRate)) * sizeof(float);
   const rlim_t inverseBytes = static_cast<rlim_t>(HalfUp(10.0 * kRate)) * sizeof(float);

   // One ordinary use first, so that what the toolkit maps for a dialog (fonts, theme)
   // is mapped before the limit is measured from it.
   RunOnce(*effect, {Use::Ok, "0.05", "0.02", 1, false}, 0);
   const auto limit = LimitAddressSpace(channelBytes + inverseBytes + channelBytes / 2);
   ASSERT_TRUE(limit);

   {
      Project project(kRate, 1);
      DialogScript script(wxID_OK);
      script.Type(ID_REPETITIONS_TEXT, wxString::Format(wxT("%d"), kCycles));
      bool processed;
      {
         StdoutCapture quiet;
         processed = effect->DoEffect(project.host);
      }
      EXPECT_FALSE(processed);
      ASSERT_EQ(script.boxes.size(), 1u);
      EXPECT_EQ(script.boxes[0].message, wxT("Cannot create signal tracks."));
      EXPECT_NE(effect->GetHostError().Find(wxT("out of memory")), wxNOT_FOUND) << effect->GetHostError();
      ASSERT_EQ(project.tracks.Size(), 2u);
      EXPECT_EQ(project.Wave(0)->GetNumSamples(), 0);
      EXPECT_EQ(project.Wave(1)->GetNumSamples(), 0);
   }

   // The failed run held nothing back: an ordinary use still works under the limit.
   RunOnce(*effect, {Use::Ok, "0.05", "0.02", 2, true}, 0);
#endif
}
