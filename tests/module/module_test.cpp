// The effect as the host drives it, with the module's code linked into the test: its
// registration, names and flags, the engine's life across Init, PromptUser, Success and
// Failure, the output tracks that BeforeGenerate makes and names, the block transfer of
// GenerateTrack, and the translated texts.
#include "dialogs.h"
#include "module.h"
#include "module_support.h"

#include "logswgen.h"

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/translation.h>

#include <climits>

namespace
{
// Lets the tests see the engine the effect holds and the host's state.
class ObservedEffect : public EffectLogSweepGenerator
{
public:
   // The pointer is borrowed: the effect keeps ownership, so it is null before Init and goes stale
   // once Init, Success, Failure or a refused record drops the engine. Ask for it again after each
   // of those calls.
   LogSweepGenerator *Engine() const { return mGenerator.get(); }
   void SetReportedTracks(int count) { mNumTracks = count; }
   int Flags() const { return mFlags; }
};

// Both texts are compared byte for byte with the untranslated box messages, so the spelling here
// has to stay identical to the module's.
const char *const kErrorGenerate = "Something strange occourred.\nCannot generate Log Sweep Signal.";
const char *const kErrorTracks = "Cannot create signal tracks.";

// Converts to UTF-8 bytes so that expectations can be plain literals, the German ones with umlauts
// and "…" included, and a mismatch prints readably.
std::string Utf8(const wxString &s)
{
   return std::string(s.utf8_str());
}

// A short sweep set that keeps every run small: 8000 Hz, 0.25 s sweeps, 0.125 s silence.
void ShortSweep(LogSweepGenerator &e, int sweepChannels, bool pulses, int repetitions = 1)
{
   // These values and those of ShortSweepSet describe the same sweep and must change together, or
   // the engine's samples no longer agree with the formulas. The sample rate is not set here: the
   // engine has it from Init, which takes the project's.
   e.mStartFrequency = 100;
   e.mEndFrequency = 3000;
   e.mSweepDuration = 0.25;
   e.mSilenceDuration = 0.125;
   e.mFadeInDuration = 0.01;
   e.mFadeOutDuration = 0.02;
   e.mRepetitions = repetitions;
   e.SetSweepChnlsNumber(sweepChannels);
   e.SetControlPulses(pulses);
}

// The expected side of the comparison: a record for the formulas with the values of ShortSweep.
// The rate must be passed in, because no engine supplies it. At 8000 Hz the sweep is 0.25 × 8000 =
// 2000 samples and one cycle with its silence 0.375 × 8000 = 3000.
model::Record ShortSweepSet(double rateHz, int sweepChannels, bool pulses, int repetitions = 1)
{
   model::Record s;
   s.rateHz = rateHz;
   s.f1Hz = 100;
   s.f2Hz = 3000;
   s.sweepS = 0.25;
   s.silenceS = 0.125;
   s.fadeInS = 0.01;
   s.fadeOutS = 0.02;
   s.repetitions = repetitions;
   s.sweepChannels = sweepChannels;
   s.pulses = pulses;
   return s;
}

// Every sample of `track` against channel `channel` of the formulas.
::testing::AssertionResult SamplesMatch(const WaveTrack &track, const model::Record &set, int channel)
{
   const std::vector<float> &s = track.GetSamples();
   // The length is compared first, so a track that is too short or too long fails here and the
   // loop below asks the formulas just for positions inside the channel.
   if (static_cast<int64_t>(s.size()) != set.ChannelLength(channel))
      return ::testing::AssertionFailure() << "channel " << channel << " has " << s.size()
                                           << " samples, expected " << set.ChannelLength(channel);
   for (std::size_t i = 0; i < s.size(); ++i)
   {
      const double expected = set.Sample(channel, static_cast<int64_t>(i));
      // The track holds floats while the formulas give doubles, so an exact comparison would fail
      // on rounding alone; the tolerance is absolute, not relative to the sample.
      if (std::fabs(s[i] - expected) > 2e-6)
         return ::testing::AssertionFailure() << "channel " << channel << " sample " << i << " is "
                                              << s[i] << ", expected " << expected;
   }
   return ::testing::AssertionSuccess();
}

// Each entry gets its own newline, the last one too, as the module's output has it. An empty list
// gives an empty string.
std::string Lines(std::initializer_list<const char *> lines)
{
   std::string text;
   for (const char *l : lines)
      text += std::string(l) + "\n";
   return text;
}
}

