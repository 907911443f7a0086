// signal.json; see signalfile.h.
#include "signalfile.h"

#include "logswgen.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <type_traits>

namespace lsg
{

// Writes a signal record as JSON text and reads such text back into checked structures. Reading
// goes through a bounds check, a SAX handler that builds the value tree, and a field reader that
// names the exact path of whatever does not fit; the full description is then compared with a plan
// that the engine makes anew from the record. The shorter track list takes the same way but ends
// before that comparison. The refusals made here leave as a SignalFileError whose sentence carries
// the caller's `where`, so that text has to read well inside a sentence.
const char *const kSignalFormatName = "lsg-signal";

namespace
{
using nlohmann::json;

// ---- Refusals -------------------------------------------------------------------------

// A text from the file as it appears in a refusal: at most this many bytes of it, quoted
// and escaped as JSON, so that neither a long text nor a newline or a control character
// in it can make the one-line message long or break it.
const std::size_t kExcerptBytes = 40;

std::string Quoted(const std::string &text)
{
   const bool cut = text.size() > kExcerptBytes;
   // The cut counts bytes and may split a UTF-8 character; the replace handler then puts a
   // replacement character there, where the default handler would throw from inside a refusal.
   std::string quoted = json(cut ? text.substr(0, kExcerptBytes) : text)
                           .dump(-1, ' ', false, json::error_handler_t::replace);
   // The dots go in front of the closing quote: a text of 41 bytes shows its first 40, then the
   // dots, then the quote.
   if (cut)
      quoted.insert(quoted.size() - 1, "...");
   return quoted;
}

// A value from the file in a refusal: a scalar as written, a text quoted, a list or an
// object only by its size (never dumped: it may be large or deep).
std::string Excerpt(const json &v)
{
   if (v.is_object())
      return "an object of " + std::to_string(v.size()) + " fields";
   if (v.is_array())
      return "a list of " + std::to_string(v.size()) + " values";
   if (v.is_string())
      return Quoted(v.get_ref<const std::string &>());
   return v.dump();
}

std::string Number(double value)
{
   // The library prints a non-finite number as null, which would hide the value from the reader of
   // the message; std::to_string gives a form of nan or inf instead.
   return std::isfinite(value) ? json(value).dump() : std::to_string(value);
}

// Being noreturn, it lets callers go on as if the condition held: Fields::At dereferences its
// iterator right after the check.
[[noreturn]] void Refuse(const std::string &sentence)
{
   throw SignalFileError(sentence);
}

// ---- Bounded parsing ------------------------------------------------------------------

// Line and column (1-based) of the byte at offset `byte` (0-based) of `text`.
std::string Position(const std::string &text, std::size_t byte)
{
   byte = std::min(byte, text.size());
   const std::size_t lineStart = byte == 0 ? std::string::npos : text.rfind('\n', byte - 1);
   const long line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(byte), '\n');
   const std::size_t column = lineStart == std::string::npos ? byte + 1 : byte - lineStart;
   return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The size and the nesting of the text, before the parser sees it: a value nested
// deeper than any description is refused here, so that neither the parser nor a
// refusal has to walk it. Brackets inside texts ("...") do not count.
void CheckBounds(const std::string &text, const std::string &where)
{
   // ReadText has its own limit, but the two Parse functions also take a text directly, so the
   // size is checked here for them.
   if (text.size() > kMaxSignalFileBytes)
      Refuse(where + " is " + std::to_string(text.size()) + " bytes long, more than the " +
             std::to_string(kMaxSignalFileBytes) + " bytes a signal description may have");
   int depth = 0;
   bool inText = false, escaped = false;
   for (std::size_t i = 0; i < text.size(); ++i)
   {
      const char c = text[i];
      if (inText)
      {
         // A backslash protects exactly one following byte. In a text ending with two backslashes
         // and a quote, the second backslash clears the flag, so the quote does end the text.
         if (escaped)
            escaped = false;
         else if (c == '\\')
            escaped = true;
         else if (c == '"')
            inText = false;
         continue;
      }
      if (c == '"')
         inText = true;
      else if (c == '[' || c == '{')
      {
         // Exactly kMaxSignalNestingLevels open brackets still pass; the next one is refused.
         // Bracket kinds are not matched here, and a surplus closing bracket leaves the depth at
         // 0, because the parser reports such syntax errors itself.
         if (++depth > kMaxSignalNestingLevels)
            Refuse(where + " nests its values more than " + std::to_string(kMaxSignalNestingLevels) +
                   " levels deep (at " + Position(text, i) + ")");
      }
      else if (c == ']' || c == '}')
         depth = std::max(0, depth - 1);
   }
}

// Empties a value from its leaves up. The containers' own destruction flattens them into
// a vector as large as they are, an allocation that, failing inside a destructor, ends
// the program; an empty container allocates nothing. Depth: at most the nesting bound.
void Teardown(json &v) noexcept
{
   if (v.is_array())
   {
      json::array_t &a = v.get_ref<json::array_t &>();
      while (!a.empty())
      {
         // The child is emptied while it still sits in its parent, so that the removal on the next
         // line destroys only a scalar, a text or an empty container.
         Teardown(a.back());
         a.pop_back();
      }
   }
   else if (v.is_object())
   {
      json::object_t &o = v.get_ref<json::object_t &>();
      while (!o.empty())
      {
         const auto last = std::prev(o.end());
         Teardown(last->second);
         o.erase(last);
      }
   }
}

// The text as a JSON value, built by this parser's handler so that running out of
// memory anywhere (the parser, a value, a refusal) only throws std::bad_alloc: the
// value built so far is torn down without allocating (see Teardown).
class Document : nlohmann::json_sax<json>
{
public:
   Document(const std::string &text, const std::string &where)
   {
      // A constructor that throws runs no destructor of its own, only the members'.
      try
      {
         Parse(text, where);
      }
      catch (...)
      {
         // mRoot may be half built at this point, with containers still open; Teardown needs only
         // a valid value, not a complete document.
         Teardown(mRoot);
         throw;
      }
   }
   ~Document() override { Teardown(mRoot); }
   // A copy would carry mOpen pointers that lead into the other object's mRoot.
   Document(const Document &) = delete;
   Document &operator=(const Document &) = delete;

