// The files of a simulated measurement: the signal set lsg-host wrote, the system
// description (JSON) and impulse responses as WAVs in, the recording as a WAV out.
// lsg-simulate calls these around Simulate(); every failure throws SimulationError
// with one sentence that names the file and the rule.
#ifndef LSG_ANALYSIS_SIMULATE_IO_H
#define LSG_ANALYSIS_SIMULATE_IO_H

#include "simulate.h"

#include <memory>
#include <string>
#include <vector>

namespace lsg
{

// The played channels of the signal set in folder `dir`: the sweep tracks (in their
// order) and the pulses track of dir/signal.json's "tracks" list when that file
// exists, otherwise "Sweep Channel 1.wav", "Sweep Channel 2.wav", ... (as long as they
// exist) and "Pulses Channel.wav" (when it exists). Every file must be mono, at one
// rate (the one signal.json names, if any), with finite samples.
PlayedSet ReadSignalSet(const std::string &dir);

// The same set as a source that reads its files piece by piece as the simulation goes
// (SimulateInBlocks), so that it is never held whole. The files are opened and their
// channel counts and rates checked here; a sample that is not finite, or a file that
// ends before its header says, is refused when it is read.
class SignalSetFiles : public PlayedSource
{
public:
   explicit SignalSetFiles(const std::string &dir);
   ~SignalSetFiles() override;
   double RateHz() const override { return mRateHz; }
   std::size_t SweepChannels() const override { return mTracks.size() - 1; }
   int64_t Samples(std::size_t channel) const override;
   void Read(std::size_t channel, int64_t start, int64_t count, float *out) override;

private:
   struct Track;
   double mRateHz = 0.0;
   std::vector<std::unique_ptr<Track>> mTracks;   // the sweeps, then the pulses (or none)
};

// A mono WAV (any format libsndfile reads) at `rateHz` as an impulse response.
std::vector<double> ReadResponse(const std::string &path, double rateHz);

// The system description in the JSON file `path` for a set of `sweepChannels` sweep
// channels at `rateHz`; its format is SystemDescriptionHelp(). Response files are
// found relative to the description's folder.
System ReadSystem(const std::string &path, size_t sweepChannels, double rateHz);
// The same from the description's text; `name` names it in the messages and response
// files are found relative to `folder`.
System ParseSystem(const std::string &text, const std::string &name, const std::string &folder, size_t sweepChannels,
                   double rateHz);

// The format of the system description, as lsg-simulate --help prints it.
const char *SystemDescriptionHelp();

// Writes `recording` at `path` in the format its name ends in: .wav, .w64, .rf64 or .caf
// as 32-bit float, .flac as 24-bit integers (a recording beyond full scale is refused);
// any other name is refused. Without a time stamp (the same recording gives the same
// bytes), first under a temporary name in the same folder
// (lib/outputset), renamed when complete, so that a failure leaves no file and
// replaces none.
void WriteRecording(const Recording &recording, const std::string &path);

// The same file written block by block as a simulation makes it (SimulateInBlocks):
// opened for `shape` at construction (a name of no known format is refused there),
// each Write appends a block (block[c] the next samples of channel c; FLAC refuses a
// block beyond full scale), Commit renames the complete file into place. Destroyed
// without Commit (a refusal, a stop) it leaves no file and replaces none.
class RecordingWriter
{
public:
   RecordingWriter(const std::string &path, const RecordingShape &shape);
   ~RecordingWriter();
   RecordingWriter(const RecordingWriter &) = delete;
   RecordingWriter &operator=(const RecordingWriter &) = delete;
   void Write(const std::vector<std::vector<float>> &block);
   void Commit();
   int64_t Written() const { return mWritten; }

private:
   struct File;
   std::string mPath;
   RecordingShape mShape;
   bool mFlac = false;
   int64_t mWritten = 0;
   std::unique_ptr<File> mFile;
};

// The files a simulation of the set in `setDir` through the description `systemPath`
// reads: the description and the response WAVs it names, the set's signal.json (when
// there is one) and its track files (those it lists, or those found by name). For
// refusing an output that is one of them.
std::vector<std::string> SimulationInputs(const std::string &setDir, const std::string &systemPath);

}

#endif