TEST(ModuleDispatch, CodeZeroRegistersOneNewEffectEachTime)
{
   EffectManager &manager = EffectManager::Get();
   // The manager is one object for the whole test process and other tests register effects in it
   // as well, so only the growth from this count can be checked, not an absolute size.
   const std::size_t before = manager.GetEffects().size();
   EXPECT_EQ(ModuleDispatch(0), 1);
   EXPECT_EQ(ModuleDispatch(0), 1);
   const auto effects = manager.GetEffects();
   ASSERT_EQ(effects.size(), before + 2);
   for (std::size_t i = before; i < effects.size(); ++i)
   {
      EXPECT_NE(dynamic_cast<EffectLogSweepGenerator *>(effects[i].effect), nullptr);
      EXPECT_EQ(effects[i].extraFlags, 16);
   }
   // Two calls must give two separate objects; registering the same effect twice would pass the
   // count above but fail here.
   EXPECT_NE(effects[before].effect, effects[before + 1].effect);
}

TEST(ModuleDispatch, OtherCodesReturnOneAndRegisterNothing)
{
   EffectManager &manager = EffectManager::Get();
   // Covers the neighbours of 0 on both sides and the extremes of int, since the answer 1 is the
   // same as for code 0 and only the unchanged list tells them apart.
   for (int code : {1, 2, 3, -1, 100, INT_MAX, INT_MIN})
   {
      const std::size_t before = manager.GetEffects().size();
      EXPECT_EQ(ModuleDispatch(code), 1) << "code " << code;
      EXPECT_EQ(manager.GetEffects().size(), before) << "code " << code;
   }
}

TEST(EffectFace, NamesFlagsAndDefaultsWithoutLocale)
{
   // The English texts below hold only while no locale is active, so a locale left behind by
   // another test is reported here rather than as wrong names.
   ASSERT_EQ(wxGetLocale(), nullptr);
   const double savedDefault = Effect::sDefaultGenerateLen;
   // The default length is a static read while the effect is constructed. It is changed just
   // around the constructor and put back at once, so later tests see the old value while this
   // effect still reports 12.5.
   Effect::sDefaultGenerateLen = 12.5;
   ObservedEffect effect;
   Effect::sDefaultGenerateLen = savedDefault;

   EXPECT_EQ(Utf8(effect.GetEffectName()), "Log Sweep Generator...");
   EXPECT_EQ(Utf8(effect.GetEffectIdentifier()), "LogSweepGenerator");
   EXPECT_EQ(Utf8(effect.GetEffectAction()), "Logarithmic Sinus Sweep Generator");
   EXPECT_EQ(Utf8(effect.GetEffectDescription()), "Applied effect: Log Sweep Generator...");
   EXPECT_EQ(effect.GetEffectFlags(), 18);
   EXPECT_EQ(effect.Flags(), 18);
   Shuttle shuttle;
   EXPECT_TRUE(effect.TransferParameters(shuttle));
   EXPECT_FALSE(effect.CheckWhetherSkipEffect());
   EXPECT_EQ(effect.GetDuration(), 12.5);
   EXPECT_EQ(effect.Engine(), nullptr);
}

TEST(EffectLife, InitMakesOneFreshEngineAtTheProjectRate)
{
   Project project(44100, 1);
   ObservedEffect effect;
   effect.SetHost(project.host);
   StdoutCapture out;
   EXPECT_TRUE(effect.Init());
   // These edits mark the first engine. If the second Init kept or reused it, the duration 3 and
   // the 4 channels would show up in the checks below.
   effect.Engine()->mSweepDuration = 3;
   effect.Engine()->SetSweepChnlsNumber(4);
   EXPECT_TRUE(effect.Init());
   const std::string lines = out.Finish();

   EXPECT_EQ(lines, Lines({"elsg: INIT", "elsg: INIT"}));
   const LogSweepGenerator *engine = effect.Engine();
   ASSERT_NE(engine, nullptr);
   const LogSweepGenerator defaults;
   EXPECT_EQ(engine->mSampleRate, 44100);
   EXPECT_EQ(engine->mSweepDuration, defaults.mSweepDuration);
   EXPECT_EQ(engine->mSweepChnlsNumber, 1);
   // One sweep channel plus the inverse filter gives 2 channels; no pulses channel is counted by
   // default.
   EXPECT_EQ(engine->mChannelsNumber, 2);
   // Init only configures: no sample buffers exist until the engine generates.
   EXPECT_EQ(engine->mDataBuffers, nullptr);
}