   // The reference, and whatever is reached through it, lives only as long as the Document, so
   // callers keep a named Document until they have copied out what they need.
   const json &Root() const { return mRoot; }

private:
   void Parse(const std::string &text, const std::string &where)
   {
      CheckBounds(text, where);
      // CheckBounds has already limited the depth, so this one reservation is enough and mOpen
      // does not grow during the parse.
      mOpen.reserve(kMaxSignalNestingLevels + 1);
      // The base class is private, so this cast compiles only inside the class. The call also
      // fails on anything but white space after the first value.
      if (!json::sax_parse(text, static_cast<nlohmann::json_sax<json> *>(this)))
      {
         // mErrorByte counts the bytes read up to and with the one that broke the syntax.
         const std::string at = Position(text, mErrorByte > 0 ? mErrorByte - 1 : 0);
         if (mNumberOverflow)
            Refuse(where + " is not a JSON object: a number beyond the range of a double at " + at);
         Refuse(where + " is not a JSON object: a syntax error at " + at);
      }
      if (!mRoot.is_object())
         Refuse(where + " is not a JSON object but " + Excerpt(mRoot));
   }

   // Stores a value at the root, at the end of the innermost open array, or under mKey in the
   // innermost open object, and returns its address. The address stays good while it is in mOpen:
   // an array can move its elements only when it grows, and it grows only while it is innermost,
   // when its earlier elements are closed and no longer in mOpen. Object members do not move.
   // Containers arrive here empty, so destroying `value` after a failed insertion has nothing to
   // flatten.
   json *Put(json value)
   {
      if (mOpen.empty())
      {
         mRoot = std::move(value);
         return &mRoot;
      }
      json &parent = *mOpen.back();
      if (parent.is_array())
      {
         json::array_t &a = parent.get_ref<json::array_t &>();
         a.push_back(std::move(value));
         return &a.back();
      }
      // A repeated key: the last value counts, as with the library's own parser.
      json &slot = parent.get_ref<json::object_t &>()[mKey];
      // For a new key the slot is null and this does nothing. For a repeated one it empties the
      // earlier value, which the assignment below would otherwise destroy with its contents.
      Teardown(slot);
      slot = std::move(value);
      return &slot;
   }
   bool Open(json value)
   {
      mOpen.push_back(Put(std::move(value)));
      return true;
   }

