// The JACK client, the duplex session's process callback, its ring buffer and its writer.
#include "jackio.h"

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

namespace lsg
{
namespace
{
// Seconds of recording the ring buffer holds while the writer is busy.
constexpr double kRingSeconds = 4.0;
// Xruns kept with their frame; more are counted only.
constexpr int kXrunSlots = 256;
// Pause between looks at the empty ring, and the step of the wait for the callback after a take:
// 500 steps of 2 ms make at least one second.
constexpr auto kPoll = std::chrono::milliseconds(2);
// Seconds without a process cycle after which the server is taken as gone.
constexpr int kStalledServerSeconds = 5;

// Precedes a block in the ring buffer. The samples follow channel after channel, `frames` floats
// per input, so a reader needs the header and the number of inputs to know where the block ends.
struct BlockHeader
{
   int64_t frame;     // recording frame of the block's first sample
   uint32_t frames;
   uint32_t unused;
};

LatencyRange Range(jack_port_t *port, jack_latency_callback_mode_t mode)
{
   jack_latency_range_t r{0, 0};
   jack_port_get_latency_range(port, mode, &r);
   return {r.min, r.max};
}
}  // namespace

JackClient::JackClient(const std::string &clientName, const std::string &server)
{
   // The library's own messages would bury the one sentence lsg-measure gives.
   jack_set_error_function([](const char *) {});
   jack_set_info_function([](const char *) {});
   jack_status_t status{};
   // JackServerName makes jack_client_open read one more argument, the server's name, so this flag
   // and the call with c_str() below have to be chosen by the same test.
   const int options = JackNoStartServer | (server.empty() ? 0 : JackServerName);
   mClient = server.empty() ? jack_client_open(clientName.c_str(), static_cast<jack_options_t>(options), &status)
                            : jack_client_open(clientName.c_str(), static_cast<jack_options_t>(options), &status,
                                               server.c_str());
   // Kept for messages: with no name given, the library itself follows JACK_DEFAULT_SERVER, and
   // this repeats that choice so that an error names the server that was tried.
   mServer = server.empty() ? (std::getenv("JACK_DEFAULT_SERVER") ? std::getenv("JACK_DEFAULT_SERVER") : "default")
                            : server;
   if (!mClient)
      throw JackError("no sound server named '" + mServer +
                      "' is running: start one (jackd or PipeWire) first, lsg-measure never starts one");
}

JackClient::~JackClient()
{
   if (mClient)
      jack_client_close(mClient);
}

uint32_t JackClient::RateHz() const
{
   return jack_get_sample_rate(mClient);
}

uint32_t JackClient::PeriodFrames() const
{
   return jack_get_buffer_size(mClient);
}

std::vector<PortInfo> JackClient::AudioPorts() const
{
   std::vector<PortInfo> ports;
   // JACK returns a null-terminated array, or null when no port matches, hence the test of `n`
   // before `*n`. The array belongs to the caller and goes back through jack_free.
   const char **names = jack_get_ports(mClient, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0);
   for (const char **n = names; n && *n; ++n)
   {
      PortInfo info;
      // A port that vanished between the listing and this lookup is left out.
      if (FindPort(*n, info))
         ports.push_back(info);
   }
   jack_free(names);
   return ports;
}

bool JackClient::FindPort(const std::string &name, PortInfo &info) const
{
   jack_port_t *port = jack_port_by_name(mClient, name.c_str());
   // MIDI ports share the name space, so the type is compared too. On false `info` is left as it
   // was.
   if (!port || std::strcmp(jack_port_type(port), JACK_DEFAULT_AUDIO_TYPE) != 0)
      return false;
   const int flags = jack_port_flags(port);
   info.name = jack_port_name(port);
   info.receives = (flags & JackPortIsInput) != 0;
   info.physical = (flags & JackPortIsPhysical) != 0;
   info.capture = Range(port, JackCaptureLatency);
   info.playback = Range(port, JackPlaybackLatency);
   return true;
}

// What the process callback and the session share. The callback touches only these
// preallocated fields and the ring buffer.
struct DuplexSession::State
{
   jack_client_t *client = nullptr;
   std::vector<jack_port_t *> outs, ins;
   jack_ringbuffer_t *ring = nullptr;
   // Null between takes: the callback then plays silence. Run owns neither the plan nor its
   // samples, so the pointer is set for the length of a take and cleared before Run returns.
   std::atomic<const TakePlan *> plan{nullptr};
   // `started` is set by the callback; `done` by the callback at the take's end, or by Run when
   // the server is lost; `fade` by Run; `gone` by JACK's shutdown callback.
   std::atomic<bool> started{false}, done{false}, fade{false}, gone{false};
   std::atomic<int64_t> startFrame{0}, lastPosition{0};
   // Counts idle cycles as well as those of a take. Run reads it both to notice a stalled server
   // and to know when the callback has let go of a plan.
   std::atomic<uint64_t> cycles{0};
   std::atomic<int> xruns{0}, gapCount{0};
   std::atomic<int64_t> xrunPositions[kXrunSlots];
   // Plain fields, not atomics: Run writes them while `plan` is null, and the release store of the
   // plan makes them visible to the callback.
   int64_t fadeFrames = 1;   // the callback's own from here on
   float gain = 1.0f;

