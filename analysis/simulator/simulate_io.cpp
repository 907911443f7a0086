// Files of a simulated measurement; see simulate_io.h.
#include "simulate_io.h"

#include "outputset.h"
#include "signalfile.h"

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace lsg
{
namespace
{
namespace fs = std::filesystem;
using nlohmann::json;

// The checks in these functions report failure by throwing SimulationError through here. Being
// noreturn, it lets functions such as ReadTrackList and ReadPath end in a refusal without a return
// value.
[[noreturn]] void Refuse(const std::string &sentence)
{
   throw SimulationError(sentence);
}

std::string Str(double value)
{
   std::ostringstream out;
   // Ten significant digits print 1234567 in full, where the stream's default of six would give
   // 1.23457e+06. Trailing zeros are dropped, so 80.0 prints as 80.
   out.precision(10);
   out << value;
   return out.str();
}

// How a message quotes text from a file or a command line: at most `most` bytes,
// control characters and bytes that are not UTF-8 as \xNN, and "..." where it was cut,
// so that a refusal stays one short line whatever the text holds.
std::string Excerpt(const std::string &text, size_t most = 160)
{
   std::string out;
   size_t i = 0;
   // The limit is tested before a character is added, so none is split and the result may pass
   // `most` slightly: at 159 of 160 bytes, a four-byte escape still goes in and gives 163, before
   // any "...".
   while (i < text.size() && out.size() < most)
   {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      // The length of a valid UTF-8 sequence starting here, 0 for none.
      size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
      // Each following byte must exist and have 10 as its top bits. 0xC3 0xA9 passes with length
      // 2. When one fails, length becomes 0, which also ends this loop, and only the lead byte is
      // escaped below; the bytes after it are judged afresh.
      for (size_t k = 1; k < length; ++k)
         if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) >> 6) != 0x2)
            length = 0;
      if (length == 0 || c < 0x20 || c == 0x7F)
      {
         // Eight bytes are ample for the backslash, the x, two hex digits and the terminator: a
         // line feed becomes \x0a.
         char escaped[8];
         std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
         out += escaped;
         ++i;
      }
      else
      {
         out.append(text, i, length);
         i += length;
      }
   }
   // Bytes are left over only when the loop stopped at the limit, so a text that fits gets no
   // dots.
   if (i < text.size())
      out += "...";
   return out;
}

std::string Quote(const std::string &path)
{
   return "'" + Excerpt(path) + "'";
}