   // Each value handler stores its value and, through the comma operator, returns true, which
   // tells the parser to go on.
   bool null() override { return Put(nullptr), true; }
   bool boolean(bool v) override { return Put(v), true; }
   bool number_integer(number_integer_t v) override { return Put(v), true; }
   bool number_unsigned(number_unsigned_t v) override { return Put(v), true; }
   bool number_float(number_float_t v, const string_t &) override { return Put(v), true; }
   bool string(string_t &v) override { return Put(std::move(v)), true; }
   bool binary(binary_t &v) override { return Put(json::binary(std::move(v))), true; }
   bool start_object(std::size_t) override { return Open(json::object()); }
   // One key is enough for all levels: Put uses it as soon as the member's value begins, before a
   // nested object can overwrite it.
   bool key(string_t &v) override { return mKey = std::move(v), true; }
   // Only the pointer goes; the finished container already sits in its parent.
   bool end_object() override { return mOpen.pop_back(), true; }
   bool start_array(std::size_t) override { return Open(json::array()); }
   bool end_array() override { return mOpen.pop_back(), true; }
   // Keeps the position and returns false, which ends the parse; Parse then words the refusal
   // itself and leaves out the library's message.
   bool parse_error(std::size_t byte, const std::string &, const nlohmann::detail::exception &e) override
   {
      mErrorByte = byte;
      // 406 is the library's exception id for a number that overflows a double, such as 1e999.
      mNumberOverflow = e.id == 406;
      return false;
   }

   json mRoot;
   std::vector<json *> mOpen;   // the containers being filled, outermost first
   std::string mKey;            // the key of the object member that comes next
   std::size_t mErrorByte = 0;
   bool mNumberOverflow = false;
};

std::string ReadText(const std::string &path, const std::string &where)
{
   // Binary mode keeps the byte counts, and so the size limit and the reported positions, those of
   // the file itself.
   std::ifstream in(path, std::ios::binary);
   if (!in)
      Refuse("cannot read " + where);
   // One byte more than a description may hold: enough to refuse a larger file unread.
   std::string text(kMaxSignalFileBytes + 1, '\0');
   in.read(&text[0], static_cast<std::streamsize>(text.size()));
   // A file shorter than the buffer sets the end and fail flags, which is the normal case here;
   // only bad() tells of a read error.
   if (in.bad())
      Refuse("cannot read " + where);
   text.resize(static_cast<std::size_t>(in.gcount()));
   if (text.size() > kMaxSignalFileBytes)
      Refuse(where + " is longer than the " + std::to_string(kMaxSignalFileBytes) +
             " bytes a signal description may have");
   return text;
}

std::string Where(const std::string &path)
{
   return "the signal description '" + path + "'";
}

// ---- Fields ---------------------------------------------------------------------------

class Fields
{
public:
   // `path` is either empty or ends with a dot, so that a field name can be appended as it is. The
   // refusal takes the dot off again: "derived." is reported as 'derived'.
   Fields(const json &object, std::string path, const std::string &where)
      : mObject(object), mPath(std::move(path)), mWhere(where)
   {
      if (!object.is_object())
         Refuse(mWhere + ": '" + (mPath.empty() ? "" : mPath.substr(0, mPath.size() - 1)) +
                "' must be an object, not " + Excerpt(object));
   }