TEST(EffectLife, CancelKeepsTheEditedEngineAndTheDuration)
{
   Project project(48000, 1);
   ObservedEffect effect;
   effect.SetHost(project.host);
   // Init runs before the capture starts, so its line is missing from the expected output below.
   effect.Init();
   const double before = effect.GetDuration();
   DialogScript person(wxID_CANCEL);
   person.Type(ID_SWEEP_DURATION_TEXT, wxT("5"));
   StdoutCapture out;
   const bool generated = effect.PromptUser();
   const std::string lines = out.Finish();

   EXPECT_FALSE(generated);
   EXPECT_EQ(person.dialogsShown, 1);
   EXPECT_TRUE(person.boxes.empty());
   EXPECT_EQ(effect.GetDuration(), before);
   ASSERT_NE(effect.Engine(), nullptr);
   // The dialog's values reach the engine even on Cancel; what Cancel prevents is the generation,
   // which is why the buffers stay null and the effect's duration is unchanged.
   EXPECT_EQ(effect.Engine()->mSweepDuration, 5);
   EXPECT_EQ(effect.Engine()->mDataBuffers, nullptr);
   EXPECT_EQ(lines, Lines({"elsg: PROMPTUSER"}));
}

TEST(EffectLife, OkGeneratesAndTellsTheDurationOfTheSweepChannels)
{
   Project project(48000, 1);
   ObservedEffect effect;
   effect.SetHost(project.host);
   effect.Init();
   DialogScript person(wxID_OK);
   StdoutCapture out;
   EXPECT_TRUE(effect.PromptUser());
   out.Finish();
   ASSERT_NE(effect.Engine(), nullptr);
   // 18 s of sweep and silence at 48000 Hz make 18 × 48000 = 864000 samples, and the duration is
   // that length divided by the rate. The inverse filter is shorter and does not count.
   EXPECT_EQ(effect.Engine()->mBuffersLength, 864000);
   EXPECT_EQ(effect.GetDuration(), 18.0);
   EXPECT_TRUE(person.boxes.empty());
}

// Records that the engine refuses: each ends PromptUser with the box, no engine and,
// through the host's run, no change to the project.
struct RefusedRecord
{
   const char *what;
   // The ID of the text field to overwrite; the other fields keep their defaults, so each case has
   // a single reason to be refused.
   int control;
   const char *text;
};

class RefusedRecordTest : public ::testing::TestWithParam<RefusedRecord>
{
};

TEST_P(RefusedRecordTest, ShowsTheBoxDropsTheEngineAndAddsNoTrack)
{
   Project project(48000, 1);
   ObservedEffect effect;
   DialogScript person(wxID_OK);
   person.Type(GetParam().control, wxString::FromUTF8(GetParam().text));
   StdoutCapture out;
   // DoEffect is the host's whole run and calls Init itself, so unlike the tests above this one
   // needs no SetHost or Init first.
   const bool processed = effect.DoEffect(project.host);
   const std::string lines = out.Finish();

   EXPECT_FALSE(processed);
   // Exactly one box: if the host went on to Failure after the refusal, the tracks message would
   // follow as a second one. It is an ASSERT because the lines below index the first box.
   ASSERT_EQ(person.boxes.size(), 1u);
   EXPECT_EQ(Utf8(person.boxes[0].message), kErrorGenerate);
   EXPECT_EQ(Utf8(person.boxes[0].caption), "Error");
   // The style is tested by bits, so other flags may be added to the box, but it must offer OK
   // alone: a choice would make no sense after a refusal.
   EXPECT_EQ(person.boxes[0].style & (wxOK | wxICON_ERROR), wxOK | wxICON_ERROR);
   EXPECT_EQ(person.boxes[0].style & (wxCANCEL | wxYES_NO), 0);
   EXPECT_EQ(person.boxes[0].parent, nullptr);
   EXPECT_EQ(effect.Engine(), nullptr);
   // The output ends at PROMPTUSER, which shows that neither BeforeGenerate nor Success ran, and
   // so no output track was made.
   EXPECT_EQ(lines, Lines({"elsg: INIT", "elsg: PROMPTUSER"}));
   ASSERT_EQ(project.tracks.Size(), 1u);
   EXPECT_EQ(project.Names(), std::vector<std::string>{"Audio 1"});
   EXPECT_EQ(project.Wave(0)->GetNumSamples(), 0);
}