struct SndfileClose
{
   // unique_ptr calls this only for a non-null handle, so a failed open never reaches sf_close.
   void operator()(SNDFILE *f) const { sf_close(f); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileClose>;

// Reads a mono file whole; `what` names it in the messages.
std::vector<float> ReadMono(const std::string &path, const std::string &what, int &rateHz)
{
   // libsndfile wants the format field zero when it opens a file for reading, hence the empty
   // braces.
   SF_INFO info{};
   Sndfile file(sf_open(path.c_str(), SFM_READ, &info));
   // A failed open leaves no handle to ask, so the null argument fetches the library's own last
   // error.
   if (!file)
      Refuse("cannot read " + what + " " + Quote(path) + ": " + sf_strerror(nullptr));
   if (info.channels != 1)
      Refuse(what + " " + Quote(path) + " must have one channel, not " + std::to_string(info.channels));
   // With one channel, frames and samples are the same number, so the header's frame count sizes
   // the buffer exactly.
   std::vector<float> samples(static_cast<size_t>(info.frames));
   const sf_count_t got = sf_readf_float(file.get(), samples.data(), info.frames);
   // The header's length is only a claim. A file cut short gives fewer frames, and without this
   // check the rest of the buffer would pass as silence.
   if (got != info.frames)
      Refuse(what + " " + Quote(path) + " is truncated: " + std::to_string(got) + " of " +
             std::to_string(info.frames) + " samples could be read");
   rateHz = info.samplerate;
   return samples;
}

// The comparison is exact, with no tolerance and no resampling: 44100 against a set at 48000 is
// refused. An int converts to double without loss, so equal rates compare equal.
void CheckRate(int rateHz, double expectedHz, const std::string &path)
{
   if (static_cast<double>(rateHz) != expectedHz)
      Refuse(Quote(path) + " is at " + std::to_string(rateHz) + " Hz, not at the set's rate of " +
             std::to_string(static_cast<long long>(expectedHz)) + " Hz");
}

// A name from signal.json must be a file inside the set's folder.
std::string TrackFile(const SignalTrack &track, size_t index, const std::string &listPath)
{
   // Without a slash the name can neither climb out of the folder nor be an absolute path, which
   // fs::path's operator/ would put in place of the folder. The index counts from 0 and is shown
   // from 1.
   const std::string &name = track.file;
   if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      Refuse(Quote(listPath) + ": track " + std::to_string(index + 1) + "'s file \"" + Excerpt(name) +
             "\" must be a file name inside the set's folder");
   return name;
}

// The rate and the tracks of signal.json, read and checked by lsg_signalfile.
SignalTrackList ReadTrackList(const std::string &path)
{
   // SignalFileError is turned into SimulationError here, so callers of the set readers meet a bad
   // signal.json as the same kind of refusal as a bad track.
   try
   {
      return ReadSignalTrackList(path);
   }
   catch (const SignalFileError &e)
   {
      Refuse(e.what());
   }
}

// The most a system description may hold, bytes. Its parsed form takes up to about 16
// bytes a number (32 for a file of "1,1,1,..."), and the JSON library's destructor
// needs as much again to take a large list apart, in a destructor that may not fail: an
// allocation failure there ends the process. So the size is bounded before parsing;
// a long response belongs in a WAV file.
const double kMaxDescriptionBytes = 64.0 * 1024 * 1024;

// Bytes as MiB to a tenth.
std::string MiB(double bytes)
{
   // 104857.6 is a tenth of a MiB, so rounding happens in tenths: 70000000 bytes are 667.57
   // tenths, rounded to 668 and shown as 66.8. The limit itself shows as 64.
   return Str(std::round(bytes / 104857.6) / 10.0);
}

// Refuses, before it is read, a description file larger than kMaxDescriptionBytes.
void CheckDescriptionSize(const std::string &path, const std::string &what)
{
   // A path that stat cannot find passes here, so that ParseJsonFile's open reports it with the
   // system's reason. Only a regular file is judged, since its st_size is its length.
   struct stat info{};
   if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
       static_cast<double>(info.st_size) > kMaxDescriptionBytes)
      Refuse(what + " " + Quote(path) + " holds " + MiB(static_cast<double>(info.st_size)) +
             " MiB, more than the " + MiB(kMaxDescriptionBytes) +
             " MiB a description may hold: give long responses as WAV files ({\"wav\": \"FILE\"})");
}

json ParseJsonFile(const std::string &path, const std::string &what)
{
   // The size check has to come before the parse, because it is the parsed form that takes the
   // memory.
   CheckDescriptionSize(path, what);
   std::ifstream in(path);
   if (!in)
      Refuse("cannot read " + what + " " + Quote(path) + ": " + std::strerror(errno));
   // The parser's message can quote the input, so it goes through Excerpt with its own limit of
   // 240 bytes.
   try
   {
      return json::parse(in);
   }
   catch (const json::exception &e)
   {
      Refuse(what + " " + Quote(path) + " is not valid JSON: " + Excerpt(e.what(), 240));
   }
}

// Reading the system description: every key is known, every value of its type.
class Reader
{
public:
   // The object test runs after the members are set, because Fail uses mWhere and mFile. Once
   // constructed, a Reader holds an object, so the key lookups below need no further test.
   Reader(const json &object, std::string where, const std::string &file)
      : mObject(object), mWhere(std::move(where)), mFile(file)
   {
      if (!object.is_object())
         Fail("must be an object");
   }

   // An unknown key is refused even when its value is null, so a misspelt "sed" cannot silently
   // leave the seed at its default. The message lists the known keys in the order the caller gave
   // them.
   void Allow(std::initializer_list<const char *> keys) const
   {
      std::set<std::string> known(keys.begin(), keys.end());
      for (auto it = mObject.begin(); it != mObject.end(); ++it)
         if (!known.count(it.key()))
         {
            std::string list;
            for (const char *k : keys)
               list += std::string(list.empty() ? "" : ", ") + k;
            Fail("has an unknown key \"" + Excerpt(it.key(), 40) + "\" (known: " + list + ")");
         }
   }

   // Null counts as absent: {"seed": null} gives the default, just as leaving the key out does.
   bool Has(const char *key) const { return mObject.contains(key) && !mObject.at(key).is_null(); }

   // The value at `key` as a T, `fallback` when it is absent or null; a value for which
   // isType is false is refused as not being `expected`.
   template <class T, class Test>
   T Value(const char *key, T fallback, Test isType, const std::string &expected) const
   {
      if (!Has(key))
         return fallback;
      const json &v = mObject.at(key);
      // The type is tested before get<T>, which would convert between kinds of number without
      // complaint, turning 2.7 into 2 for an integer.
      if (!isType(v))
         Fail("\"" + std::string(key) + "\" must be " + expected);
      return v.get<T>();
   }

   // JSON integers count as numbers too, so 5 and 5.0 read the same.
   double Number(const char *key, double fallback) const
   {
      return Value<double>(key, fallback, [](const json &v) { return v.is_number(); }, "a number");
   }

   // Requires `high` not to be negative, since the test below casts it to unsigned. A number
   // written with a fraction, such as 3.0, is refused, as it is not stored as an integer.
   long long Integer(const char *key, long long fallback, long long low, long long high) const
   {
      const std::string range = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
      const long long n = Value<long long>(
         key, fallback,
         [high](const json &v) {
            // Values above `high` are caught while still unsigned. Converted first,
            // 18446744073709551615 would wrap to -1 as a long long, and the message would quote a
            // number that is not in the file.
            return v.is_number_integer() &&
                   !(v.is_number_unsigned() && v.get<unsigned long long>() > static_cast<unsigned long long>(high));
         },
         range);
      // This mainly catches values below `low`: -1 passes the type test and is refused here with
      // its value. The fallback goes through the same range check, so it has to lie within the
      // range.
      if (n < low || n > high)
         Fail("\"" + std::string(key) + "\" must be " + range + ", not " + std::to_string(n));
      return n;
   }