   // A missing field is refused, while one that is present but null is returned, so optional
   // values have to be asked for with IsNull first. Fields in the file that no caller asks for go
   // unnoticed.
   const json &At(const char *name) const
   {
      const auto it = mObject.find(name);
      if (it == mObject.end())
         Refuse(mWhere + " has no field '" + mPath + name + "'");
      return *it;
   }

   bool IsNull(const char *name) const { return At(name).is_null(); }

   template <typename T>
   T Get(const char *name) const
   {
      const json &v = At(name);
      // This branch has to stand before the integral one, because bool counts as an integral type
      // too.
      if constexpr (std::is_same_v<T, bool>)
      {
         if (!v.is_boolean())
            Wrong(name, "true or false", v);
         return v.get<bool>();
      }
      else if constexpr (std::is_integral_v<T>)
      {
         // Goes by how the number is written: 3 is accepted and 3.0 is refused, because the parser
         // stores the latter as a double.
         if (!v.is_number_integer())
            Wrong(name, "a whole number", v);
         // The parser stores numbers without a sign as unsigned and negative ones as signed, and
         // each is compared in its own type so that nothing wraps before the test. For a 32-bit
         // int, 3000000000 is compared unsigned with 2147483647 and refused; -5 takes the signed
         // branch and passes.
         if (v.is_number_unsigned() ? v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<T>::max())
                                    : (v.get<int64_t>() < std::numeric_limits<T>::min() ||
                                       v.get<int64_t>() > std::numeric_limits<T>::max()))
            Refuse(mWhere + ": field '" + mPath + name + "' is out of range: " + Excerpt(v));
         return static_cast<T>(v.get<int64_t>());
      }
      else
      {
         // Whole numbers are accepted as well, so a double field may read 48000 as well as
         // 48000.0.
         if (!v.is_number())
            Wrong(name, "a number", v);
         return v.get<double>();
      }
   }

   std::string Text(const char *name) const
   {
      const json &v = At(name);
      if (!v.is_string())
         Wrong(name, "a text", v);
      return v.get<std::string>();
   }

   const json &List(const char *name) const
   {
      const json &v = At(name);
      if (!v.is_array())
         Wrong(name, "a list", v);
      return v;
   }