// The frequency cases are the ones a logarithmic sweep cannot be computed for: it depends on the
// logarithm of end over start, which is undefined for a start of 0 and is 0 when both are equal.
INSTANTIATE_TEST_SUITE_P(
   Records, RefusedRecordTest,
   ::testing::Values(RefusedRecord{"zero duration", ID_SWEEP_DURATION_TEXT, "0"},
                     RefusedRecord{"empty duration", ID_SWEEP_DURATION_TEXT, ""},
                     RefusedRecord{"start frequency 0 for a log sweep", ID_START_FREQUENCY_TEXT, "0"},
                     RefusedRecord{"negative duration", ID_SWEEP_DURATION_TEXT, "-1"},
                     RefusedRecord{"negative cycles", ID_REPETITIONS_TEXT, "-2"},
                     RefusedRecord{"end frequency equal to the start", ID_END_FREQUENCY_TEXT, "22"}),
   [](const ::testing::TestParamInfo<RefusedRecord> &info) {
      // GoogleTest accepts only letters, digits and underscores in parameter names, so "zero
      // duration" becomes "zero_duration". The results must stay distinct. The cast is needed
      // because isalnum is undefined for negative char values.
      std::string name = info.param.what;
      for (char &c : name)
         if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
      return name;
   });

// Both calls have to cope with a null engine, as neither Init nor a host has been set up here.
// Success writes its line and shows no box; Failure shows its box and writes no line.
TEST(EffectLife, SuccessAndFailureWithoutAnEngineOnlyWriteTheLineOrShowTheBox)
{
   ObservedEffect effect;
   DialogScript person;
   StdoutCapture out;
   effect.Success();
   effect.Failure();
   const std::string lines = out.Finish();
   EXPECT_EQ(lines, Lines({"elsg: SUCCESS"}));
   ASSERT_EQ(person.boxes.size(), 1u);
   EXPECT_EQ(Utf8(person.boxes[0].message), kErrorTracks);
   EXPECT_EQ(Utf8(person.boxes[0].caption), "Error");
}

TEST(EffectLife, SuccessAndFailureFreeTheEngine)
{
   Project project(48000, 1);
   // A new effect for each pass, since the first call already drops the engine and a second call
   // on the same object would prove nothing.
   for (bool success : {true, false})
   {
      ObservedEffect effect;
      effect.SetHost(project.host);
      effect.Init();
      DialogScript person;
      StdoutCapture out;
      success ? effect.Success() : effect.Failure();
      const std::string lines = out.Finish();
      EXPECT_EQ(effect.Engine(), nullptr);
      EXPECT_EQ(lines, success ? Lines({"elsg: SUCCESS"}) : std::string());
      EXPECT_EQ(person.boxes.size(), success ? 0u : 1u);
   }
}

TEST(EffectRun, TypicalUseAt48kHzWithOneTrack)
{
   Project project(48000, 1);
   ObservedEffect effect;
   DialogScript person(wxID_OK);
   StdoutCapture out;
   const bool processed = effect.DoEffect(project.host);
   const std::string lines = out.Finish();

   EXPECT_TRUE(processed);
   // The count of 1 is taken before the output tracks are added. Two GENERATETRACK lines follow,
   // one for the sweep channel in the existing track and one for the inverse filter in the added
   // one.
   EXPECT_EQ(lines, Lines({"elsg: INIT", "elsg: PROMPTUSER", "elsg: BEFOREGENERATE",
                           "elsg: detected 1 tracks", "elsg: GENERATETRACK",
                           "elsg: GENERATETRACK", "elsg: SUCCESS"}));
   EXPECT_TRUE(person.boxes.empty());
   EXPECT_EQ(effect.GetDuration(), 18.0);
   EXPECT_EQ(effect.Engine(), nullptr);
   EXPECT_EQ(project.Names(), (std::vector<std::string>{"Sweep Channel 1", "Inverse Filter"}));
   EXPECT_EQ(project.Selected(), (std::vector<bool>{true, true}));
   ASSERT_EQ(project.tracks.Size(), 2u);
   // The sweep track holds 18 × 48000 = 864000 samples with its silence; the inverse filter holds
   // the sweep's 10 s alone, 10 × 48000 = 480000.
   EXPECT_EQ(project.Wave(0)->GetNumSamples(), 864000);
   EXPECT_EQ(project.Wave(1)->GetNumSamples(), 480000);
   EXPECT_EQ(project.Wave(1)->GetRate(), 48000);
   EXPECT_EQ(project.Wave(1)->GetSampleFormat(), floatSample);
   // An untouched record stands for the dialog's defaults, so a default changed in the engine must
   // be changed in the model too, or the sample checks fail.
   const model::Record defaults;
   EXPECT_TRUE(SamplesMatch(*project.Wave(0), defaults, 0));
   EXPECT_TRUE(SamplesMatch(*project.Wave(1), defaults, 1));
}