   // The parser stores a whole number without a minus sign as unsigned, so -1 fails the test.
   // Reading it as uint64_t keeps all 64 bits, which a double could not.
   uint64_t Seed(const char *key, uint64_t fallback) const
   {
      return Value<uint64_t>(key, fallback, [](const json &v) { return v.is_number_unsigned(); },
                             "a whole number from 0 to 18446744073709551615");
   }

   bool Boolean(const char *key, bool fallback) const
   {
      return Value<bool>(key, fallback, [](const json &v) { return v.is_boolean(); }, "true or false");
   }

   // The key must be present, so callers ask Has first: at() throws a JSON exception for a missing
   // key, not a SimulationError. The result refers into the parsed document and is not a copy.
   const json &Array(const char *key) const
   {
      const json &v = mObject.at(key);
      if (!v.is_array())
         Fail("\"" + std::string(key) + "\" must be a list");
      return v;
   }

   const json &At(const char *key) const { return mObject.at(key); }
   const std::string &Where() const { return mWhere; }

   // Puts the file and the place in front of the complaint, as in: the system description
   // 'a.json': microphone 2 has an unknown key. So `what` has to read on from the place's name.
   [[noreturn]] void Fail(const std::string &what) const
   {
      Refuse("the system description " + Quote(mFile) + ": " + mWhere + " " + what);
   }

private:
   // The object and the file name are held by reference, so both must outlive the Reader; only the
   // place's name is its own copy.
   const json &mObject;
   std::string mWhere;
   const std::string &mFile;
};

// Turns one entry of "responses" into an impulse response at rateHz. `where` names the loudspeaker
// and microphone for the messages, and `folder` is the base for relative WAV names.
std::vector<double> ReadPath(const json &value, const std::string &where, const std::string &file,
                             const fs::path &folder, double rateHz)
{
   const Reader r(value, where, file);
   r.Allow({"samples", "wav", "room"});
   // Has ignores nulls, so {"samples": [1], "wav": null} counts as one source, while {} counts
   // none and is refused.
   const int given = (r.Has("samples") ? 1 : 0) + (r.Has("wav") ? 1 : 0) + (r.Has("room") ? 1 : 0);
   if (given != 1)
      r.Fail("must give exactly one of \"samples\", \"wav\" or \"room\"");
   if (r.Has("samples"))
   {
      std::vector<double> h;
      for (const json &v : r.Array("samples"))
      {
         if (!v.is_number())
            r.Fail("\"samples\" must hold numbers only");
         h.push_back(v.get<double>());
      }
      return h;
   }
   if (r.Has("wav"))
   {
      if (!r.At("wav").is_string())
         r.Fail("\"wav\" must be a file name");
      fs::path p = r.At("wav").get<std::string>();
      // An absolute name is used as it stands; a relative one starts from the description's
      // folder, not the working directory.
      if (p.is_relative())
         p = folder / p;
      return ReadResponse(p.string(), rateHz);
   }
   // The room gets a Reader of its own, so that its unknown keys and wrong types are reported
   // against the room and not the whole response.
   const Reader room(r.At("room"), where + "'s room", file);
   room.Allow({"seed", "direct_delay_samples", "direct_gain", "reflections", "reflection_gain", "rt60_s",
               "length_s"});
   // The struct's own initial values serve as the fallbacks, so the defaults of a room live in
   // SyntheticRoom alone.
   SyntheticRoom synthetic;
   synthetic.seed = room.Seed("seed", synthetic.seed);
   synthetic.directDelaySamples = room.Number("direct_delay_samples", synthetic.directDelaySamples);
   synthetic.directGain = room.Number("direct_gain", synthetic.directGain);
   // The limit of 1000000 also makes the cast to int lossless.
   synthetic.reflectionCount = static_cast<int>(room.Integer("reflections", synthetic.reflectionCount, 0, 1000000));
   synthetic.reflectionGain = room.Number("reflection_gain", synthetic.reflectionGain);
   synthetic.rt60Seconds = room.Number("rt60_s", synthetic.rt60Seconds);
   synthetic.lengthSeconds = room.Number("length_s", synthetic.lengthSeconds);
   // MakeRoomResponse is given only the room's values and the rate, so its refusal is caught and
   // thrown again with the file and the path it concerns.
   try
   {
      return MakeRoomResponse(synthetic, rateHz);
   }
   catch (const SimulationError &e)
   {
      room.Fail(std::string("cannot be made: ") + e.what());
   }
}
}