   ~State()
   {
      if (ring)
         jack_ringbuffer_free(ring);
   }

   int Process(jack_nframes_t n);
};

// Runs on JACK's real-time thread, once a cycle: plays the plan's samples for this position,
// queues the inputs as one block and marks the take done. It must not block, allocate or lock, or
// the whole audio graph misses its deadline.
int DuplexSession::State::Process(jack_nframes_t n)
{
   // Pairs with the release store in Run: a callback that sees the plan also sees the flags, the
   // fade length and the gain set before it.
   const TakePlan *p = plan.load(std::memory_order_acquire);
   if (!p || done.load(std::memory_order_acquire))
   {
      // JACK does not clear output buffers, so silence has to be written in idle cycles too.
      for (jack_port_t *o : outs)
         std::memset(jack_port_get_buffer(o, n), 0, n * sizeof(float));
      cycles.fetch_add(1, std::memory_order_release);
      return 0;
   }
   const int64_t frame = jack_last_frame_time(client);
   if (!started.load(std::memory_order_relaxed))
   {
      // The start frame is stored before `started` is released, so a thread that sees the flag can
      // read a valid start.
      startFrame.store(frame, std::memory_order_relaxed);
      started.store(true, std::memory_order_release);
   }
   // Positions follow the server's frame time: after frames it skipped, the play and the
   // recording both carry on at the true frame.
   const int64_t position = frame - startFrame.load(std::memory_order_relaxed);
   // Left for the xrun callback, which has no frame of its own and records the position of the
   // latest cycle.
   lastPosition.store(position, std::memory_order_relaxed);
   const bool fading = fade.load(std::memory_order_acquire);
   const float step = 1.0f / static_cast<float>(fadeFrames);
   float endGain = gain;
   // Every port starts the cycle from the same gain and steps it alike, so the outputs fade
   // together; the end value is carried over once, after the loop. With fadeFrames 4800 and cycles
   // of 256 frames, the fade takes about 19 cycles.
   for (std::size_t o = 0; o < outs.size(); ++o)
   {
      float *out = static_cast<float *>(jack_port_get_buffer(outs[o], n));
      const std::vector<float> &x = p->play[o];
      float g = gain;
      for (jack_nframes_t i = 0; i < n; ++i)
      {
         // Index into the plan's samples. With playFrom 1000 and a cycle at position 768, frame i
         // = 232 gives k = 0, the first sample; indices before the start or past the end give
         // silence.
         const int64_t k = position + i - p->playFrom;
         if (fading)
            g = std::max(0.0f, g - step);
         out[i] = k >= 0 && k < static_cast<int64_t>(x.size()) ? x[static_cast<std::size_t>(k)] * g : 0.0f;
      }
      endGain = g;
   }
   gain = endGain;
   if (position < p->recordFrames)
   {
      // The last block is cut at the take's end: with recordFrames 10000, a cycle of 256 frames at
      // position 9984 queues 16.
      const uint32_t count = static_cast<uint32_t>(std::min<int64_t>(n, p->recordFrames - position));
      // Two inputs and 256 frames need 16 + 2 × 256 × 4 = 2064 bytes. The space is checked for the
      // whole block at once, because a partial one would put the reader out of step with the
      // headers.
      const std::size_t bytes = sizeof(BlockHeader) + ins.size() * count * sizeof(float);
      // A block that does not fit is lost whole: the writer sees the gap.
      if (jack_ringbuffer_write_space(ring) >= bytes)
      {
         const BlockHeader h{position, count, 0};
         jack_ringbuffer_write(ring, reinterpret_cast<const char *>(&h), sizeof h);
         for (jack_port_t *in : ins)
            jack_ringbuffer_write(ring, static_cast<const char *>(jack_port_get_buffer(in, n)), count * sizeof(float));
      }
   }
   // Set after the last block is written: the release store lets a writer that sees `done` see
   // that block as well.
   if (position + n >= p->recordFrames || (fading && gain <= 0.0f))
      done.store(true, std::memory_order_release);
   cycles.fetch_add(1, std::memory_order_release);
   return 0;
}

DuplexSession::DuplexSession(JackClient &client, const std::vector<std::string> &playTo,
                             const std::vector<std::string> &recordFrom)
   : mClient(client), mState(std::make_unique<State>())
{
   State &s = *mState;
   s.client = client.Handle();
   // Before C++20 a default-constructed atomic holds no defined value.
   for (auto &x : s.xrunPositions)
      x.store(0);
   const std::size_t frameBytes = std::max<std::size_t>(1, recordFrom.size()) * sizeof(float);
   // Four seconds of samples plus 64 KiB, which leaves room for the block headers. Two inputs at
   // 48000 Hz ask for 1536000 + 65536 bytes; JACK rounds the size up to a power of two.
   s.ring = jack_ringbuffer_create(static_cast<std::size_t>(kRingSeconds * client.RateHz()) * frameBytes + 65536);
   if (!s.ring)
      throw JackError("no memory for the ring buffer of the recording");
   auto reg = [&](const std::string &name, unsigned long flags) {
      jack_port_t *p = jack_port_register(s.client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
      if (!p)
         throw JackError("the server refused the port '" + name + "' of lsg-measure");
      return p;
   };
   for (std::size_t i = 0; i < playTo.size(); ++i)
      s.outs.push_back(reg("out_" + std::to_string(i + 1), JackPortIsOutput));
   for (std::size_t i = 0; i < recordFrom.size(); ++i)
      s.ins.push_back(reg("in_" + std::to_string(i + 1), JackPortIsInput));
   // JACK accepts callbacks only while the client is inactive, so all three are set before
   // jack_activate. The state's address is handed over as `arg` and must stay valid until the
   // client is deactivated.
   jack_set_process_callback(s.client, [](jack_nframes_t n, void *arg) { return static_cast<State *>(arg)->Process(n); },
                             &s);
   jack_set_xrun_callback(s.client,
                          [](void *arg) {
                             State &st = *static_cast<State *>(arg);
                             // Xruns outside a take, such as those caused by connecting ports, are
                             // not counted.
                             if (st.started.load(std::memory_order_acquire) && !st.done.load(std::memory_order_acquire))
                             {
                                const int i = st.xruns.fetch_add(1);
                                if (i < kXrunSlots)
                                   st.xrunPositions[i].store(st.lastPosition.load());
                             }
                             return 0;
                          },
                          &s);
   jack_on_shutdown(s.client, [](void *arg) { static_cast<State *>(arg)->gone.store(true); }, &s);
   if (jack_activate(s.client) != 0)
      throw JackError("the server did not start lsg-measure's client");
   // JACK connects only ports of an active client, so this follows the activation. EEXIST means
   // the connection is already there, which is as good as making it.
   for (std::size_t i = 0; i < playTo.size(); ++i)
   {
      const int r = jack_connect(s.client, jack_port_name(s.outs[i]), playTo[i].c_str());
      if (r != 0 && r != EEXIST)
         throw JackError("cannot connect to the port '" + playTo[i] + "'");
   }
   for (std::size_t i = 0; i < recordFrom.size(); ++i)
   {
      const int r = jack_connect(s.client, recordFrom[i].c_str(), jack_port_name(s.ins[i]));
      if (r != 0 && r != EEXIST)
         throw JackError("cannot connect from the port '" + recordFrom[i] + "'");
   }
}

DuplexSession::~DuplexSession()
{
   // Deactivating first ends the callbacks; after that the ports can go, and then the state with
   // its ring buffer, which is freed after this body.
   jack_deactivate(mState->client);
   for (jack_port_t *p : mState->outs)
      jack_port_unregister(mState->client, p);
   for (jack_port_t *p : mState->ins)
      jack_port_unregister(mState->client, p);
}

int64_t DuplexSession::StartFrame() const
{
   return mState->startFrame.load();
}

int DuplexSession::XrunsSoFar() const
{
   return mState->xruns.load();
}

int DuplexSession::GapsSoFar() const
{
   return mState->gapCount.load();
}

bool DuplexSession::Run(const TakePlan &plan, const RecordSink &sink, std::vector<Dropout> &dropouts,
                        const std::function<bool(int64_t frames)> &tick, int64_t fadeFrames)
{
   State &s = *mState;
   const std::size_t channels = s.ins.size();
   // The reset is not thread-safe. It is done here because `plan` is null, so the callback leaves
   // the ring alone, and the writer thread does not exist yet.
   jack_ringbuffer_reset(s.ring);
   s.started = false;
   s.done = false;
   s.fade = false;
   s.xruns = 0;
   s.gapCount = 0;
   s.fadeFrames = std::max<int64_t>(1, fadeFrames);
   s.gain = 1.0f;
   std::atomic<int64_t> written{0};
   std::atomic<bool> writerFailed{false};
   std::exception_ptr failure;
   std::vector<Dropout> gaps;
   // The writer: blocks out of the ring, silence for frames that never came, to the sink.
   std::thread writer([&] {
      std::vector<float> block, interleaved;
      int64_t expected = 0;
      // `written` is taken from `expected`, so callers advance `expected` before they call this.
      auto emit = [&](const float *x, int64_t frames) {
         sink(x, frames);
         written.store(expected);
      };
      try
      {
         for (;;)
         {
            // Read before the ring is examined. The other way round, a last block queued between
            // the two looks would be left behind.
            const bool finished = s.done.load(std::memory_order_acquire);
            BlockHeader h{};
            // The header is only peeked at until its samples are there too: the callback writes
            // them in separate calls, so a header can show up first.
            if (jack_ringbuffer_peek(s.ring, reinterpret_cast<char *>(&h), sizeof h) == sizeof h &&
                jack_ringbuffer_read_space(s.ring) >= sizeof h + channels * h.frames * sizeof(float))
            {
               jack_ringbuffer_read_advance(s.ring, sizeof h);
               block.resize(channels * h.frames);
               jack_ringbuffer_read(s.ring, reinterpret_cast<char *>(block.data()), block.size() * sizeof(float));
               // The block starts later than the previous one ended, so frames are missing. With
               // `expected` 1024 and a block at 3072, 2048 frames of silence go out first and the
               // recording keeps its true length.
               if (h.frame > expected)
               {
                  gaps.push_back({expected, h.frame - expected, false});
                  s.gapCount.fetch_add(1);
                  interleaved.assign(static_cast<std::size_t>(h.frame - expected) * channels, 0.0f);
                  expected = h.frame;
                  emit(interleaved.data(), static_cast<int64_t>(interleaved.size() / std::max<std::size_t>(1, channels)));
               }
               interleaved.resize(channels * h.frames);
               // From channel after channel to frame after frame: with 2 channels of 256 frames,
               // frame 3 of channel 1 moves from index 259 to 7.
               for (uint32_t i = 0; i < h.frames; ++i)
                  for (std::size_t c = 0; c < channels; ++c)
                     interleaved[i * channels + c] = block[c * h.frames + i];
               expected = h.frame + h.frames;
               emit(interleaved.data(), h.frames);
               continue;
            }
            if (finished)
               break;
            std::this_thread::sleep_for(kPoll);
         }
         // Blocks lost at the very end of a take that ran through are silence too.
         if (!s.fade.load() && expected < plan.recordFrames)
         {
            gaps.push_back({expected, plan.recordFrames - expected, false});
            interleaved.assign(static_cast<std::size_t>(plan.recordFrames - expected) * channels, 0.0f);
            expected = plan.recordFrames;
            emit(interleaved.data(), static_cast<int64_t>(interleaved.size() / std::max<std::size_t>(1, channels)));
         }
      }
      catch (...)
      {
         // An exception leaving a thread's function would end the program, so it is carried to
         // Run, which reads it after the join.
         failure = std::current_exception();
         writerFailed = true;
      }
   });
   // This starts the take: the next cycle to load the plan is its frame 0, so everything the
   // callback reads must be set by now.
   s.plan.store(&plan, std::memory_order_release);
   bool stopped = false, lost = false;
   uint64_t cycles = s.cycles.load();
   auto moved = std::chrono::steady_clock::now();
   while (!s.done.load(std::memory_order_acquire))
   {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Once stopped, `tick` is not called again; the loop goes on until the callback has faded
      // out. A failed sink ends the take the same way.
      if (!stopped && ((tick && !tick(written.load())) || writerFailed.load()))
      {
         stopped = true;
         s.fade.store(true, std::memory_order_release);
      }
      // A server that quit, or runs no cycles any more, ends the take.
      const auto now = std::chrono::steady_clock::now();
      if (s.cycles.load() != cycles)
      {
         cycles = s.cycles.load();
         moved = now;
      }
      else if (s.gone.load() || now - moved > std::chrono::seconds(kStalledServerSeconds))
      {
         lost = true;
         // No callback will set `done` now, and the writer would wait for it without end.
         s.done.store(true, std::memory_order_release);
      }
   }
   writer.join();
   if (lost)
   {
      s.plan.store(nullptr, std::memory_order_release);
      throw JackError("the server '" + mClient.ServerName() + "' stopped running during the measurement");
   }
   // The callback may still hold the plan for the cycle it is in.
   s.plan.store(nullptr, std::memory_order_release);
   // The first new count may come from a cycle that loaded the plan before it was cleared; the
   // second comes from a later one. The wait is bounded so that a server dying here cannot hang
   // the caller.
   const uint64_t seen = s.cycles.load();
   for (int i = 0; i < 500 && s.cycles.load() < seen + 2; ++i)
      std::this_thread::sleep_for(kPoll);
   if (failure)
      std::rethrow_exception(failure);
   // An xrun reported at the position of a gap is that gap.
   const int xruns = std::min(s.xruns.load(), kXrunSlots);
   const int64_t period = mClient.PeriodFrames();
   for (const Dropout &g : gaps)
      dropouts.push_back(g);
   for (int i = 0; i < xruns; ++i)
   {
      const int64_t at = s.xrunPositions[i].load();
      // The search covers entries added by this loop too, so a burst of xruns within two periods
      // becomes one dropout. With a period of 256 and a gap of 512 frames, xruns up to 1024 frames
      // from the gap's start count as that gap.
      auto same = std::find_if(dropouts.begin(), dropouts.end(), [&](const Dropout &d) {
         return std::llabs(d.frame - at) <= d.missing + 2 * period;
      });
      if (same != dropouts.end())
         same->xrun = true;
      else
         dropouts.push_back({at, 0, true});
   }
   std::sort(dropouts.begin(), dropouts.end(), [](const Dropout &a, const Dropout &b) { return a.frame < b.frame; });
   return !stopped;
}

}  // namespace lsg