// BeforeGenerate for each reported track count and channel layout: which tracks are
// deselected (with their lines), how many are made, which end selected and their names.
struct TrackCase
{
   int tracksBefore;
   int sweepChannels;
   bool pulses;
   std::vector<std::string> names;   // the whole list afterwards
   std::vector<bool> selected;
};

class BeforeGenerateTest : public ::testing::TestWithParam<TrackCase>
{
};

TEST_P(BeforeGenerateTest, MakesSelectsAndNamesTheOutputTracks)
{
   const TrackCase &c = GetParam();
   Project project(44100, c.tracksBefore);
   ObservedEffect effect;
   effect.SetHost(project.host);
   // BeforeGenerate reads the layout from the engine, so Init and ShortSweep have to come first.
   // No samples are generated; the tracks are made from the channel counts alone.
   effect.Init();
   ShortSweep(*effect.Engine(), c.sweepChannels, c.pulses);
   StdoutCapture out;
   effect.BeforeGenerate();
   const std::string lines = out.Finish();

   std::string expectedLines = Lines({"elsg: BEFOREGENERATE"}) +
                               "elsg: detected " + std::to_string(c.tracksBefore) + " tracks\n";
   // Only with two or more tracks are the old ones deselected, one line each, with (0) for the new
   // state. A single track is reused for channel 0 and stays selected without a line.
   if (c.tracksBefore >= 2)
      for (int p = 0; p < c.tracksBefore; ++p)
         expectedLines += "elsg: toggling track " + std::to_string(p) + " (0)\n";
   EXPECT_EQ(lines, expectedLines);
   EXPECT_EQ(project.Names(), c.names);
   EXPECT_EQ(project.Selected(), c.selected);
   // Starts after the tracks that were there before: only the added ones must have been created
   // with the project's rate and the float format.
   for (std::size_t i = static_cast<std::size_t>(c.tracksBefore); i < project.tracks.Size(); ++i)
   {
      EXPECT_EQ(project.Wave(i)->GetRate(), 44100) << "track " << i;
      EXPECT_EQ(project.Wave(i)->GetSampleFormat(), floatSample) << "track " << i;
   }
}

// Here n is the sweep channels plus the inverse filter plus, if wanted, the pulses channel. With 3
// sweep channels and pulses n is 5, so 3 old tracks become 8. With no track, 2 sweep channels and
// pulses, n is 4 but 3 are made, which leaves the last name without a track when BeforeGenerate is
// called alone.
INSTANTIATE_TEST_SUITE_P(
   ReportedCounts, BeforeGenerateTest,
   ::testing::Values(
      // No track: n - 1 are made and the list is named from its first track.
      TrackCase{0, 1, false, {"Sweep Channel 1"}, {true}},
      TrackCase{0, 2, true, {"Sweep Channel 1", "Sweep Channel 2", "Inverse Filter"}, {true, true, true}},
      // One track: it carries channel 0, n - 1 more are made, nothing is deselected.
      TrackCase{1, 1, false, {"Sweep Channel 1", "Inverse Filter"}, {true, true}},
      TrackCase{1, 1, true, {"Sweep Channel 1", "Inverse Filter", "Pulses Channel"}, {true, true, true}},
      TrackCase{1, 2, false, {"Sweep Channel 1", "Sweep Channel 2", "Inverse Filter"}, {true, true, true}},
      // Two or more: all are deselected and keep their names; n new tracks are made.
      TrackCase{2, 1, false, {"Audio 1", "Audio 2", "Sweep Channel 1", "Inverse Filter"},
                {false, false, true, true}},
      TrackCase{3, 3, true,
                {"Audio 1", "Audio 2", "Audio 3", "Sweep Channel 1", "Sweep Channel 2",
                 "Sweep Channel 3", "Inverse Filter", "Pulses Channel"},
                {false, false, false, true, true, true, true, true}},
      TrackCase{2, 8, true,
                {"Audio 1", "Audio 2", "Sweep Channel 1", "Sweep Channel 2", "Sweep Channel 3",
                 "Sweep Channel 4", "Sweep Channel 5", "Sweep Channel 6", "Sweep Channel 7",
                 "Sweep Channel 8", "Inverse Filter", "Pulses Channel"},
                {false, false, true, true, true, true, true, true, true, true, true, true}}));