namespace
{
// Declared ahead because ReadSystem and ParseSystem call it before its definition. The separate
// unnamed namespaces of one source file are the same namespace, so both name one function.
System SystemFromJson(const nlohmann::json &description, const std::string &path, const std::string &folderName,
                      size_t sweepChannels, double rateHz);
}

namespace
{
// The track files of the set in `dir` (see ReadSignalSet) and the rate its signal.json
// names (0 without one).
struct SetFiles
{
   // In channel order: sweeps[0] is the first sweep channel. `pulses` stays empty when the set has
   // no pulses track.
   std::vector<std::string> sweeps;
   std::string pulses;
   double listedRate = 0.0;
};

SetFiles FindSetFiles(const std::string &dir)
{
   if (!fs::is_directory(dir))
      Refuse("the signal set " + Quote(dir) + " is not a folder");
   const fs::path folder(dir);
   SetFiles files;
   const fs::path list = folder / "signal.json";
   // When signal.json exists it alone decides; the fixed file names below are tried only without
   // it.
   if (fs::exists(list))
   {
      const SignalTrackList description = ReadTrackList(list.string());
      files.listedRate = description.rateHz ? static_cast<double>(*description.rateHz) : 0.0;
      // The order of the sweep tracks in the list becomes their channel order. Tracks of any other
      // kind than sweep and pulses are passed over, and their file names are not checked.
      for (size_t i = 0; i < description.tracks.size(); ++i)
      {
         const SignalTrack &t = description.tracks[i];
         if (t.kind == "sweep")
            files.sweeps.push_back((folder / TrackFile(t, i, list.string())).string());
         else if (t.kind == "pulses")
            files.pulses = (folder / TrackFile(t, i, list.string())).string();
      }
   }
   else
   {
      // Counting stops at the first gap: with files 1, 2 and 4 present, the set has two sweeps.
      for (int n = 1;; ++n)
      {
         const std::string name = "Sweep Channel " + std::to_string(n) + ".wav";
         if (!fs::exists(folder / name))
            break;
         files.sweeps.push_back((folder / name).string());
      }
      if (fs::exists(folder / "Pulses Channel.wav"))
         files.pulses = (folder / "Pulses Channel.wav").string();
   }
   // Past this point there is at least one sweep, which the readers rely on to settle a rate that
   // signal.json does not give.
   if (files.sweeps.empty())
      Refuse("the signal set " + Quote(dir) + " has no sweep channel (no signal.json and no \"Sweep Channel 1.wav\")");
   return files;
}

// `first` is the position in the file of samples[0], so that a block read from sample 1000 with a
// bad value at index 5 reports sample 1005, counted from 0.
void CheckTrackSamples(const float *samples, size_t count, int64_t first, const std::string &path)
{
   for (size_t i = 0; i < count; ++i)
      if (!std::isfinite(samples[i]))
         Refuse("the track " + Quote(path) + " has a sample that is not a finite number (at sample " +
                std::to_string(first + static_cast<int64_t>(i)) + ")");
}
}

PlayedSet ReadSignalSet(const std::string &dir)
{
   const SetFiles files = FindSetFiles(dir);
   PlayedSet set;
   set.rateHz = files.listedRate;
   // If signal.json gave no rate, the first file read sets it and every later file must match. A
   // rate that was listed binds the first file too.
   const auto read = [&](const std::string &path) {
      int rate = 0;
      std::vector<float> samples = ReadMono(path, "the track", rate);
      if (set.rateHz == 0.0)
         set.rateHz = rate;
      CheckRate(rate, set.rateHz, path);
      CheckTrackSamples(samples.data(), samples.size(), 0, path);
      return samples;
   };
   // The sweeps are read before the pulses, so without a listed rate the pulses track is held to
   // the first sweep's rate.
   for (const std::string &path : files.sweeps)
      set.sweeps.push_back(read(path));
   if (!files.pulses.empty())
      set.pulses = read(files.pulses);
   return set;
}

struct SignalSetFiles::Track
{
   std::string path;
   Sndfile file;
   // `position` is the frame the open handle would read next. Read compares it with the wanted
   // start to skip needless seeks.
   int64_t frames = 0, position = 0;
};

SignalSetFiles::SignalSetFiles(const std::string &dir)
{
   const SetFiles files = FindSetFiles(dir);
   mRateHz = files.listedRate;
   // Only the header is read here, so opening a set costs little memory however long its tracks
   // are. Samples are checked for non-finite values later, block by block, in Read.
   const auto open = [this](const std::string &path) {
      auto track = std::make_unique<Track>();
      track->path = path;
      SF_INFO info{};
      track->file.reset(sf_open(path.c_str(), SFM_READ, &info));
      if (!track->file)
         Refuse("cannot read the track " + Quote(path) + ": " + sf_strerror(nullptr));
      if (info.channels != 1)
         Refuse("the track " + Quote(path) + " must have one channel, not " + std::to_string(info.channels));
      if (mRateHz == 0.0)
         mRateHz = info.samplerate;
      CheckRate(info.samplerate, mRateHz, path);
      track->frames = info.frames;
      return track;
   };
   for (const std::string &path : files.sweeps)
      mTracks.push_back(open(path));
   // The last slot always belongs to the pulses and is null when there are none: three sweeps take
   // channels 0 to 2, and the pulses channel 3.
   mTracks.push_back(files.pulses.empty() ? nullptr : open(files.pulses));
}

