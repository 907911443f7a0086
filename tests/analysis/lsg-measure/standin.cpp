// The tests' stand-in for loudspeakers, room, microphones and loopback cable: a JACK
// client that takes the loudspeaker and pulses channels on its inputs and gives the
// recording's channels on its outputs through the simulator's StreamingSystem, following
// the server's frame clock as hardware would. It can stall once, for a given time, a
// given time after its first loudspeaker first sounds. The lsg-measure tests start it.
//
// lsg-measure-standin --server NAME --name CLIENT --speakers N [--pulses] [--system FILE]
//                     [--mics M] [--stall-after SECONDS --stall-ms MS] [--tap FILE]
// Without --system: a unit impulse on every path, M microphones (default 1) with noise at
// -100 dBFS, and with --pulses the loopback as the last channel. Prints "ready" when its
// ports are there; ends on SIGTERM or SIGINT. With --tap, what reached speaker_1 (from
// the first cycle on, up to 60 s) is written to FILE as raw 32-bit floats when it ends.
#include "simulate_io.h"
#include "stream.h"

#include <jack/jack.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Standin
{
   jack_client_t *client = nullptr;
   std::unique_ptr<lsg::StreamingSystem> system;
   std::vector<jack_port_t *> ins, outs;
   std::vector<const float *> inBuffers;
   std::vector<float *> outBuffers;
   int64_t expected = -1;
   int64_t heardAt = -1;         // frame where loudspeaker 1 first sounded
   int64_t stallAfter = -1, stallMs = 0;
   bool stalled = false;
   std::vector<float> tap;       // speaker_1 as received, preallocated (no allocation in the cycle)
   std::size_t tapped = 0;
};

int Process(jack_nframes_t n, void *arg)
{
   Standin &s = *static_cast<Standin *>(arg);
   const int64_t frame = jack_last_frame_time(s.client);
   if (s.expected >= 0 && frame > s.expected)
      s.system->Skip(frame - s.expected);   // frames the server skipped pass here too
   s.expected = frame + n;
   for (std::size_t i = 0; i < s.ins.size(); ++i)
      s.inBuffers[i] = static_cast<const float *>(jack_port_get_buffer(s.ins[i], n));
   for (std::size_t o = 0; o < s.outs.size(); ++o)
      s.outBuffers[o] = static_cast<float *>(jack_port_get_buffer(s.outs[o], n));
   for (jack_nframes_t i = 0; i < n && s.tapped < s.tap.size(); ++i)
      s.tap[s.tapped++] = s.inBuffers[0][i];
   if (s.heardAt < 0)
      for (jack_nframes_t i = 0; i < n; ++i)
         if (s.inBuffers[0][i] != 0.0f)
         {
            s.heardAt = frame + i;
            break;
         }
   if (s.stallAfter >= 0 && !s.stalled && s.heardAt >= 0 && frame >= s.heardAt + s.stallAfter)
   {
      s.stalled = true;
      // The fault under test: a client that holds the cycle up.
      std::this_thread::sleep_for(std::chrono::milliseconds(s.stallMs));
   }
   s.system->Process(s.inBuffers.data(), s.outBuffers.data(), static_cast<int>(n));
   return 0;
}

const char *Value(int &i, int argc, char **argv)
{
   if (i + 1 >= argc)
   {
      std::fprintf(stderr, "standin: %s needs a value\n", argv[i]);
      std::exit(2);
   }
   return argv[++i];
}
}  // namespace

int main(int argc, char **argv)
{
   std::string server, name = "standin", systemPath, tapPath;
   int speakers = 1, mics = 1;
   bool pulses = false;
   double stallAfterS = -1;
   long stallMs = 0;
   for (int i = 1; i < argc; ++i)
   {
      const std::string a = argv[i];
      if (a == "--server")
         server = Value(i, argc, argv);
      else if (a == "--name")
         name = Value(i, argc, argv);
      else if (a == "--speakers")
         speakers = std::atoi(Value(i, argc, argv));
      else if (a == "--mics")
         mics = std::atoi(Value(i, argc, argv));
      else if (a == "--pulses")
         pulses = true;
      else if (a == "--system")
         systemPath = Value(i, argc, argv);
      else if (a == "--stall-after")
         stallAfterS = std::atof(Value(i, argc, argv));
      else if (a == "--tap")
         tapPath = Value(i, argc, argv);
      else if (a == "--stall-ms")
         stallMs = std::atol(Value(i, argc, argv));
      else
      {
         std::fprintf(stderr, "standin: unknown argument %s\n", argv[i]);
         return 2;
      }
   }
   sigset_t stop;
   sigemptyset(&stop);
   sigaddset(&stop, SIGTERM);
   sigaddset(&stop, SIGINT);
   pthread_sigmask(SIG_BLOCK, &stop, nullptr);   // before JACK's threads start

   Standin s;
   jack_status_t status{};
   s.client = jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                               server.c_str());
   if (!s.client)
   {
      std::fprintf(stderr, "standin: no server '%s'\n", server.c_str());
      return 1;
   }
   const double rate = jack_get_sample_rate(s.client);
   try
   {
      lsg::System system;
      if (!systemPath.empty())
         system = lsg::ReadSystem(systemPath, static_cast<size_t>(speakers), rate);
      else
      {
         system.loudspeakers.assign(static_cast<std::size_t>(speakers), {});
         lsg::Microphone m;
         m.noiseDbfs = -100.0;
         system.microphones.assign(static_cast<std::size_t>(mics), m);
         system.loopbackChannel = pulses ? mics + 1 : 0;
      }
      s.system = std::make_unique<lsg::StreamingSystem>(system, rate, pulses);
   }
   catch (const std::exception &e)
   {
      std::fprintf(stderr, "standin: %s\n", e.what());
      return 1;
   }
   s.stallAfter = stallAfterS >= 0 ? static_cast<int64_t>(stallAfterS * rate) : -1;
   s.stallMs = stallMs;
   if (!tapPath.empty())
      s.tap.assign(static_cast<std::size_t>(60 * rate), 0.0f);
   for (int i = 0; i < speakers; ++i)
      s.ins.push_back(jack_port_register(s.client, ("speaker_" + std::to_string(i + 1)).c_str(),
                                         JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
   if (pulses)
      s.ins.push_back(jack_port_register(s.client, "pulses", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
   for (int o = 0; o < s.system->Outputs(); ++o)
      s.outs.push_back(jack_port_register(s.client, ("out_" + std::to_string(o + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                          JackPortIsOutput, 0));
   s.inBuffers.resize(s.ins.size());
   s.outBuffers.resize(s.outs.size());
   jack_set_process_callback(s.client, Process, &s);
   if (jack_activate(s.client) != 0)
      return 1;
   std::printf("ready\n");
   std::fflush(stdout);
   int signal = 0;
   sigwait(&stop, &signal);
   jack_deactivate(s.client);
   jack_client_close(s.client);
   if (!tapPath.empty())
   {
      std::FILE *f = std::fopen(tapPath.c_str(), "wb");
      if (!f || std::fwrite(s.tap.data(), sizeof(float), s.tapped, f) != s.tapped || std::fclose(f) != 0)
      {
         std::fprintf(stderr, "standin: cannot write %s\n", tapPath.c_str());
         return 1;
      }
   }
   return 0;
}