TEST(SelectTracks, SetsEveryTrackAndWritesOneLinePerTrack)
{
   Project project(48000, 3);
   ObservedEffect effect;
   effect.SetHost(project.host);
   // One track in the middle is deselected first, so that SelectAllTracks has a state to change
   // and must not stop at the first track.
   project.tracks.Get(1)->SetSelected(false);
   StdoutCapture out;
   effect.SelectAllTracks();
   // Copied before DeselectAllTracks runs, because the project keeps only the latest selection.
   const std::vector<bool> afterSelect = project.Selected();
   effect.DeselectAllTracks();
   const std::string lines = out.Finish();
   EXPECT_EQ(afterSelect, (std::vector<bool>{true, true, true}));
   EXPECT_EQ(project.Selected(), (std::vector<bool>{false, false, false}));
   EXPECT_EQ(lines, Lines({"elsg: toggling track 0 (1)", "elsg: toggling track 1 (1)",
                           "elsg: toggling track 2 (1)", "elsg: toggling track 0 (0)",
                           "elsg: toggling track 1 (0)", "elsg: toggling track 2 (0)"}));
}

// Whole runs through the host's Process with the sweep set entered in the dialog: every
// track's name, selection, length and samples.
struct LayoutCase
{
   int tracksBefore;
   int sweepChannels;
   bool pulses;
   int repetitions;
};

class LayoutRunTest : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(LayoutRunTest, EveryChannelLandsInItsNamedTrack)
{
   const LayoutCase &c = GetParam();
   const double rateHz = 8000;
   Project project(rateHz, c.tracksBefore);
   ObservedEffect effect;
   DialogScript person(wxID_OK);
   // The same sweep as ShortSweepSet, here typed as text, so the dialog's parsing lies on the
   // tested path as well. The numbers must match those in the model record below.
   person.Type(ID_START_FREQUENCY_TEXT, wxT("100")).Type(ID_END_FREQUENCY_TEXT, wxT("3000"))
      .Type(ID_SWEEP_DURATION_TEXT, wxT("0.25")).Type(ID_SILENCE_DURATION_TEXT, wxT("0.125"))
      .Type(ID_FADE_IN_TEXT, wxT("0.01")).Type(ID_FADE_OUT_TEXT, wxT("0.02"))
      .Type(ID_REPETITIONS_TEXT, wxString::Format(wxT("%d"), c.repetitions));
   // The choice and the checkbox take no typed text, so they are set through their control IDs.
   // The lambda holds a reference to the test parameter, which outlives the run.
   person.Then([&c](wxDialog &dialog) {
      SetAsAPersonWould(dialog, std::to_string(ID_SWEEP_CHANNELS_CHOICE), std::to_string(c.sweepChannels));
      SetAsAPersonWould(dialog, std::to_string(ID_CONTROL_PULSES_CHECK), c.pulses ? "1" : "0");
   });
   StdoutCapture out;
   const bool processed = effect.DoEffect(project.host);
   out.Finish();
   ASSERT_TRUE(processed);
   EXPECT_TRUE(person.boxes.empty());

   const model::Record set = ShortSweepSet(rateHz, c.sweepChannels, c.pulses, c.repetitions);
   const std::vector<std::string> names = set.TrackNames();
   // With no track the host adds the one that carries channel 0.
   const std::size_t first = c.tracksBefore >= 2 ? static_cast<std::size_t>(c.tracksBefore) : 0;
   // With 2 old tracks the output begins at index 2, and 1 sweep channel with pulses adds 3,
   // giving 5. With 0 or 1 it begins at index 0 and the total equals the number of channels.
   ASSERT_EQ(project.tracks.Size(), first + names.size());
   // The buffers hold every cycle for each sweep channel in turn: 3 channels with 2 cycles of 3000
   // samples are 18000 samples, or 2.25 s at 8000 Hz.
   EXPECT_EQ(effect.GetDuration(), static_cast<double>(set.BuffersLength()) / rateHz);
   for (std::size_t k = 0; k < names.size(); ++k)
   {
      const WaveTrack &track = *project.Wave(first + k);
      EXPECT_EQ(Utf8(track.GetName()), names[k]);
      EXPECT_TRUE(track.GetSelected());
      EXPECT_TRUE(SamplesMatch(track, set, static_cast<int>(k)));
   }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutRunTest,
                         ::testing::Values(LayoutCase{1, 3, true, 2}, LayoutCase{1, 8, true, 1},
                                           LayoutCase{0, 2, false, 1}, LayoutCase{2, 1, true, 3}));

