// lsg-host's parts without a run: the command line, the rule from a run's outcome to
// the exit code, the checks of an entered sweep set, and the output set that commits
// the files (exclusive temporary files, targets checked before the first rename, the
// earlier set replaced as a whole, full disks).
#include "options.h"
#include "outcome.h"
#include "output.h"
#include "setcheck.h"
#include "toolkitlog.h"
#include "work_folder.h"

#include "track.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <wx/log.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace
{
// ---- the command line

bool Parse(std::vector<std::string> args, Options &options, std::string &error)
{
   // ParseOptions receives its arguments as main would, with the program's name in front. Without
   // this entry the first option of a row would stand in the name's place.
   args.insert(args.begin(), "lsg-host");
   // The pointers are taken only after the insertion above, because growing the vector may move
   // its strings. They point into `args`, a copy that belongs to this function and lives until
   // ParseOptions has returned. &a[0] is valid for an empty string too, as in {"--out", ""}: it
   // points at the terminating zero.
   std::vector<char *> argv;
   for (std::string &a : args)
      argv.push_back(&a[0]);
   return ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

// Repeated options add up in the order given: two --module entries and two --set entries each
// arrive as a list. The other values land in single fields.
TEST(ParseOptions, TakesEveryOptionIntoItsField)
{
   Options o;
   std::string error;
   ASSERT_TRUE(Parse({"--ok", "--rate", "44100", "--tracks", "0", "--block", "16", "--module", "a.so",
                      "--module", "b.so", "--effect", "E", "--set", "Channels=3", "--set", "Log Sweep",
                      "--out", "d", "--picture", "d/p.png", "--quiet", "--strict", "--controls", "--list"},
                     o, error))
      << error;
   EXPECT_EQ(o.mode, DialogMode::Ok);
   EXPECT_EQ(o.rateHz, 44100);
   // Zero is inside the range of --tracks, which starts at 0, whereas --rate and --block start at
   // 1. The test below refuses "--rate 0".
   EXPECT_EQ(o.tracks, 0);
   EXPECT_EQ(o.blockSamples, 16);
   EXPECT_EQ(o.modules, (std::vector<std::string>{"a.so", "b.so"}));
   EXPECT_EQ(o.effect, "E");
   ASSERT_EQ(o.settings.size(), 2u);
   EXPECT_EQ(o.settings[0].control, "Channels");
   EXPECT_EQ(o.settings[0].value, "3");
   EXPECT_TRUE(o.settings[0].hasValue);
   // A --set without '=' is accepted: the whole text becomes the control, blank included, and
   // hasValue is false. This flag is how a caller tells "Log Sweep" from a setting that carries a
   // value.
   EXPECT_EQ(o.settings[1].control, "Log Sweep");
   EXPECT_FALSE(o.settings[1].hasValue);
   EXPECT_EQ(o.outDir, "d");
   EXPECT_EQ(o.picture, "d/p.png");
   EXPECT_TRUE(o.quiet && o.strict && o.listControls && o.list);
   EXPECT_FALSE(o.help);
}

// --name=value as well as --name value (a value may hold '=' itself), the short names.
TEST(ParseOptions, TakesTheJoinedFormAndTheShortNames)
{
   Options o;
   std::string error;
   // In "--set=Channels=3" the first '=' ends the option's name and the rest, "Channels=3", is its
   // value, which is then split again into "Channels" and "3". Cutting at the last '=' would leave
   // an unknown option "--set=Channels". A control may also be given by number, and "1002" stays
   // text at this stage.
   ASSERT_TRUE(Parse({"--cancel", "--rate=8000", "--set=Channels=3", "--set", "1002=0.5", "--out=d", "-q", "-h",
                      "--version"},
                     o, error))
      << error;
   EXPECT_EQ(o.mode, DialogMode::Cancel);
   EXPECT_EQ(o.rateHz, 8000);
   ASSERT_EQ(o.settings.size(), 2u);
   EXPECT_EQ(o.settings[0].control, "Channels");
   EXPECT_EQ(o.settings[0].value, "3");
   EXPECT_EQ(o.settings[1].control, "1002");
   EXPECT_EQ(o.settings[1].value, "0.5");
   EXPECT_EQ(o.outDir, "d");
   // Asking for help does not end the parsing: --version comes after -h on this line and is still
   // recorded, and the result is still true.
   EXPECT_TRUE(o.quiet && o.help && o.version);
}

TEST(ParseOptions, RefusesWithOneSentenceNamingTheOptionAndValue)
{
   struct Case
   {
      std::vector<std::string> args;
      // Just the beginning of the expected text, so a row may stop early when the rest is the same
      // as in another row.
      const char *message;
   };
   // The rows keep apart cases that look alike. "--rate" with nothing after it lacks a value,
   // while "--rate=" has an empty one and fails the number check. The number of twenty nines is
   // above 2^64 (about 1.8e19), so it must be refused as out of range and not wrap round to some
   // accepted count. "44.1k" shows that a number followed by other characters is not cut down to
   // its leading digits.
   const Case cases[] = {
      {{"--rate", "0"}, "--rate must be a whole number of hertz from 1 to 1000000, not '0'"},
      {{"--rate", "44.1k"}, "--rate must be a whole number of hertz from 1 to 1000000, not '44.1k'"},
      {{"--tracks", "1001"}, "--tracks must be a whole number from 0 to 1000, not '1001'"},
      {{"--block", "-1"}, "--block must be a whole number of samples from 1 to 16777216, not '-1'"},
      {{"--block", "99999999999999999999"}, "--block must be a whole number of samples"},
      {{"--rate"}, "option --rate needs a value"},
      {{"--ok", "--cancel"}, "--ok and --cancel exclude each other"},
      {{"--set", "=3"}, "--set needs CONTROL=VALUE, not '=3'"},
      {{"--out", ""}, "--out needs a folder name"},
      {{"--picture", "p.jpg"}, "--picture must name a .png file, not 'p.jpg'"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--rate="}, "--rate must be a whole number of hertz from 1 to 1000000, not ''"},
      {{"--quiet=1"}, "option --quiet takes no value, not '1'"},
      {{"--ok", "stray"}, "unexpected argument 'stray'"},
   };
   for (const Case &c : cases)
   {
      SCOPED_TRACE(c.args[0]);
      Options o;
      std::string error;
      EXPECT_FALSE(Parse(c.args, o, error));
      // Compares the first strlen(message) characters of the error with the message. An error
      // shorter than the message counts as different, so an empty one fails here as well.
      EXPECT_EQ(error.compare(0, std::strlen(c.message), c.message), 0) << error;
   }
}

// ---- from the outcome to the exit code

TEST(ExitFor, EachOutcomeHasItsCodeAndOnlySuccessWrites)
{
   // One outcome of a run with the code and the beginning of the message it must lead to. The
   // expected permission to write has no field of its own: the loop derives it from the code.
   struct Case
   {
      const char *what;
      RunOutcome outcome;
      int code;
      const char *message;
   };
   // Starts from a run that went well (processed, dialog result 1) and lets the row change what
   // differs, so each row shows just its own deviation. The parameter is `auto` because each
   // lambda has its own type.
   auto with = [](auto change) {
      RunOutcome o;
      o.processed = true;
      o.dialogResult = 1;
      change(o);
      return o;
   };
   // Several rows set more than one sign of trouble and so fix which one wins. A stop wins over
   // the module's error box and over the dialog result 0 that otherwise means cancelled. A usage
   // error also wins over that result 0. A host error replaces the general "the effect failed"
   // text even though an error box was counted. Whoever reorders the checks in ExitFor has to keep
   // these precedences.
   const Case cases[] = {
      {"success", with([](RunOutcome &) {}), kExitSuccess, ""},
      {"warnings without --strict", with([](RunOutcome &o) { o.warnings = {"w"}; }), kExitSuccess, ""},
      {"warnings with --strict", with([](RunOutcome &o) { o.warnings = {"w", "v"}, o.strict = true; }),
       kExitFailed, "--strict: 2 warnings about the set: no file was written"},
      {"cancelled", with([](RunOutcome &o) { o.processed = false, o.dialogResult = 0; }), kExitCancelled,
       "cancelled: no file was written"},
      {"error box", with([](RunOutcome &o) { o.processed = false, o.errorBoxes = 1; }), kExitFailed,
       "the effect failed: no file was written"},
      {"stuck dialog", with([](RunOutcome &o) { o.processed = false, o.dialogStuck = true; }), kExitFailed,
       "the effect failed"},
      {"track out of memory",
       with([](RunOutcome &o) { o.processed = false, o.errorBoxes = 1, o.hostError = "track 1 ..."; }),
       kExitFailed, "the host could not keep the tracks: track 1 ...: no file was written"},
      {"toolkit assertion", with([](RunOutcome &o) { o.toolkitFailures = 1; }), kExitFailed,
       "the toolkit reported an error"},
      {"stopped at the dialog", with([](RunOutcome &o) { o.processed = false, o.stopped = true, o.dialogResult = 0; }),
       kExitStopped, "stopped: no file was written"},
      {"stopped in generation, with the module's box",
       with([](RunOutcome &o) { o.processed = false, o.stopped = true, o.errorBoxes = 1; }), kExitStopped,
       "stopped"},
      {"bad --set before anything", with([](RunOutcome &o) { o.processed = false, o.usageError = true, o.dialogResult = 0; }),
       kExitUsage, ""},
      {"controls listed", with([](RunOutcome &o) { o.processed = false, o.listedControls = true, o.dialogResult = 0; }),
       kExitSuccess, ""},
      {"no dialog, not processed", with([](RunOutcome &o) { o.processed = false, o.dialogResult = -1; }),
       kExitFailed, "the effect did not run"},
      // An empty track fails the run even without --strict, before the warnings count.
      {"a track without a sample",
       with([](RunOutcome &o) { o.emptyTracks = {"Sweep Channel 1", "Pulses Channel"}, o.warnings = {"w"}; }),
       kExitFailed,
       "no sample in \"Sweep Channel 1\", \"Pulses Channel\" (a set with an empty track is not written): "
       "no file was written"},
   };
   for (const Case &c : cases)
   {
      SCOPED_TRACE(c.what);
      const ExitVerdict v = ExitFor(c.outcome);
      EXPECT_EQ(v.code, c.code);
      // For a row with an empty message this compares nothing and passes with any text, so those
      // rows check the code and the write flag alone.
      EXPECT_EQ(v.message.compare(0, std::strlen(c.message), c.message), 0) << v.message;
      // Exit code and permission to write are separate answers: listing the controls ends with
      // success, yet there is no set to write.
      EXPECT_EQ(v.write, c.code == kExitSuccess && !c.outcome.listedControls);
   }
}

// ---- the entered set

TEST(CheckSweepSet, WarnsAboutWhatNoUserWantsWritten)
{
   // The dialog's texts at the defaults.
   const std::map<int, wxString> defaults = {
      {1000, wxT("22.0")}, {1001, wxT("22000.0")}, {1002, wxT("10.0")}, {1003, wxT("1.0")},
      {1008, wxT("0.1")},  {1010, wxT("0.1")},     {1012, wxT("8.0")},  {1013, wxT("1")},
      {1014, wxT("0.0")}};
   // The default End Frequency of 22000 Hz passes at both rates, but narrowly at the second: half
   // of 48000 is 24000, half of 44100 is 22050.
   EXPECT_TRUE(CheckSweepSet(defaults, 48000.0).empty());
   EXPECT_TRUE(CheckSweepSet(defaults, 44100.0).empty());

   struct Case
   {
      // Texts by control number, laid over the defaults, so a row names just the fields it alters.
      std::map<int, wxString> changes;
      double rateHz;
      const char *warning;   // empty: none
   };
   // Each row provokes one warning at most. At 8000 Hz the limit is 4000 Hz: the end at 22000 is
   // above it, the start at 22 is not. With the start at 30000 and a rate of 48000 it is the other
   // way round, since 22000 stays below 24000. The row with levels falling by 6 dB has cycles at
   // 0, -6 and -12 dB, so its peak is the full scale of the first cycle, which is still allowed.
   const Case cases[] = {
      {{{1013, wxT("2.5")}}, 48000, "Number of cycles \"2.5\" is not one whole number and is stored as 0"},
      {{{1013, wxT("3 ")}}, 48000, "Number of cycles \"3 \" is not one whole number"},
      {{{1013, wxT("two")}}, 48000, "Number of cycles \"two\""},
      {{{1013, wxT("0")}}, 48000, "Number of cycles 0 is below 1"},
      {{{1013, wxT("3")}}, 48000, ""},
      {{{1003, wxT("1,0")}}, 48000, "Amplitude \"1,0\" is not a number and is stored as 0: every sweep is silent"},
      {{{1003, wxT("1.5")}}, 48000, "peaks at +3.5 dBFS"},   // 20 log10 1.5 = 3.52
      // 0.5 × 10^(2 × 6 / 20) = 1.99: +6.0 dBFS at the third cycle.
      {{{1003, wxT("0.5")}, {1013, wxT("3")}, {1014, wxT("6")}}, 48000, "over 3 cycles peaks at +6.0 dBFS"},
      // Falling levels: the first cycle is the loudest, at full scale.
      {{{1013, wxT("3")}, {1014, wxT("-6")}}, 48000, ""},
      {{}, 8000, "End Frequency 22000 Hz is above half the project rate (4000 Hz at 8000 Hz)"},
      {{{1000, wxT("30000")}}, 48000, "Start Frequency 30000 Hz is above half"},
      {{{1001, wxT("24000")}}, 48000, ""},   // exactly half the rate
      {{{1012, wxT("-1")}}, 48000, "Silence duration -1 s is negative"},
      {{{1012, wxT("0")}}, 48000, ""},
      {{{1014, wxT("x")}}, 48000, "Level variation (dB/rep) \"x\" is not a number and is stored as 0"},
   };
   for (const Case &c : cases)
   {
      // A fresh copy for each row; otherwise the change of one row would still be in place for the
      // next and add its warning there.
      std::map<int, wxString> texts = defaults;
      for (const auto &change : c.changes)
         texts[change.first] = change.second;
      const std::vector<std::string> warnings = CheckSweepSet(texts, c.rateHz);
      SCOPED_TRACE(c.warning);
      if (*c.warning == '\0')
      {
         // The streamed text is evaluated only when the expectation fails, that is when there is a
         // first warning. For an empty list front() is never called.
         EXPECT_TRUE(warnings.empty()) << warnings.front();
         continue;
      }
      // ASSERT and not EXPECT, because the next line reads warnings[0]. The exact count also shows
      // that one bad field does not set off a second warning: the amplitude "1,0" is reported as
      // silent and by nothing else.
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
   }
}

// A --set value that a field cannot take as typed, as the dialog parses it (a real
// number as a whole, a whole number of cycles), and what the field takes instead.
TEST(FieldRefusal, NamesWhatTheFieldTakesForATextItWouldStoreAsZero)
{
   struct Case
   {
      int id;
      const wchar_t *text;
      const char *takes;   // empty: the field takes the text
   };
   // The check is about the form of a text and not about its sense: "-2" cycles is a whole number
   // and passes here, while ExplainRefusal further down reports it as negative. "3000000000" is
   // made of digits only but exceeds 2147483647, the largest signed 32-bit number. Control 1002
   // takes both "5" and "4800", since one field holds seconds below 100 and samples from 100 on.
   const Case cases[] = {
      {1013, L"3", ""},
      {1013, L"-2", ""},   // a number the engine refuses is the engine's to explain
      {1013, L"3 ", "one whole number of cycles"},
      {1013, L"2.5", "one whole number of cycles"},
      {1013, L"", "one whole number of cycles"},
      {1013, L"3000000000", "one whole number of cycles"},   // beyond the 32-bit count
      {1002, L"5", ""},
      {1002, L"4800", ""},   // samples
      {1002, L"5s", "a number without a unit: seconds below 100, a count of samples from 100 on"},
      {1012, L"", "a number without a unit"},
      {1008, L"0.1 s", "a number without a unit"},
      {1000, L"20", ""},
      {1000, L"20 Hz", "a number of hertz, without a unit"},
      {1001, L"20k", "a number of hertz"},
      {1003, L"1,0", "a number, 1.0 for full scale"},
      {1003, L"0.5", ""},
      {1014, L"-6 dB", "a number of dB per cycle, without a unit"},
      {1014, L"-6", ""},
      {1009, L"Kaiser", ""},   // not a text field: the choice says what it has
   };
   for (const Case &c : cases)
   {
      // The trace carries the control's number as well as the text, because the same text may be
      // right for one control and wrong for another. The quotes make a trailing blank visible, as
      // in "3 ".
      SCOPED_TRACE(std::to_string(c.id) + " \"" + std::string(wxString(c.text).utf8_str()) + "\"");
      const std::string takes = FieldRefusal(c.id, wxString(c.text));
      if (*c.takes == '\0')
         EXPECT_EQ(takes, "");
      else
         EXPECT_EQ(takes.compare(0, std::strlen(c.takes), c.takes), 0) << takes;
   }
}

TEST(ChoiceEntryFor, TakesTheUsualSpellingOfAWindowAsTheListsEntry)
{
   // Both fade controls have to know the same spellings, so each expectation runs once per
   // control.
   for (int id : {1009, 1011})
   {
      EXPECT_EQ(ChoiceEntryFor(id, wxT("Blackman")), wxT("Blackmann"));
      EXPECT_EQ(ChoiceEntryFor(id, wxT("blackman-harris")), wxT("Black/Harris"));
      EXPECT_EQ(ChoiceEntryFor(id, wxT("Hanning")), wxT("Hann"));
      EXPECT_EQ(ChoiceEntryFor(id, wxT("quarter sine")), wxT("1/4 Sine"));
      // The list's own entries and unknown names stay as typed.
      EXPECT_EQ(ChoiceEntryFor(id, wxT("Blackmann")), wxT("Blackmann"));
      EXPECT_EQ(ChoiceEntryFor(id, wxT("Kaiser")), wxT("Kaiser"));
   }
   // Only the fade windows: the channel count is no window.
   EXPECT_EQ(ChoiceEntryFor(1004, wxT("Blackman")), wxT("Blackman"));
}

// The rule the engine refuses a record by, named with the field and its text.
TEST(ExplainRefusal, NamesTheFieldItsTextAndTheRule)
{
   // Texts first, then choices, both keyed by control number. The kind of sweep is spread over
   // several choices: 1006 is set here, and this is the log sweep that the frequency rows below
   // are refused for.
   const DialogState defaults = {{{1000, wxT("22.0")}, {1001, wxT("22000.0")}, {1002, wxT("10.0")}, {1003, wxT("1.0")},
                                  {1008, wxT("0.1")}, {1010, wxT("0.1")}, {1012, wxT("8.0")}, {1013, wxT("1")},
                                  {1014, wxT("0.0")}},
                                 {{1004, 0}, {1005, 0}, {1006, 1}, {1007, 0}, {1009, 2}, {1011, 2}, {1015, 0}}};
   // The unchanged state must pass; otherwise a row below could be refused for a reason it did not
   // introduce.
   EXPECT_EQ(ExplainRefusal(defaults, 48000.0), "");
   struct Case
   {
      std::map<int, wxString> texts;
      std::map<int, int> choices;
      const char *why;
   };
   // A row that picks another kind of sweep clears 1006 as well as setting its own choice, since
   // the entries are independent of each other. The frequencies are compared as numbers: "22000"
   // against the default "22000.0" counts as equal although the texts differ. In the last row
   // 2147483647 cycles of 1e10 samples make about 2.1e19, already above the 9.2e18 of a signed
   // 64-bit count before the channels multiply it. Choice 7 of control 1004 stands for 8 channels,
   // as the list counts from 0.
   const Case cases[] = {
      {{{1002, wxT("0")}}, {}, "Duration \"0\" gives a sweep of 0 s: the sweep needs a duration other than 0"},
      // A text that is not a number is stored as 0: the same rule, with the text typed.
      {{{1002, wxT("5s")}}, {}, "Duration \"5s\" gives a sweep of 0 s"},
      {{{1002, wxT("-1")}}, {}, "Duration \"-1\" is negative: the sweep needs a duration above 0 s"},
      {{{1013, wxT("-2")}}, {}, "Number of cycles \"-2\" is negative: the number of cycles is 1 or more"},
      {{{1000, wxT("0")}}, {},
       "Start Frequency \"0\" and End Frequency \"22000.0\": a log sweep needs both frequencies above 0 Hz and "
       "different"},
      {{{1000, wxT("22000")}}, {}, "a log sweep needs both frequencies above 0 Hz and different"},
      {{{1001, wxT("20 Hz")}}, {{1006, 0}, {1007, 1}}, "a pink sweep needs both frequencies above 0 Hz"},
      // The linear sweep takes any frequencies.
      {{{1000, wxT("0")}}, {{1005, 1}, {1006, 0}}, ""},
      {{{1003, wxT("inf")}}, {}, "Amplitude \"inf\" is not a finite number"},
      // 10 s of sweep and −11 s of silence: a cycle of −1 s.
      {{{1012, wxT("-11")}}, {}, "Silence duration \"-11\" is more negative than the sweep (Duration \"10.0\") is long"},
      // 2^31 − 1 cycles of 1e10 s (samples from 100 on: 1e10 samples) on 8 channels.
      {{{1002, wxT("1e10")}, {1013, wxT("2147483647")}}, {{1004, 7}}, "more samples than a 64-bit count holds"},
   };
   for (const Case &c : cases)
   {
      SCOPED_TRACE(c.why);
      // Texts and choices are both changed on a copy, so the defaults stay as they are for the
      // next row.
      DialogState state = defaults;
      for (const auto &change : c.texts)
         state.texts[change.first] = change.second;
      for (const auto &change : c.choices)
         state.choices[change.first] = change.second;
      const std::string why = ExplainRefusal(state, 48000.0);
      if (*c.why == '\0')
         EXPECT_EQ(why, "");
      else
         EXPECT_NE(why.find(c.why), std::string::npos) << why;
   }
}

// ---- the toolkit without a person

// An assertion or an error log would open a window that waits for somebody; instead
// each goes to standard error and counts against the run. Information does not.
TEST(ToolkitLog, AssertionsErrorsAndWarningsCountAgainstTheRun)
{
   // Both hooks have to be in place before the first message below, or the toolkit would treat the
   // assertion and the error in its own way and the counter would miss them.
   CountToolkitAssertions();
   CountToolkitLogErrors();
   // The counter keeps running over the life of the process, so the test looks at the difference
   // and not at the absolute number.
   const int before = ToolkitFailures();
   ::testing::internal::CaptureStderr();
   wxLogMessage("an ordinary message");
   wxLogError("cannot do %s", "this");
   wxLogWarning("careful");
   wxFAIL_MSG("the bitmap is too tall");
   // Brings out what the active log target may still hold back. It has to happen before the
   // capture ends, or late text would be missing from `err`.
   wxLog::FlushActive();
   const std::string err = ::testing::internal::GetCapturedStderr();
   // Three of the four calls count: the error, the warning and the assertion. The ordinary message
   // is printed but adds nothing.
   EXPECT_EQ(ToolkitFailures() - before, 3);
   EXPECT_NE(err.find("lsg-host: toolkit: error: cannot do this\n"), std::string::npos) << err;
   EXPECT_NE(err.find("lsg-host: toolkit: an ordinary message\n"), std::string::npos) << err;
   EXPECT_NE(err.find("the bitmap is too tall"), std::string::npos) << err;
}

// ---- the output set

class OutputSetTest : public WorkFolderTest
{
protected:
   std::string Path(const std::string &name) const { return (dir / name).string(); }
   // A file that is missing or cannot be opened reads as an empty string, so comparing with a
   // non-empty text also proves that the file exists.
   static std::string Read(const fs::path &p)
   {
      std::ifstream in(p, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
   }
   // The stream is a temporary that ends with the statement, so the file is closed and its text
   // written out before the next step of a test looks at it.
   static void Write(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }
   // Reserves `name` and writes `text` into it.
   bool Put(OutputSet &set, const std::string &path, const std::string &text, std::string &error)
   {
      // A negative descriptor means that nothing was reserved and `error` holds the reason; the &&
      // then keeps WriteAllAndClose from being called with it. Otherwise the descriptor is handed
      // over and closed there. The file still has its temporary name until Commit.
      const int fd = set.Reserve(path, error);
      return fd >= 0 && WriteAllAndClose(fd, text, path, error);
   }
};

TEST_F(OutputSetTest, NothingAppearsBeforeCommitAndNothingStaysWithout)
{
   Write(dir / "a.wav", "older a");
   {
      // The inner block ends the life of this set without a Commit, which is the case under test.
      // The three entries counted inside it are the older a.wav and the two temporary files.
      OutputSet set;
      std::string error;
      ASSERT_TRUE(Put(set, Path("a.wav"), "new a", error)) << error;
      ASSERT_TRUE(Put(set, Path("b.wav"), "new b", error)) << error;
      // The temporary files are hidden, beside their targets, and the targets unchanged.
      EXPECT_EQ(Files().size(), 3u);
      EXPECT_EQ(Read(dir / "a.wav"), "older a");
   }
   // The destructor has removed both temporary files. b.wav never came into being, and a.wav kept
   // its older text.
   EXPECT_EQ(Files(), std::set<std::string>{"a.wav"});
   EXPECT_EQ(Read(dir / "a.wav"), "older a");

   OutputSet set;
   std::string error;
   ASSERT_TRUE(Put(set, Path("a.wav"), "new a", error)) << error;
   ASSERT_TRUE(Put(set, Path("b.wav"), "new b", error)) << error;
   std::vector<std::string> written, leftOver;
   ASSERT_TRUE(set.Commit(written, leftOver, error)) << error;
   // Commit reports the final paths, not the temporary ones, in the order in which they were
   // reserved.
   EXPECT_EQ(written, (std::vector<std::string>{Path("a.wav"), Path("b.wav")}));
   EXPECT_EQ(Files(), (std::set<std::string>{"a.wav", "b.wav"}));
   EXPECT_EQ(Read(dir / "b.wav"), "new b");
   // Created as open(..., 0666) would, not with mkstemp's 0600.
   struct stat st;
   ASSERT_EQ(stat(Path("b.wav").c_str(), &st), 0);
   // The mask can only be read by setting it, so it is put to 0 and restored at once. With a
   // common mask of 022 the expected mode is 0666 & ~022 = 0644.
   const mode_t mask = umask(0);
   umask(mask);
   EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// A link planted where a predictable temporary name would be (the pattern of earlier
// versions, for this very process) is never followed, and the temporary file is a new
// file of its own.
TEST_F(OutputSetTest, TemporaryFilesAreNewAndNeverFollowALink)
{
   Write(dir / "victim.txt", "victim");
   const std::string planted = "." + std::string("a.wav") + ".partial-" + std::to_string(getpid());
   fs::create_symlink(dir / "victim.txt", dir / planted);
   OutputSet set;
   std::string error;
   const int fd = set.Reserve(Path("a.wav"), error);
   ASSERT_GE(fd, 0) << error;
   struct stat st;
   // fstat asks about the file behind the descriptor and not about a name, so it would show if the
   // descriptor led to the victim: that file is 6 bytes long, while a new one has size 0. The link
   // count of 1 says that no other name leads to it.
   ASSERT_EQ(fstat(fd, &st), 0);
   EXPECT_TRUE(S_ISREG(st.st_mode));
   EXPECT_EQ(st.st_nlink, 1u);
   EXPECT_EQ(st.st_size, 0);
   ASSERT_TRUE(WriteAllAndClose(fd, "new a", Path("a.wav"), error)) << error;
   std::vector<std::string> written, leftOver;
   ASSERT_TRUE(set.Commit(written, leftOver, error)) << error;
   EXPECT_EQ(Read(dir / "victim.txt"), "victim");
   EXPECT_EQ(Read(dir / "a.wav"), "new a");
   // The planted link is left alone: neither followed, nor replaced, nor cleaned up as if it were
   // a temporary file of this set.
   EXPECT_TRUE(fs::is_symlink(dir / planted));
}

TEST_F(OutputSetTest, AFolderInTheWayFailsBeforeAnyFileIsReplaced)
{
   Write(dir / "a.wav", "older a");
   OutputSet set;
   std::string error;
   ASSERT_TRUE(Put(set, Path("a.wav"), "new a", error)) << error;
   ASSERT_TRUE(Put(set, Path("b.wav"), "new b", error)) << error;
   // The folder appears after the reservation (another program, or a second run).
   fs::create_directory(dir / "b.wav");
   std::vector<std::string> written, leftOver;
   // a.wav was reserved first, so renaming one by one without a look ahead would have replaced it
   // before meeting the folder. The older text in a.wav and the empty `written` show that the
   // targets are checked beforehand.
   EXPECT_FALSE(set.Commit(written, leftOver, error));
   EXPECT_EQ(error, "cannot replace '" + Path("b.wav") + "': it is a folder");
   EXPECT_TRUE(written.empty());
   EXPECT_EQ(Read(dir / "a.wav"), "older a");

   // Refused at once when the folder is already there.
   OutputSet again;
   // Reserve makes the same check, so a folder that is already there is reported before any work
   // goes into the data. Commit still has to repeat it, as the folder above came after the
   // reservation.
   EXPECT_LT(again.Reserve(Path("b.wav"), error), 0);
   EXPECT_EQ(error, "cannot replace '" + Path("b.wav") + "': it is a folder");
}

TEST_F(OutputSetTest, ARenameThatFailsLateSaysWhatWasAlreadyReplaced)
{
   OutputSet set;
   std::string error;
   ASSERT_TRUE(Put(set, Path("a.wav"), "new a", error)) << error;
   ASSERT_TRUE(Put(set, Path("b.wav"), "new b", error)) << error;
   // The second temporary file vanishes: its rename fails after the first one's.
   for (const auto &entry : fs::directory_iterator(dir))
      if (entry.path().filename().string().rfind(".b.wav.", 0) == 0)
         fs::remove(entry.path());
   // The check of the targets cannot foresee this failure, because here the source of the rename
   // is gone. `written` must then name a.wav, so that the caller can say which files are new
   // although the commit as a whole failed.
   std::vector<std::string> written, leftOver;
   EXPECT_FALSE(set.Commit(written, leftOver, error));
   EXPECT_NE(error.find("cannot rename"), std::string::npos) << error;
   EXPECT_EQ(written, std::vector<std::string>{Path("a.wav")});
}

TEST_F(OutputSetTest, TheEarlierSetIsReplacedAsAWholeAndNothingElse)
{
   // A three-channel set with pulses and a picture, described by hand; a file of the
   // user's and names that reach out of the folder.
   for (const char *name : {"Sweep Channel 1.wav", "Sweep Channel 2.wav", "Sweep Channel 3.wav",
                            "Inverse Filter.wav", "Pulses Channel.wav", "old.png", "notes.txt"})
      Write(dir / name, "older");
   fs::create_directories(dir / "sub");
   Write(dir / "sub" / "x.wav", "keep");
   Write(dir.parent_path() / "outside.wav", "keep");
   // The last four entries are traps: a path into the parent folder, one into a subfolder, the
   // subfolder itself and "..". Only plain files directly in the folder may be removed on the word
   // of a description.
   Write(dir / "signal.json", R"({"format": "lsg-signal", "version": 1, "tracks": [
      {"name": "Sweep Channel 1", "file": "Sweep Channel 1.wav", "kind": "sweep", "channel": 1},
      {"name": "Sweep Channel 2", "file": "Sweep Channel 2.wav", "kind": "sweep", "channel": 2},
      {"name": "Sweep Channel 3", "file": "Sweep Channel 3.wav", "kind": "sweep", "channel": 3},
      {"name": "Inverse Filter", "file": "Inverse Filter.wav", "kind": "inverse", "channel": 4},
      {"name": "Pulses Channel", "file": "Pulses Channel.wav", "kind": "pulses", "channel": 5},
      {"name": "x", "file": "../outside.wav"}, {"name": "y", "file": "sub/x.wav"},
      {"name": "z", "file": "sub"}, {"name": "w", "file": ".."}],
      "pictures": ["old.png"]})");
   std::string warning;
   const std::vector<std::string> earlier = EarlierSetFiles(dir.string(), warning);
   // The entries that reach out of the folder are passed over without a warning, and the others
   // still count.
   EXPECT_TRUE(warning.empty()) << warning;

   // The earlier files are marked for removal before the new ones are reserved, and two names are
   // in both groups. "Sweep Channel 1.wav" and "Inverse Filter.wav" must end up with their new
   // content and not be deleted after the rename.
   OutputSet set;
   for (const std::string &path : earlier)
      set.RemoveAtCommit(path);
   std::string error;
   ASSERT_TRUE(Put(set, Path("Sweep Channel 1.wav"), "new 1", error)) << error;
   ASSERT_TRUE(Put(set, Path("Inverse Filter.wav"), "new inverse", error)) << error;
   std::vector<std::string> written, leftOver;
   ASSERT_TRUE(set.Commit(written, leftOver, error)) << error;
   EXPECT_TRUE(leftOver.empty());
   // Gone are channels 2 and 3, the pulses, the old picture and signal.json, which does not list
   // itself. notes.txt stays because the description does not name it.
   EXPECT_EQ(Files(), (std::set<std::string>{"Sweep Channel 1.wav", "Inverse Filter.wav", "notes.txt", "sub"}));
   EXPECT_EQ(Read(dir / "Sweep Channel 1.wav"), "new 1");
   EXPECT_EQ(Read(dir / "sub" / "x.wav"), "keep");
   EXPECT_EQ(Read(dir.parent_path() / "outside.wav"), "keep");
}

TEST_F(OutputSetTest, ADescriptionThatCannotBeReadRemovesNothing)
{
   // Three ways to be unreadable: no JSON at all, a track without a file name, and "tracks" that
   // is not a list. Each gives an empty result with a warning, so doubt leads to keeping files and
   // not to deleting some of them.
   for (const char *text : {"{not json", R"({"tracks": [{"name": "no file"}]})", R"({"tracks": 3})"})
   {
      SCOPED_TRACE(text);
      Write(dir / "signal.json", text);
      std::string warning;
      EXPECT_TRUE(EarlierSetFiles(dir.string(), warning).empty());
      EXPECT_NE(warning.find("cannot be read"), std::string::npos) << warning;
   }
   // A new string, so the emptiness checked below cannot be spoiled by an earlier text. A folder
   // without a description is the ordinary case of a first set and gives no warning.
   std::string warning;
   fs::remove(dir / "signal.json");
   EXPECT_TRUE(EarlierSetFiles(dir.string(), warning).empty());
   EXPECT_TRUE(warning.empty());
}

// A track of known samples at its own rate.
std::unique_ptr<WaveTrack> KnownTrack(double rateHz, long long count)
{
   auto track = std::make_unique<WaveTrack>(floatSample, rateHz, 4096);
   std::vector<float> samples(static_cast<std::size_t>(count));
   // The sine repeats about every 6283 samples (2000 times pi), so samples written twice, left out
   // or shifted by a block would show up in a comparison.
   for (long long i = 0; i < count; ++i)
      samples[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(0.001 * static_cast<double>(i)));
   track->Append(reinterpret_cast<char *>(samples.data()), floatSample, count);
   return track;
}

TEST_F(OutputSetTest, WavHasTheTracksRateAndSamplesAndTheSameBytesEachTime)
{
   // One and a half store blocks, so the last block is only partly filled and its end has to be
   // handled correctly.
   const auto track = KnownTrack(44100.0, 3 * static_cast<long long>(WaveTrack::kStoreBlockSamples) / 2);
   std::string bytes[2];
   for (std::string &b : bytes)
   {
      OutputSet set;
      std::string error;
      // Starts as true on purpose: the expectation after the call then proves that WriteWav itself
      // sets it to false.
      bool stopped = true;
      const int fd = set.Reserve(Path("t.wav"), error);
      ASSERT_GE(fd, 0) << error;
      ASSERT_TRUE(WriteWav(*track, fd, Path("t.wav"), [] { return false; }, error, stopped)) << error;
      EXPECT_FALSE(stopped);
      std::vector<std::string> written, leftOver;
      ASSERT_TRUE(set.Commit(written, leftOver, error)) << error;
      b = Read(dir / "t.wav");
      sleep(1);   // a time stamp in the file would now differ
   }
   // Compared inside EXPECT_TRUE because EXPECT_EQ would print both whole files, as binary data,
   // on a difference.
   EXPECT_TRUE(bytes[0] == bytes[1]);
   // libsndfile adds a PEAK chunk with a time stamp to float files unless told not to, and that
   // alone would make two equal runs differ.
   EXPECT_EQ(bytes[0].find("PEAK"), std::string::npos);

   SF_INFO info;
   // sf_open expects a zeroed structure when it opens a file for reading, the format field above
   // all.
   std::memset(&info, 0, sizeof info);
   SNDFILE *file = sf_open(Path("t.wav").c_str(), SFM_READ, &info);
   ASSERT_NE(file, nullptr);
   EXPECT_EQ(info.samplerate, 44100);
   EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
   // The buffer takes its size from the file's header, so a wrong length there also fails the
   // comparison with the track's samples at the end.
   std::vector<float> back(static_cast<std::size_t>(info.frames));
   EXPECT_EQ(sf_readf_float(file, back.data(), info.frames), track->GetNumSamples());
   sf_close(file);
   EXPECT_TRUE(back == track->GetSamples());
}

TEST_F(OutputSetTest, AStopBetweenRunsAndAFullDiskFailTheWriting)
{
   // Three full blocks, so samples are still to be written when the second question about stopping
   // is answered with yes.
   const auto track = KnownTrack(48000.0, 3 * static_cast<long long>(WaveTrack::kStoreBlockSamples));
   {
      OutputSet set;
      std::string error;
      bool stopped = false;
      int runs = 0;
      const int fd = set.Reserve(Path("t.wav"), error);
      ASSERT_GE(fd, 0) << error;
      // The function answers false at the first call and true at the second, so the writing has
      // begun when the stop arrives. A stop gives the same false as a failure, and `stopped` is
      // what tells the two apart.
      EXPECT_FALSE(WriteWav(*track, fd, Path("t.wav"), [&runs] { return ++runs == 2; }, error, stopped));
      EXPECT_TRUE(stopped);
   }
   // The set went out of scope without a Commit, so neither the half-written temporary file nor
   // t.wav is left.
   EXPECT_TRUE(Files().empty());

   // /dev/full takes nothing: every write fails with "No space left on device".
   std::string error;
   bool stopped = false;
   EXPECT_FALSE(WriteWav(*track, open("/dev/full", O_WRONLY), "full.wav", [] { return false; }, error, stopped));
   EXPECT_NE(error.find("cannot write 'full.wav'"), std::string::npos) << error;
   // A full disk is an error and not a stop; mixing them up would report a failed run as one that
   // the user ended.
   EXPECT_FALSE(stopped);
   EXPECT_FALSE(WriteAllAndClose(open("/dev/full", O_WRONLY), std::string(9000, 'x'), "full.png", error));
   // The reason comes from the system's own text for ENOSPC, so the test holds whatever wording
   // the C library uses.
   EXPECT_EQ(error, "cannot write 'full.png': " + std::string(std::strerror(ENOSPC)));
}
}
