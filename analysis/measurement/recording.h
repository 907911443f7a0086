// The recording to analyse: any file libsndfile reads, checked before and while it is
// read (channel count, rate, sample width, length, finite samples). The analysis reads
// it once, channel by channel into memory.
#ifndef LSG_ANALYSIS_RECORDING_H
#define LSG_ANALYSIS_RECORDING_H

#include "recorded.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lsg
{
const int kMaxRecordingChannels = 32;

struct RecordingInfo
{
   int rateHz = 0;
   int channels = 0;
   int64_t frames = 0;
   int format = 0;   // libsndfile's SF_FORMAT_* code
   int integerBits = 0;   // bits of an integer sample format (16, 20, 24, 32), 0 for floats
};

// Opens the file and checks its header: throws AnalysisError for a file libsndfile cannot
// read, 0 or more than 32 channels, a rate of 0 Hz, 8-bit, companded or lossy samples
// (named by libsndfile's subtype) or no frames.
// Messages name the file as `noun` 'path' (lsg-room reads responses).
RecordingInfo ProbeRecording(const std::string &path, const std::string &noun = "the recording");

// Reads every frame, on `threads` threads, with the header's rate and integer width; also throws for a file shorter than its
// header says and for a sample that is not a finite number.
Recording ReadRecording(const std::string &path, int threads = 1, const std::string &noun = "the recording");

}  // namespace lsg

#endif