// Defined here, where Track is a complete type, because destroying the tracks needs it.
SignalSetFiles::~SignalSetFiles() = default;

// A set without pulses gives 0 for its last channel, while a channel past the end throws
// std::out_of_range from at().
int64_t SignalSetFiles::Samples(size_t channel) const
{
   return mTracks.at(channel) ? mTracks[channel]->frames : 0;
}

void SignalSetFiles::Read(size_t channel, int64_t start, int64_t count, float *out)
{
   // The channel must have a file: the empty pulses slot, for which Samples gives 0, must not be
   // read. `out` needs room for `count` floats.
   Track &t = *mTracks.at(channel);
   // Reads that follow on from one another skip the seek. sf_seek returns the new position, or -1
   // on failure, so anything but `start` is an error.
   if (start != t.position && sf_seek(t.file.get(), start, SEEK_SET) != start)
      Refuse("cannot read the track " + Quote(t.path) + " at sample " + std::to_string(start) + ": " +
             sf_strerror(t.file.get()));
   const sf_count_t got = sf_readf_float(t.file.get(), out, count);
   // The caller keeps start + count within Samples(channel), so a short read means that the file
   // holds less than its header says.
   if (got != count)
      Refuse("the track " + Quote(t.path) + " is truncated: it ends at sample " + std::to_string(start + got) +
             " of the " + std::to_string(t.frames) + " its header gives");
   t.position = start + count;
   CheckTrackSamples(out, static_cast<size_t>(count), start, t.path);
}

// The response is taken sample for sample, so its file must already be at the set's rate. Widening
// float to double changes no value.
std::vector<double> ReadResponse(const std::string &path, double rateHz)
{
   int rate = 0;
   const std::vector<float> samples = ReadMono(path, "the impulse response", rate);
   CheckRate(rate, rateHz, path);
   if (samples.empty())
      Refuse("the impulse response " + Quote(path) + " has no samples");
   return std::vector<double>(samples.begin(), samples.end());
}

System ReadSystem(const std::string &path, size_t sweepChannels, double rateHz)
{
   // For a bare name such as system.json the parent path is empty, and relative WAV names then
   // start from the working directory.
   return SystemFromJson(ParseJsonFile(path, "the system description"), path, fs::path(path).parent_path().string(),
                         sweepChannels, rateHz);
}

// For a description already in memory. `name` serves only the messages, and `folder` is given
// separately because there is no file path to take it from.
System ParseSystem(const std::string &text, const std::string &name, const std::string &folder, size_t sweepChannels,
                   double rateHz)
{
   // The limit for files applies to text as well, and again before the parse, for the reason given
   // at kMaxDescriptionBytes.
   if (static_cast<double>(text.size()) > kMaxDescriptionBytes)
      Refuse("the system description " + Quote(name) + " holds " + MiB(static_cast<double>(text.size())) +
             " MiB, more than the " + MiB(kMaxDescriptionBytes) + " MiB a description may hold");
   json description;
   try
   {
      description = json::parse(text);
   }
   catch (const json::exception &e)
   {
      Refuse("the system description " + Quote(name) + " is not valid JSON: " + Excerpt(e.what(), 240));
   }
   return SystemFromJson(description, name, folder, sweepChannels, rateHz);
}