// GenerateTrack on a generated engine, with tracks whose block sizes are chosen to show
// how the channel is cut into blocks.
class GenerateTrackTest : public ::testing::Test
{
protected:
   // Stands in for Init and PromptUser without a dialog. The order matters: Init makes the engine,
   // ShortSweep configures it, and only then can Generate fill the buffers that GenerateTrack
   // reads.
   void Generate(int repetitions = 2)
   {
      effect.SetHost(project.host);
      effect.Init();
      ShortSweep(*effect.Engine(), 1, true, repetitions);
      ASSERT_TRUE(effect.Engine()->Generate());
      set = ShortSweepSet(8000, 1, true, repetitions);
   }
   // The same track serves as both track arguments, so the result can be inspected in one place.
   // The captured lines are replaced on each call.
   bool Run(WaveTrack &tmp, int channel)
   {
      StdoutCapture out;
      const bool result = effect.GenerateTrack(&tmp, tmp, channel);
      lines = out.Finish();
      return result;
   }

   // Declared before the effect so that it is destroyed after it: the effect refers to the
   // project's host for its whole life.
   Project project{8000, 1};
   ObservedEffect effect;
   model::Record set;
   std::string lines;
};

TEST_F(GenerateTrackTest, LengthNotAMultipleOfTheBlockEndsWithAShorterBlock)
{
   Generate();
   // Channel 0: 2 cycles of 3000 samples = 6000 samples, in blocks of 1024.
   WaveTrack tmp(floatSample, 8000, 1024);
   EXPECT_TRUE(Run(tmp, 0));
   EXPECT_EQ(lines, Lines({"elsg: GENERATETRACK"}));
   EXPECT_TRUE(SamplesMatch(tmp, set, 0));
   std::vector<std::pair<int, double>> expected;
   // Five full blocks reach 5120 and the last one takes the remaining 880 samples. Each report
   // pairs the channel number with the fraction done after the append.
   for (int64_t end : {1024, 2048, 3072, 4096, 5120, 6000})
      expected.emplace_back(0, end / 6000.0);
   EXPECT_EQ(project.progress.reports, expected);
   // The final fraction must be exactly 1.0, not merely close to it.
   EXPECT_EQ(project.progress.reports.back().second, 1.0);
}

TEST_F(GenerateTrackTest, FollowsTheBestBlockSizeOfEveryPosition)
{
   Generate();
   // A track starting 700 samples into a block of 1000: the first block holds 300.
   WaveTrack tmp(floatSample, 8000, 1000, 700);
   EXPECT_TRUE(Run(tmp, 2));   // pulses channel, 6000 samples
   EXPECT_TRUE(SamplesMatch(tmp, set, 2));
   std::vector<std::pair<int, double>> expected;
   // The block size has to be asked for again at each position: 300 samples complete the started
   // block, five blocks of 1000 follow up to 5300, and 700 are left. A size read once at the start
   // would give 300 throughout.
   for (int64_t end : {300, 1300, 2300, 3300, 4300, 5300, 6000})
      expected.emplace_back(2, end / 6000.0);
   EXPECT_EQ(project.progress.reports, expected);
}

TEST_F(GenerateTrackTest, InverseFilterChannelAppendsItsOwnLength)
{
   Generate();
   WaveTrack tmp(floatSample, 8000, 512);
   EXPECT_TRUE(Run(tmp, 1));
   // The inverse filter is one sweep long, 0.25 × 8000 = 2000 samples, whatever the cycles and the
   // silence; taking the sweep channel's 6000 would read past it. Blocks of 512 leave a last one
   // of 464.
   EXPECT_EQ(tmp.GetNumSamples(), 2000);
   EXPECT_TRUE(SamplesMatch(tmp, set, 1));
}

TEST_F(GenerateTrackTest, StopAtTheFirstReportLeavesOneBlock)
{
   project.progress = RecordingProgress(1);
   Generate();
   WaveTrack tmp(floatSample, 8000, 1000, 200);
   EXPECT_FALSE(Run(tmp, 0));
   // The block is appended before its progress is reported, so a stop at the first report leaves
   // 1000 - 200 = 800 samples in the track.
   EXPECT_EQ(tmp.GetNumSamples(), 800);
   EXPECT_EQ(project.progress.reports.size(), 1u);
}

TEST_F(GenerateTrackTest, StopAtTheReportAfterTheLastBlockStillFails)
{
   project.progress = RecordingProgress(2);
   Generate();
   WaveTrack tmp(floatSample, 8000, 1000);
   // Every sample is already in the track when the second report, at the full length, asks to
   // stop; the answer of that last report still decides the result.
   EXPECT_FALSE(Run(tmp, 1));   // 2000 samples: two blocks
   EXPECT_EQ(tmp.GetNumSamples(), 2000);
}