   [[noreturn]] void Wrong(const char *name, const char *what, const json &v) const
   {
      Refuse(mWhere + ": field '" + mPath + name + "' must be " + what + ", not " + Excerpt(v));
   }

private:
   // This and mWhere are references: a Fields must not outlive the Document or the caller's
   // `where`. The path is held by value because callers pass temporaries.
   const json &mObject;
   std::string mPath;
   const std::string &mWhere;
};

SignalTrack ReadTrack(const json &t, std::size_t index, bool full, const std::string &where)
{
   const Fields f(t, "tracks[" + std::to_string(index) + "].", where);
   SignalTrack track;
   track.kind = f.Text("kind");
   track.file = f.Text("file");
   // The track list asks only for kind and file; name and channel then keep the values a new
   // SignalTrack has, and a file without them is accepted.
   if (full)
   {
      track.name = f.Text("name");
      track.channel = f.Get<int>("channel");
   }
   if (track.kind != "sweep" && track.kind != "inverse" && track.kind != "pulses")
      Refuse(where + ": track kind " + Quoted(track.kind) + " is none of sweep, inverse, pulses");
   return track;
}

// ---- The check against the engine's plan ----------------------------------------------

// Equal up to the last bits a libm of another build may round differently: the writer
// prints every double so that it reads back exactly.
bool Agree(double file, double plan, double absolute)
{
   // The larger tolerance counts. With an absolute one of 0, a plan value of 48000 allows a
   // difference of 4.8e-8, and a plan value of 0 demands equality.
   return std::fabs(file - plan) <= std::max(absolute, 1e-12 * std::fabs(plan));
}

template <typename T>
void CheckValue(const std::string &where, const std::string &field, const T &file, const T &plan)
{
   if (file != plan)
      Refuse(where + ": field '" + field + "' is " + std::to_string(file) + ", but its record gives " +
             std::to_string(plan));
}

void CheckOptional(const std::string &where, const std::string &field, const std::optional<int64_t> &file,
                   const std::optional<int64_t> &plan)
{
   auto text = [](const std::optional<int64_t> &v) { return v ? std::to_string(*v) : std::string("null"); };
   // An empty value matches only another empty one, so null in the file does not pass for a
   // planned 0, nor 0 for null.
   if (file != plan)
      Refuse(where + ": field '" + field + "' is " + text(file) + ", but its record gives " + text(plan));
}

// A finite number, or NaN for null (the writer writes null for a value that is not finite).
void CheckNumber(const std::string &where, const std::string &field, double file, double plan, double absolute)
{
   // Finiteness has to agree first: a planned value that is not finite accepts only a null from
   // the file, and a finite one never does.
   const bool agree = std::isfinite(plan) ? std::isfinite(file) && Agree(file, plan, absolute) : !std::isfinite(file);
   if (!agree)
      Refuse(where + ": field '" + field + "' is " + (std::isfinite(file) ? Number(file) : "null") +
             ", but its record gives " + (std::isfinite(plan) ? Number(plan) : "none"));
}

void CheckLevels(const SignalDescription &s, const std::string &where)
{
   const LsgSignalRecord &r = s.record;
   const std::vector<std::optional<double>> &levels = s.derived.cycleLevelsDb;
   // The lengths are compared before the loop, which takes its bound from the file's list. A
   // negative repetition count turns into a huge one in the cast and so matches no list.
   if (levels.size() != static_cast<std::size_t>(r.mRepetitions))
      Refuse(where + ": field 'derived.cycle_levels_db' has " + std::to_string(levels.size()) +
             " levels, but its record gives " + std::to_string(r.mRepetitions) + " cycles");
   const double nan = std::numeric_limits<double>::quiet_NaN();
   // The absolute tolerance matters near 0 dB: at amplitude 1 the first level is 0, where the
   // relative tolerance alone would leave no room.
   for (std::size_t j = 0; j < levels.size(); ++j)
      CheckNumber(where, "derived.cycle_levels_db[" + std::to_string(j) + "]", levels[j].value_or(nan),
                  CycleLevelDb(r.mAmplitude, r.mDeltaL, static_cast<int64_t>(j)), 1e-9);
}

void CheckAgainstPlan(const SignalDescription &s, const std::string &where)
{
   const LsgSignalRecord &r = s.record;
   // The engine is a temporary that is gone after this statement; the plan is kept as an object of
   // its own. Passing false keeps the record's full number of sweep channels, and a channel layout
   // that does not fit is already refused inside this call.
   const GenerationPlan plan = MakeSignalEngine(r, false, where)->Plan();
   if (plan.refusal != Refusal::kNone)
      Refuse(where + ": the engine refuses the record in signal.json (sweep " + Number(r.mSweepDuration) + " s, " +
             Number(r.mStartFrequency) + " Hz to " + Number(r.mEndFrequency) + " Hz): it gives no finite signal");
   const SignalDerived &d = s.derived;
   CheckValue(where, "derived.sweep_samples", d.sweepSamples, plan.sweepSamples);
   CheckValue(where, "derived.cycle_samples", d.cycleSamples, plan.cycleSamples);
   // The plan is asked for no silence length; it is what the cycle leaves after the sweep. A cycle
   // of 72000 samples with a sweep of 48000 gives 24000.
   CheckValue(where, "derived.silence_samples", d.silenceSamples, plan.cycleSamples - plan.sweepSamples);
   CheckValue(where, "derived.inverse_filter_samples", d.inverseFilterSamples, plan.sweepSamples);
   CheckValue(where, "record.mInverseFilterLength", r.mInverseFilterLength, plan.sweepSamples);
   CheckValue(where, "record.mBuffersLength", r.mBuffersLength, plan.buffersLength);
   CheckNumber(where, "derived.samples_per_octave", d.samplesPerOctave, plan.sweep.P, 0.0);
   const bool pulses = plan.writesPulses;
   // When the plan writes no pulses, both pulse fields must be null in the file; any number there
   // is refused.
   CheckOptional(where, "derived.pulse_samples", d.pulseSamples, pulses ? std::optional(plan.pulseSamples) : std::nullopt);
   CheckOptional(where, "derived.pulse_offset_samples", d.pulseOffsetSamples,
                 pulses ? std::optional(plan.pulseStart) : std::nullopt);
   CheckLevels(s, where);
}

SignalDerived ReadDerived(const Fields &d)
{
   SignalDerived derived;
   derived.sweepSamples = d.Get<int64_t>("sweep_samples");
   derived.silenceSamples = d.Get<int64_t>("silence_samples");
   derived.cycleSamples = d.Get<int64_t>("cycle_samples");
   derived.inverseFilterSamples = d.Get<int64_t>("inverse_filter_samples");
   // NaN stands for the writer's null, which is what CheckNumber expects for a value that is not
   // finite.
   derived.samplesPerOctave = d.IsNull("samples_per_octave") ? std::numeric_limits<double>::quiet_NaN()
                                                             : d.Get<double>("samples_per_octave");
   if (!d.IsNull("pulse_samples"))
      derived.pulseSamples = d.Get<int64_t>("pulse_samples");
   if (!d.IsNull("pulse_offset_samples"))
      derived.pulseOffsetSamples = d.Get<int64_t>("pulse_offset_samples");
   for (const json &l : d.List("cycle_levels_db"))
   {
      if (!l.is_null() && !l.is_number())
         d.Wrong("cycle_levels_db", "a list of numbers (or null)", l);
      // A null keeps its place as an empty entry, so that index j still means cycle j when
      // CheckLevels compares the list.
      derived.cycleLevelsDb.push_back(l.is_null() ? std::nullopt : std::optional<double>(l.get<double>()));
   }
   return derived;
}

// ---- Writing --------------------------------------------------------------------------

// A JSON number, or null where the value is not finite (JSON has no NaN or infinity).
json NumberOrNull(double value)
{
   return std::isfinite(value) ? json(value) : json(nullptr);
}

const char *TrackKind(const LsgSignalRecord &r, int channel)
{
   // `channel` counts from 0 here, unlike the number written to the file. The pulse index is
   // looked at only when the record has control pulses; without them such a channel counts as a
   // sweep.
   if (channel == r.mInverseFilterIndex)
      return "inverse";
   if (r.mControlPulses && channel == r.mPulsesIndex)
      return "pulses";
   return "sweep";
}

json RecordJson(const LsgSignalRecord &r)
{
   json record = json::object();
// The file's key is the field's name in the code, and ParseSignalText walks the same field list. A
// field added to the list is thus written and also demanded on reading, so older files lack it,
// and renaming one changes the format.
#define LSG_FIELD_JSON(type, name) record[#name] = r.name;
   LSG_SIGNAL_RECORD_FIELDS(LSG_FIELD_JSON)
#undef LSG_FIELD_JSON
   return record;
}

json DerivedJson(const LsgSignalRecord &r)
{
   const LsgSignalDerived &d = r.derived;
   json levels = json::array();
   for (int32_t j = 0; j < r.mRepetitions; ++j)
      levels.push_back(NumberOrNull(CycleLevelDb(r.mAmplitude, r.mDeltaL, j)));
   // The library makes an object of a braced list only when each entry is a pair that starts with
   // a text; an entry of another shape would turn the whole into an array.
   return {{"sweep_samples", d.sweepSamples},
           {"silence_samples", d.cycleSamples - d.sweepSamples},
           {"cycle_samples", d.cycleSamples},
           {"inverse_filter_samples", r.mInverseFilterLength},
           {"samples_per_octave", NumberOrNull(d.samplesPerOctave)},
           {"pulse_samples", d.pulses ? json(d.pulseSamples) : json(nullptr)},
           {"pulse_offset_samples", d.pulses ? json(d.pulseOffsetSamples) : json(nullptr)},
           {"cycle_levels_db", levels}};
}
}  // namespace