namespace
{
// Both ways of reading a description meet here. The microphones are settled before the responses,
// whose rows are checked against their number; the order of the keys in the JSON does not matter.
System SystemFromJson(const json &description, const std::string &path, const std::string &folderName,
                      size_t sweepChannels, double rateHz)
{
   const Reader top(description, "the top level", path);
   top.Allow({"seed", "latency_samples", "drift_ppm", "loopback_channel", "loudspeakers", "microphones",
              "responses"});
   System system;
   system.seed = top.Seed("seed", system.seed);
   system.latencySamples = top.Number("latency_samples", system.latencySamples);
   system.driftPpm = top.Number("drift_ppm", system.driftPpm);
   system.loopbackChannel = static_cast<int>(top.Integer("loopback_channel", 0, 0, 1000000));

   // Sized before the key is looked at, so a description without "loudspeakers" still has one
   // default entry per sweep channel.
   system.loudspeakers.resize(sweepChannels);
   if (top.Has("loudspeakers"))
   {
      const json &list = top.Array("loudspeakers");
      if (list.size() != sweepChannels)
         top.Fail("\"loudspeakers\" must list one loudspeaker per sweep channel: " + std::to_string(sweepChannels) +
                  " sweep channels, " + std::to_string(list.size()) + " loudspeakers");
      for (size_t s = 0; s < list.size(); ++s)
      {
         const Reader r(list[s], "loudspeaker " + std::to_string(s + 1), path);
         r.Allow({"a2", "a3", "inverted"});
         system.loudspeakers[s].a2 = r.Number("a2", 0.0);
         system.loudspeakers[s].a3 = r.Number("a3", 0.0);
         system.loudspeakers[s].inverted = r.Boolean("inverted", false);
      }
   }

   // One default microphone stands in when the key is absent; a list given below replaces it.
   system.microphones.resize(1);
   if (top.Has("microphones"))
   {
      const json &list = top.Array("microphones");
      if (list.empty())
         top.Fail("\"microphones\" must list at least one microphone");
      system.microphones.assign(list.size(), Microphone{});
      for (size_t m = 0; m < list.size(); ++m)
      {
         const Reader r(list[m], "microphone " + std::to_string(m + 1), path);
         r.Allow({"noise_dbfs", "dc_offset", "rumble_hz", "rumble_dbfs"});
         Microphone &mic = system.microphones[m];
         mic.noiseDbfs = r.Number("noise_dbfs", mic.noiseDbfs);
         // A level above full scale is a sign slip (80 for -80), not a noise to add.
         if (mic.noiseDbfs > 0.0)
            r.Fail("\"noise_dbfs\" must be at most 0 dBFS (full scale), not " + Str(mic.noiseDbfs) +
                   " (noise 80 dB below full scale is -80)");
         mic.dcOffset = r.Number("dc_offset", mic.dcOffset);
         mic.rumbleHz = r.Number("rumble_hz", mic.rumbleHz);
         mic.rumbleDbfs = r.Number("rumble_dbfs", mic.rumbleDbfs);
      }
   }

   // Without this key system.responses stays empty; the help text gives a unit impulse on every
   // path as that default.
   if (top.Has("responses"))
   {
      const fs::path folder = folderName;
      const json &rows = top.Array("responses");
      if (rows.size() != sweepChannels)
         top.Fail("\"responses\" must have one row per loudspeaker: " + std::to_string(sweepChannels) +
                  " loudspeakers, " + std::to_string(rows.size()) + " rows");
      for (size_t s = 0; s < rows.size(); ++s)
      {
         // is_array must be asked as well as the size: the JSON library gives a bare number or
         // string the size 1, which would pass as a row for a single microphone.
         if (!rows[s].is_array() || rows[s].size() != system.microphones.size())
            top.Fail("\"responses\" row " + std::to_string(s + 1) + " must list one response per microphone (" +
                     std::to_string(system.microphones.size()) + ")");
         std::vector<std::vector<double>> row;
         for (size_t m = 0; m < rows[s].size(); ++m)
            row.push_back(ReadPath(rows[s][m],
                                   "the response from loudspeaker " + std::to_string(s + 1) + " to microphone " +
                                      std::to_string(m + 1),
                                   path, folder, rateHz));
         // Rows are loudspeakers and columns microphones, so responses[s][m] is the path from
         // loudspeaker s to microphone m, both counted from 0.
         system.responses.push_back(std::move(row));
      }
   }
   return system;
}
}

// These keys repeat by hand the Allow lists in SystemFromJson and ReadPath, so a key added or
// renamed there has to be changed here too.
const char *SystemDescriptionHelp()
{
   return "The system description is a JSON object; every key is optional:\n"
          "  \"seed\": N                 fixes every microphone's noise (default 1)\n"
          "  \"latency_samples\": S      the interface's latency in recording samples,\n"
          "                            fractional, >= 0 (default 0)\n"
          "  \"drift_ppm\": P            how much faster the recording clock runs than the\n"
          "                            playback clock: a sound played at sample t is\n"
          "                            recorded at latency + t x (1 + P x 1e-6) (default 0)\n"
          "  \"loopback_channel\": K     record the pulses channel, through latency and drift\n"
          "                            only, as recording channel K (1-based); 0 for none\n"
          "  \"loudspeakers\": [ {...} ]  one per sweep channel, in channel order:\n"
          "      \"a2\", \"a3\"            the polynomial y = x + a2 x^2 + a3 x^3 (default 0)\n"
          "      \"inverted\": true       the loudspeaker's polarity is inverted\n"
          "  \"microphones\": [ {...} ]   the recording's microphones (default: one, clean):\n"
          "      \"noise_dbfs\": L        white noise of RMS L dBFS, at most 0 (full scale,\n"
          "                            1.0): -80 is 80 dB below full scale (default none)\n"
          "      \"dc_offset\": V         a constant added to every sample\n"
          "      \"rumble_hz\": F, \"rumble_dbfs\": L   a sine of F Hz and peak level L dBFS\n"
          "  \"responses\": [[ R, ... ], ... ]  one row per loudspeaker, one response R per\n"
          "                            microphone (default: a unit impulse on every path);\n"
          "                            R is one of\n"
          "      {\"samples\": [h0, h1, ...]}   the impulse response itself\n"
          "      {\"wav\": \"FILE\"}         a mono WAV at the set's rate (relative to the\n"
          "                            description's folder)\n"
          "      {\"room\": {...}}          a synthetic room: \"seed\", \"direct_delay_samples\"\n"
          "                            (fractional), \"direct_gain\", \"reflections\" (count),\n"
          "                            \"reflection_gain\", \"rt60_s\" (decay by 60 dB),\n"
          "                            \"length_s\" (after the direct sound)\n"
          "Each microphone records, per loudspeaker, the polynomial of its channel with its\n"
          "polarity through the path's response, delayed by the latency and resampled for the\n"
          "drift (libsoxr); then its noise, DC offset and rumble are added.\n";
}