TEST_F(GenerateTrackTest, LengthZeroAppendsNothingAndReportsNothing)
{
   // Zero cycles is a valid record, unlike a negative number. An empty channel succeeds without a
   // block and without a report, so no fraction of a zero length is formed.
   Generate(0);   // no cycles: sweep and pulses channels have no samples
   ASSERT_EQ(effect.Engine()->mBuffersLength, 0);
   WaveTrack tmp(floatSample, 8000, 1000);
   EXPECT_TRUE(Run(tmp, 0));
   EXPECT_TRUE(Run(tmp, 2));
   EXPECT_EQ(tmp.GetNumSamples(), 0);
   EXPECT_TRUE(project.progress.reports.empty());
}

TEST(EffectRun, StopAtTheFirstProgressReportFailsWithTheTracksBox)
{
   Project project(48000, 1);
   project.progress = RecordingProgress(1);
   ObservedEffect effect;
   DialogScript person(wxID_OK);
   StdoutCapture out;
   const bool processed = effect.DoEffect(project.host);
   const std::string lines = out.Finish();

   EXPECT_FALSE(processed);
   // The stop ends the run in the first channel: there is no second GENERATETRACK line and no
   // SUCCESS. Failure writes no line; its box and the dropped engine are its only traces.
   EXPECT_EQ(lines, Lines({"elsg: INIT", "elsg: PROMPTUSER", "elsg: BEFOREGENERATE",
                           "elsg: detected 1 tracks", "elsg: GENERATETRACK"}));
   ASSERT_EQ(person.boxes.size(), 1u);
   EXPECT_EQ(Utf8(person.boxes[0].message), kErrorTracks);
   EXPECT_EQ(effect.Engine(), nullptr);
   EXPECT_EQ(project.progress.reports.size(), 1u);
}

// A test catalogue (lsgtest.po, compiled at build time) for the language "xx".
class TranslationTest : public ::testing::Test
{
protected:
   void SetUp() override
   {
      // The search path must be known before AddCatalog looks for the file.
      wxFileTranslationsLoader::AddCatalogLookupPathPrefix(wxT(LSG_TEST_LOCALE_DIR));
      // The "C" system locale is used because none need be installed for the made-up language, and
      // the last argument keeps wxWidgets from loading its own catalogue.
      ASSERT_TRUE(mLocale.Init(wxT("Test"), wxT("xx"), wxT("C"), false));
      // The catalogue's language, whatever the environment prefers.
      wxTranslations::Get()->SetLanguage(wxT("xx"));
      ASSERT_TRUE(mLocale.AddCatalog(wxT("lsgtest")));
      ASSERT_EQ(wxGetLocale(), &mLocale);
   }
   // As a fixture member the locale lasts for one test only; its destruction brings back the
   // previous one, which the tests with English texts depend on.
   wxLocale mLocale;
};

TEST_F(TranslationTest, NamesAndDescriptionAreTranslated)
{
   ObservedEffect effect;
   EXPECT_EQ(Utf8(effect.GetEffectName()), "Log-Sweep-Generator …");
   // The identifier passes through the catalogue as well, so it differs between languages and is
   // not a fixed key.
   EXPECT_EQ(Utf8(effect.GetEffectIdentifier()), "LogSweepGeneratorXX");
   EXPECT_EQ(Utf8(effect.GetEffectAction()), "Logarithmischer Sinus-Sweep-Generator");
   EXPECT_EQ(Utf8(effect.GetEffectDescription()), "Angewandter Effekt: Log-Sweep-Generator …");
}

TEST_F(TranslationTest, TrackNamesAndBoxesAreTranslated)
{
   Project project(44100, 1);
   ObservedEffect effect;
   effect.SetHost(project.host);
   effect.Init();
   ShortSweep(*effect.Engine(), 2, true);
   StdoutCapture out;
   effect.BeforeGenerate();
   out.Finish();
   // The channel number stands in the middle of the German text, so the name has to be translated
   // as a whole pattern; a number appended to a translated word could not give this.
   EXPECT_EQ(project.Names(), (std::vector<std::string>{"Kanal 1 des Sweeps", "Kanal 2 des Sweeps",
                                                        "Inversfilter", "Pulskanal"}));

   // Created only now, so the box from Failure is the one it records.
   DialogScript person;
   effect.Failure();
   ASSERT_EQ(person.boxes.size(), 1u);
   EXPECT_EQ(Utf8(person.boxes[0].message), "Die Signalspuren können nicht erzeugt werden.");
   EXPECT_EQ(Utf8(person.boxes[0].caption), "Fehler");
}