double CycleLevelDb(double amplitude, double levelStepDb, int64_t cycle)
{
   // The sign of the amplitude does not matter. Amplitude 0.5 with a step of -10 dB gives about
   // -6.02 dB for cycle 0 and -26.02 dB for cycle 2. Amplitude 0 gives minus infinity, which is
   // written as null. Writer and check share this formula, so a change here makes files with other
   // levels be refused.
   return 20.0 * std::log10(std::fabs(amplitude)) + static_cast<double>(cycle) * levelStepDb;
}

std::unique_ptr<LogSweepGenerator> MakeSignalEngine(const LsgSignalRecord &r, bool oneSweepChannel,
                                                    const std::string &where)
{
   if (r.mSweepChnlsNumber < 1 || r.mSweepChnlsNumber > 8)
      Refuse(where + " has " + std::to_string(r.mSweepChnlsNumber) + " sweep channels; a signal set has 1 to 8");
   auto g = std::make_unique<LogSweepGenerator>();
   g->SetSweepChnlsNumber(r.mSweepChnlsNumber);
   g->SetControlPulses(r.mControlPulses);
   // The engine derives its layout from the two settings above, and the record's indices must
   // match it; the comparison has to come before the engine may be cut down to one sweep channel,
   // since the record describes the full set.
   if (g->mChannelsNumber != r.mChannelsNumber || g->mInverseFilterIndex != r.mInverseFilterIndex ||
       g->mPulsesIndex != r.mPulsesIndex)
      Refuse("the channel layout in " + where + " (" + std::to_string(r.mChannelsNumber) + " channels, inverse filter " +
             std::to_string(r.mInverseFilterIndex) + ", pulses " + std::to_string(r.mPulsesIndex) +
             ") is not the one of " + std::to_string(r.mSweepChnlsNumber) + " sweep channels");
   if (oneSweepChannel)
      g->SetSweepChnlsNumber(1);
// The parameters are assigned directly and not judged here; whether they give a usable signal
// shows only in the plan's refusal.
#define LSG_COPY_PARAMETER(type, name) g->name = r.name;
   LSG_SIGNAL_RECORD_PARAMETERS(LSG_COPY_PARAMETER)
#undef LSG_COPY_PARAMETER
   return g;
}