namespace
{
// The file format the recording's name asks for: WAV (RF64 past the 4 GiB a WAV's sizes
// hold), W64, RF64 and CAF as 32-bit float; FLAC holds integers only, so 24-bit, and
// only a recording within full scale (a sample beyond it would be clipped), which its
// writer checks block by block.
int FormatForName(const RecordingShape &shape, const std::string &path)
{
   // Only the part from the last dot counts, so take.01.FLAC is a FLAC file. The cast to unsigned
   // char matters because tolower is undefined for negative values.
   std::string extension = fs::path(path).extension().string();
   for (char &c : extension)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
   // Computed in double so that the product cannot overflow. An hour of two channels at 48000 Hz
   // is 1.38e9 bytes and stays WAV; 300 million frames of four channels are 4.8e9 and become RF64.
   // The threshold lies a little below 4 GiB, leaving room for the headers.
   const double bytes = static_cast<double>(shape.samples) * static_cast<double>(shape.channels) * sizeof(float);
   if (extension == ".wav")
      return (bytes > 4.0e9 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_FLOAT;
   if (extension == ".w64")
      return SF_FORMAT_W64 | SF_FORMAT_FLOAT;
   if (extension == ".rf64")
      return SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
   if (extension == ".caf")
      return SF_FORMAT_CAF | SF_FORMAT_FLOAT;
   if (extension != ".flac")
      Refuse("the recording's name " + Quote(path) +
             " must end in .wav, .w64, .rf64, .caf or .flac, the format it is written in");
   return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
}
}

struct RecordingWriter::File
{
   OutputSet set;
   // Members are destroyed in reverse order, so the sound file is closed before the OutputSet that
   // supplied its descriptor goes.
   Sndfile sound;
};

RecordingWriter::RecordingWriter(const std::string &path, const RecordingShape &shape)
   : mPath(path), mShape(shape), mFile(std::make_unique<File>())
{
   if (shape.channels == 0)
      Refuse("the recording has no channel to write");
   SF_INFO info{};
   info.samplerate = shape.rateHz;
   info.channels = static_cast<int>(shape.channels);
   // The name is judged before anything is reserved, so an unsupported ending is refused without
   // touching the disk.
   info.format = FormatForName(shape, path);
   // The format also carries the sample type in other bits; the mask leaves the container alone
   // for the comparison.
   mFlac = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
   std::string error;
   const int fd = mFile->set.Reserve(path, error);
   if (fd < 0)
      Refuse("cannot write the recording " + Quote(path) + ": " + error);
   // SF_TRUE hands the descriptor to libsndfile, which closes it in sf_close. After a successful
   // open nothing else may close it.
   mFile->sound.reset(sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE));
   if (!mFile->sound)
   {
      close(fd);
      Refuse("cannot write the recording " + Quote(path) + ": " + sf_strerror(nullptr));
   }
   // Full scale itself (1.0) becomes FLAC's largest integer, not a wrapped-round one.
   sf_command(mFile->sound.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
   // No PEAK chunk: it carries the time of writing, and the same recording must give the
   // same bytes.
   sf_command(mFile->sound.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

RecordingWriter::~RecordingWriter() = default;

// Each call appends its frames after those of the last, so blocks must come in time order.
// block[c] holds channel c, and all channels of a block must be equally long, since the first
// one's length is used for all.
void RecordingWriter::Write(const std::vector<std::vector<float>> &block)
{
   if (block.size() != mShape.channels || !mFile->sound)
      Refuse("cannot write the recording " + Quote(mPath) + ": a block of " + std::to_string(block.size()) +
             " channels for a recording of " + std::to_string(mShape.channels));
   // front() is valid here: the block has as many channels as the shape, and the constructor
   // refused a shape with none.
   const size_t frames = block.front().size(), channels = block.size();
   // The whole block is checked before any of it is written. 1.0 itself passes and 1.01 is
   // refused; the float formats skip this and keep such peaks.
   if (mFlac)
      for (const std::vector<float> &channel : block)
         for (float v : channel)
            if (std::fabs(v) > 1.0f)
               Refuse("the recording peaks at " + Str(std::fabs(v)) +
                      ", beyond the full scale (1.0) that FLAC's integers hold: write " +
                      Quote(fs::path(mPath).replace_extension(".wav").string()) + " (32-bit float) instead");
   // Interleaving in pieces bounds the extra memory whatever the block's length: 65536 frames of
   // two channels are 131072 floats, or 512 KiB.
   const size_t chunkFrames = 65536;
   std::vector<float> interleaved;
   for (size_t start = 0; start < frames; start += chunkFrames)
   {
      const size_t n = std::min(chunkFrames, frames - start);
      interleaved.resize(n * channels);
      // libsndfile takes the channels of one frame side by side: with two channels, frame 3 lands
      // at indexes 6 and 7.
      for (size_t i = 0; i < n; ++i)
         for (size_t c = 0; c < channels; ++c)
            interleaved[i * channels + c] = block[c][start + i];
      // sf_writef_float counts frames, not single floats, so its result is compared with n and not
      // with n times the channels.
      if (sf_writef_float(mFile->sound.get(), interleaved.data(), static_cast<sf_count_t>(n)) !=
          static_cast<sf_count_t>(n))
         Refuse("cannot write the recording " + Quote(mPath) + ": " + sf_strerror(mFile->sound.get()));
   }
   mWritten += static_cast<int64_t>(frames);
}

// Completes the recording, once, after the last Write. A writer destroyed without this call never
// commits its OutputSet.
void RecordingWriter::Commit()
{
   if (!mFile->sound)
      Refuse("cannot write the recording " + Quote(mPath) + ": it was already completed");
   sf_write_sync(mFile->sound.get());
   // Closing completes the file, so it must come before the set is committed. release() lets the
   // result of sf_close be checked, which the deleter drops, and leaves `sound` null, so a later
   // Write or Commit is refused rather than using a closed handle.
   if (sf_close(mFile->sound.release()) != 0)
      Refuse("cannot write the recording " + Quote(mPath) + ": the file could not be completed");
   std::string error;
   std::vector<std::string> written, leftOver;
   if (!mFile->set.Commit(written, leftOver, error))
      Refuse("cannot write the recording " + Quote(mPath) + ": " + error);
}

void WriteRecording(const Recording &recording, const std::string &path)
{
   // Checked here as well as in the writer, because front() below is undefined on an empty list.
   if (recording.channels.empty())
      Refuse("the recording has no channel to write");
   const RecordingShape shape{recording.rateHz, recording.channels.size(),
                              static_cast<int64_t>(recording.channels.front().size())};
   RecordingWriter writer(path, shape);
   writer.Write(recording.channels);
   writer.Commit();
}

// Gathers the paths a simulation would read, without judging them: malformed JSON or entries of
// the wrong type add no path and raise no error here. Only an oversized description is refused.
std::vector<std::string> SimulationInputs(const std::string &setDir, const std::string &systemPath)
{
   std::vector<std::string> inputs = {systemPath};
   // The responses the description names as WAV files (relative to its folder).
   CheckDescriptionSize(systemPath, "the system description");
   std::ifstream systemIn(systemPath);
   // With exceptions off, invalid text gives a discarded value that is not an object, so the block
   // below is skipped. contains() comes before each [] because a const lookup of a missing key is
   // undefined.
   const json system = json::parse(systemIn, nullptr, false);
   if (system.is_object() && system.contains("responses") && system["responses"].is_array())
      for (const json &speaker : system["responses"])
      {
         // (Never `speaker.is_array() ? speaker : json::array()`: that copies the value,
         // recursively, and a value nested 100 000 deep overflowed the stack.)
         if (!speaker.is_array())
            continue;
         for (const json &r : speaker)
            if (r.is_object() && r.contains("wav") && r["wav"].is_string())
            {
               // The same rule for relative names as in ReadPath, so the path listed is the one
               // that would be opened.
               fs::path p = r["wav"].get<std::string>();
               inputs.push_back((p.is_relative() ? fs::path(systemPath).parent_path() / p : p).string());
            }
      }
   const fs::path folder(setDir), list = folder / "signal.json";
   std::error_code ec;
   // The error_code form returns false where the plain one would throw, for instance on a folder
   // that may not be searched.
   if (fs::exists(list, ec))
   {
      // The list itself is an input too, followed by the file of each track whatever its kind,
      // including tracks FindSetFiles passes over.
      inputs.push_back(list.string());
      std::ifstream in(list);
      const json description = json::parse(in, nullptr, false);
      if (description.is_object() && description.contains("tracks") && description["tracks"].is_array())
         for (const json &t : description["tracks"])
            if (t.is_object() && t.contains("file") && t["file"].is_string())
               inputs.push_back((folder / t["file"].get<std::string>()).string());
   }
   else
   {
      // Counts up to the first gap, as FindSetFiles does, so both agree on the sweep files.
      for (int n = 1; fs::exists(folder / ("Sweep Channel " + std::to_string(n) + ".wav"), ec); ++n)
         inputs.push_back((folder / ("Sweep Channel " + std::to_string(n) + ".wav")).string());
      // Added without a look at the disk, so the result may name a pulses file that does not
      // exist.
      inputs.push_back((folder / "Pulses Channel.wav").string());
   }
   return inputs;
}

}
