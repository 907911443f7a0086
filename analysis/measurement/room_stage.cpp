// The room stage: the room figures of every response and average (see stages.h).
#include "stages.h"

#include "parallel.h"

namespace lsg
{

void RoomStage(const RoomInput &in)
{
   const std::size_t count = in.irs.size() + in.averages.size();
   ParallelFor(count, in.threads, [&in](int, std::size_t i) {
      const bool average = i >= in.irs.size();
      const std::vector<float> &ir = average ? in.averages[i - in.irs.size()].ir : in.irs[i].ir;
      std::optional<RoomResponse> &room = average ? in.averages[i - in.irs.size()].room : in.irs[i].room;
      room = RoomFiguresOf(std::vector<double>(ir.begin(), ir.end()), in.rateHz, in.bands);
   });
}

}  // namespace lsg