std::string WriteSignalText(const LsgSignalRecord &r, long rateHz, const std::vector<SignalTrackFile> &tracks,
                            const std::vector<std::string> &pictures, const std::string &playback)
{
   json trackList = json::array();
   // A track's place in `tracks` is its channel: the entry at index 0 is written as channel 1,
   // while TrackKind gets the index itself.
   for (std::size_t i = 0; i < tracks.size(); ++i)
      trackList.push_back({{"name", tracks[i].name},
                           {"file", tracks[i].file},
                           {"kind", TrackKind(r, static_cast<int>(i))},
                           {"channel", static_cast<int>(i) + 1}});
   json description{{"format", kSignalFormatName}, {"version", kSignalFormatVersion}, {"rate_hz", rateHz},
                    {"record", RecordJson(r)},      {"derived", DerivedJson(r)},         {"tracks", trackList}};
   // Empty pictures and playback are left out altogether, and the reader takes both as optional.
   if (!pictures.empty())
      description["pictures"] = pictures;
   if (!playback.empty())
      description["playback"] = playback;
   // The library sorts object keys, so the order used above does not show in the text. A name that
   // is not valid UTF-8 makes dump throw the library's own exception instead of a SignalFileError.
   return description.dump(2) + "\n";
}

SignalDescription ParseSignalText(const std::string &text, const std::string &where)
{
   const Document document(text, where);
   const json &j = document.Root();
   const Fields top(j, "", where);
   // Format and version come before the other fields, so that a foreign or differently versioned
   // file is refused for what it is and not for some missing field.
   const std::string format = top.Text("format");
   if (format != kSignalFormatName)
      Refuse(where + " is of the format " + Quoted(format) + ", not \"" + kSignalFormatName + "\"");
   const int version = top.Get<int>("version");
   if (version != kSignalFormatVersion)
      Refuse(where + " is of version " + std::to_string(version) + "; this program reads version " +
             std::to_string(kSignalFormatVersion));
   SignalDescription s;
   s.rateHz = top.Get<long>("rate_hz");
   if (s.rateHz <= 0)
      Refuse(where + ": the rate must be above 0 Hz, not " + std::to_string(s.rateHz) + " Hz");

   const Fields record(top.At("record"), "record.", where);
   s.record.size = sizeof s.record;
#define LSG_READ_FIELD(type, name) s.record.name = record.Get<type>(#name);
   LSG_SIGNAL_RECORD_FIELDS(LSG_READ_FIELD)
#undef LSG_READ_FIELD
   if (s.record.mSampleRate != static_cast<double>(s.rateHz))
      Refuse(where + ": the record's sample rate " + Number(s.record.mSampleRate) + " Hz is not the signal's rate " +
             std::to_string(s.rateHz) + " Hz");
   s.derived = ReadDerived(Fields(top.At("derived"), "derived.", where));

   const json &tracks = top.List("tracks");
   for (std::size_t i = 0; i < tracks.size(); ++i)
      s.tracks.push_back(ReadTrack(tracks[i], i, true, where));
   if (j.contains("pictures"))
      for (const json &p : top.List("pictures"))
      {
         if (!p.is_string())
            top.Wrong("pictures", "a list of file names", p);
         s.pictures.push_back(p.get<std::string>());
      }
   if (j.contains("playback"))
      s.playback = top.Text("playback");
   // Comes last because it compares the record with the derived values, and both have to be read
   // by then.
   CheckAgainstPlan(s, where);
   return s;
}

