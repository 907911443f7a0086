// Audio through a running JACK server (jackd, or PipeWire's JACK library): the client
// and what it sees (rate, period, ports and their reported latencies), and a duplex
// session that plays and records in the same process cycles, so that the play and record
// clocks are one. lsg-measure opens one client per run; the tests' stand-in room too.
#ifndef LSG_JACKIO_H
#define LSG_JACKIO_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct _jack_client;
struct _jack_port;

namespace lsg
{
// What cannot be done with the server; what() is one sentence naming the port or the rule.
class JackError : public std::runtime_error
{
public:
   using std::runtime_error::runtime_error;
};

struct LatencyRange
{
   uint32_t min = 0, max = 0;   // samples, as the server reports them
};

struct PortInfo
{
   std::string name;
   bool receives = false;   // takes samples (a playback port; JACK's "input")
   bool physical = false;
   LatencyRange capture, playback;
};

// A client of a running server; never starts one. Closed by the destructor.
class JackClient
{
public:
   // `server` empty: the default server ($JACK_DEFAULT_SERVER or "default").
   JackClient(const std::string &clientName, const std::string &server);
   ~JackClient();
   JackClient(const JackClient &) = delete;
   JackClient &operator=(const JackClient &) = delete;

   uint32_t RateHz() const;
   uint32_t PeriodFrames() const;
   const std::string &ServerName() const { return mServer; }
   // Every audio port, in the server's order.
   std::vector<PortInfo> AudioPorts() const;
   // The port `name`, or false when there is no audio port of that name.
   bool FindPort(const std::string &name, PortInfo &info) const;
   _jack_client *Handle() const { return mClient; }

private:
   _jack_client *mClient = nullptr;
   std::string mServer;
};

// A dropout seen while recording: frames the server skipped (a gap in its frame time,
// filled with silence in the recording) or an xrun the server reported.
struct Dropout
{
   int64_t frame = 0;    // recording frame where it happened
   int64_t missing = 0;  // frames of silence put in; 0 for an xrun without a gap
   bool xrun = false;
};

// Where the recorded frames go, on the writer thread: `frames` interleaved frames.
using RecordSink = std::function<void(const float *interleaved, int64_t frames)>;

// One take: what each playing port plays from which frame, how many frames are recorded.
struct TakePlan
{
   std::vector<std::vector<float>> play;   // per playing port, from frame `playFrom`
   int64_t playFrom = 0;                   // frames of silence before the samples
   int64_t recordFrames = 0;               // frames recorded from the take's first cycle
};

// Our own ports of one client, connected to the user's ports, running takes one after
// another. The process callback only reads and writes preallocated memory and the
// lock-free ring buffer (jack_ringbuffer); the writer thread hands the frames to a sink.
class DuplexSession
{
public:
   // Registers an output per `playTo` and an input per `recordFrom`, activates the client
   // and connects them. Throws JackError naming the port that cannot be connected.
   DuplexSession(JackClient &client, const std::vector<std::string> &playTo,
                 const std::vector<std::string> &recordFrom);
   ~DuplexSession();
   DuplexSession(const DuplexSession &) = delete;
   DuplexSession &operator=(const DuplexSession &) = delete;

   // Plays and records `plan`, handing the frames to `sink` (gaps as silence) and
   // calling `tick` about every 50 ms with the frames recorded so far; false from tick
   // fades the output out over `fadeFrames` and ends the take early. True when the take
   // ran to its end; every dropout goes into `dropouts`.
   bool Run(const TakePlan &plan, const RecordSink &sink, std::vector<Dropout> &dropouts,
            const std::function<bool(int64_t frames)> &tick, int64_t fadeFrames);

   // The first frame of the last take in the server's frame time.
   int64_t StartFrame() const;
   // Xruns and gaps in the frame time seen so far in the take that runs (for progress).
   int XrunsSoFar() const;
   int GapsSoFar() const;
   struct State;

private:
   JackClient &mClient;
   std::unique_ptr<State> mState;
};

}  // namespace lsg

#endif
