// Input in order behind the X pointer's arrival in the browser's window.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/cef/real/input_routing.h"

namespace lv {
namespace {

// Scripts the queue that keeps input behind the pointer's arrival, using numbered tasks that only
// record that they ran. Input is offered to Admit, which either gives the task back to run now or
// keeps it. An arrival starts the holding, and only the answer with the newest serial returns the
// move to repeat and releases the tasks. Serials count from 1 in each case, in the order of the
// arrivals.
struct TStep {
  enum { Input, Arrival, Answer } Event;
  int Value = 0;  // Input: the task's id (negative: it brings the pointer in again); Arrival: the
                  // move's x; Answer: the arrival's serial
  std::vector<int> Ran;  // the tasks run by this step, in order
  std::optional<int> Repeated = std::nullopt;  // Answer: the x of the move sent once more
};

TEST(InputRouting, InputWaitsBehindThePointersArrivalInOrder) {
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
  };
  const TCase cases[] = {
      {"input runs at once while no arrival is on its way",
       {{TStep::Input, 1, {1}}, {TStep::Input, 2, {2}}}},
      {"input behind an arrival follows the move once more, in order",
       {{TStep::Arrival, 40, {}},
        {TStep::Input, 1, {}},
        {TStep::Input, 2, {}},
        {TStep::Answer, 1, {1, 2}, 40},
        {TStep::Input, 3, {3}}}},
      {"the answer to an earlier arrival lets nothing go",
       {{TStep::Arrival, 40, {}},
        {TStep::Input, 1, {}},
        {TStep::Arrival, 50, {}},
        {TStep::Answer, 1, {}},
        {TStep::Input, 2, {}},
        {TStep::Answer, 2, {1, 2}, 50}}},
      {"an arrival answered twice (the ping, then the limit) lets go once",
       {{TStep::Arrival, 40, {}}, {TStep::Answer, 1, {}, 40}, {TStep::Answer, 1, {}}, {TStep::Input, 1, {1}}}},
      {"a task that brings the pointer in again holds what follows it",
       {{TStep::Arrival, 40, {}},
        {TStep::Input, 1, {}},
        {TStep::Input, -2, {}},
        {TStep::Input, 3, {}},
        {TStep::Answer, 1, {1, -2}, 40},
        {TStep::Input, 4, {}},
        {TStep::Answer, 2, {3, 4}, -2}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TInputRouting routing;
    std::vector<int> ran;
    // Asks for one task at a time, because a task may start a new hold while it runs. With 1, -2
    // and 3 waiting, -2 does so, the next request returns nothing and 3 stays until answer 2.
    auto drain = [&] {
      while (auto task = routing.NextReleased()) (*task)();
    };
    for (size_t i = 0; i < c.Steps.size(); ++i) {
      const TStep& step = c.Steps[i];
      ran.clear();
      std::optional<int> repeated;
      switch (step.Event) {
        case TStep::Input: {
          const int id = step.Value;
          // The id is captured by value since a held task runs in a later step, when this local is
          // gone.
          auto now = routing.Admit([&, id] {
            ran.push_back(id);
            if (id < 0) routing.HoldForArrival({id, 0, 0});
          });
          if (now) (*now)();
          break;
        }
        case TStep::Arrival:
          routing.HoldForArrival({step.Value, 0, 0});
          break;
        case TStep::Answer:
          // A stale or repeated answer gives no move, and then nothing may be drained either.
          if (const auto move = routing.Arrived(static_cast<uint64_t>(step.Value))) {
            repeated = move->x;
            drain();
          }
          break;
      }
      EXPECT_EQ(ran, step.Ran) << "step " << i;
      EXPECT_EQ(repeated, step.Repeated) << "step " << i;
    }
  }
}

TEST(InputRouting, CursorTrackingReportsAChangeOnly) {
  TInputRouting routing;
  // Tracking starts switched off, so switching it off again is no change.
  EXPECT_FALSE(routing.SetCursorTracking(false));
  EXPECT_TRUE(routing.SetCursorTracking(true));
  EXPECT_FALSE(routing.SetCursorTracking(true));
  EXPECT_TRUE(routing.CursorTracking());
}

}  // namespace
}  // namespace lv