SignalDescription ReadSignalFile(const std::string &path)
{
   const std::string where = Where(path);
   return ParseSignalText(ReadText(path, where), where);
}

// Looks at nothing but the optional rate and the tracks: format, version, record and derived
// values are neither required nor checked, so a caller must not take the result for a checked
// description.
SignalTrackList ParseSignalTrackList(const std::string &text, const std::string &where)
{
   const Document document(text, where);
   const json &j = document.Root();
   const Fields top(j, "", where);
   SignalTrackList list;
   if (j.contains("rate_hz"))
   {
      const json &rate = top.At("rate_hz");
      // Tested before Get so that the refusal can name the unit; a null rate is refused here as
      // well, and only a missing one leaves list.rateHz empty.
      if (!rate.is_number_integer())
         top.Wrong("rate_hz", "a whole number of Hz", rate);
      list.rateHz = top.Get<long>("rate_hz");
      if (*list.rateHz <= 0)
         Refuse(where + ": the rate must be above 0 Hz, not " + std::to_string(*list.rateHz) + " Hz");
   }
   const json &tracks = top.List("tracks");
   for (std::size_t i = 0; i < tracks.size(); ++i)
      list.tracks.push_back(ReadTrack(tracks[i], i, false, where));
   return list;
}

SignalTrackList ReadSignalTrackList(const std::string &path)
{
   const std::string where = Where(path);
   return ParseSignalTrackList(ReadText(path, where), where);
}

}  // namespace lsg
