// The stop sequence's rules as one table of roads, with no process started: each road is a
// server (and maybe members of its group) that ends on some signal, and what its owner sees and
// is asked on the way. The table gives every signal the group gets, in order, with its time.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/stop_sequence.h"

namespace qb::platform {
namespace {

constexpr double kWait = 5;
// How long a process takes to end once it got the signal it ends on.
constexpr double kEnding = 0.1;

struct Sent {
  double at;
  int signal;
  bool operator==(const Sent& other) const {
    return signal == other.signal && std::abs(at - other.at) < 1e-9;
  }
};

void PrintTo(const Sent& sent, std::ostream* out) {
  *out << strsignal(sent.signal) << " at " << sent.at;
}

struct Event {
  enum Kind { Ask, HostGone, GuardDied } kind;
  double at;
  int signal = 0;  // for Ask
};

struct Road {
  std::string name;
  int serverEndsOn;  // the first signal the server ends on; SIGKILL ends it in any case
  int membersEndOn;  // the same for the other members of its group; 0: it has none
  std::vector<Event> events;
  std::vector<Sent> expected;
};

// Runs a road: time moves to the next moment anything happens (an event, a process's end, the
// time the sequence asked to look again) and the sequence is shown what is seen then.
std::vector<Sent> drive(const Road& road) {
  StopSequence sequence(kWait);
  std::vector<Sent> sent;
  std::optional<double> serverEndsAt, membersEndAt, lookAgainAt;
  auto serverGets = [&](int signal, double now) {
    if (!serverEndsAt && (signal == road.serverEndsOn || signal == SIGKILL))
      serverEndsAt = now + kEnding;
  };
  auto groupGets = [&](int signal, double now) {
    sent.push_back({now, signal});
    serverGets(signal, now);
    if (road.membersEndOn && !membersEndAt && (signal == road.membersEndOn || signal == SIGKILL))
      membersEndAt = now + kEnding;
  };
  double now = 0;
  size_t next = 0;
  for (int moments = 0; moments < 100 && !sequence.over(); ++moments) {
    double moment = std::numeric_limits<double>::infinity();
    if (next < road.events.size()) moment = std::min(moment, road.events[next].at);
    for (const auto& at : {serverEndsAt, membersEndAt, lookAgainAt}) {
      if (at && *at > now) moment = std::min(moment, *at);
    }
    if (moment == std::numeric_limits<double>::infinity()) break;
    now = std::max(now, moment);
    for (; next < road.events.size() && road.events[next].at <= now; ++next) {
      const Event& event = road.events[next];
      switch (event.kind) {
        case Event::Ask:
          if (int signal = sequence.ask(event.signal, now)) groupGets(signal, now);
          break;
        case Event::HostGone:
          sequence.goOnAlone();
          break;
        case Event::GuardDied:
          // Its parent-death SIGINT reaches the server alone; it counts as sent now.
          serverGets(SIGINT, now);
          sequence.interruptedAt(now);
          sequence.goOnAlone();
          break;
      }
    }
    const bool serverEnded = serverEndsAt && now >= *serverEndsAt;
    const bool othersAlive = road.membersEndOn && !(membersEndAt && now >= *membersEndAt);
    const StopSequence::Answer answer = sequence.step({now, serverEnded, othersAlive});
    if (answer.signal) groupGets(answer.signal, now);
    lookAgainAt = answer.lookAgainAt;
  }
  EXPECT_TRUE(sequence.over()) << road.name;
  return sent;
}

TEST(StopSequence, EveryRoadSendsEachSignalOnceAtItsTime) {
  const Event hostGone{Event::HostGone, 0};
  const std::vector<Road> roads = {
      // The host asks (its stop road: SIGINT, a stop wait, SIGTERM) and stays.
      {"asked: ends on SIGINT", SIGINT, 0, {{Event::Ask, 0, SIGINT}}, {{0, SIGINT}}},
      {"asked: ignores SIGINT",
       SIGTERM,
       0,
       {{Event::Ask, 0, SIGINT}, {Event::Ask, 5, SIGTERM}},
       {{0, SIGINT}, {5, SIGTERM}}},
      {"asked twice: each signal goes once",
       SIGTERM,
       0,
       {{Event::Ask, 0, SIGINT}, {Event::Ask, 1, SIGINT}, {Event::Ask, 5, SIGTERM}},
       {{0, SIGINT}, {5, SIGTERM}}},
      // The host is gone: the guard goes on alone.
      {"host gone: ends on SIGINT", SIGINT, 0, {hostGone}, {{0, SIGINT}}},
      {"host gone: ignores SIGINT", SIGTERM, 0, {hostGone}, {{0, SIGINT}, {5, SIGTERM}}},
      {"host gone: ignores SIGINT and SIGTERM",
       SIGKILL,
       0,
       {hostGone},
       {{0, SIGINT}, {5, SIGTERM}, {10, SIGKILL}}},
      {"host gone during the stop wait: SIGTERM's clock runs from the asked SIGINT",
       SIGKILL,
       0,
       {{Event::Ask, 0, SIGINT}, {Event::HostGone, 3}},
       {{0, SIGINT}, {5, SIGTERM}, {10, SIGKILL}}},
      {"host gone after its SIGTERM",
       SIGKILL,
       0,
       {{Event::Ask, 0, SIGINT}, {Event::Ask, 5, SIGTERM}, {Event::HostGone, 6}},
       {{0, SIGINT}, {5, SIGTERM}, {10, SIGKILL}}},
      // Members of the group left after the server's end: SIGTERM then, SIGKILL a wait later.
      {"leaves members behind",
       SIGINT,
       SIGKILL,
       {{Event::Ask, 0, SIGINT}},
       {{0, SIGINT}, {0.1, SIGTERM}, {5.1, SIGKILL}}},
      {"leaves members behind that end on SIGTERM",
       SIGINT,
       SIGTERM,
       {hostGone},
       {{0, SIGINT}, {0.1, SIGTERM}}},
      {"leaves members behind after the group's SIGTERM: no second SIGTERM",
       SIGTERM,
       SIGKILL,
       {hostGone},
       {{0, SIGINT}, {5, SIGTERM}, {10, SIGKILL}}},
      // The guard died: the host goes on; the SIGINT came with the death.
      {"guard gone before readiness: ends on its SIGINT", SIGINT, 0, {{Event::GuardDied, 0}}, {}},
      {"guard gone after readiness: ignores SIGINT and SIGTERM",
       SIGKILL,
       0,
       {{Event::GuardDied, 30}},
       {{35, SIGTERM}, {40, SIGKILL}}},
      {"guard gone during the stop wait: the clock runs from its death",
       SIGKILL,
       0,
       {{Event::GuardDied, 3}},
       {{8, SIGTERM}, {13, SIGKILL}}},
      {"guard gone, members left behind",
       SIGINT,
       SIGKILL,
       {{Event::GuardDied, 0}},
       {{0.1, SIGTERM}, {5.1, SIGKILL}}},
  };
  for (const Road& road : roads) EXPECT_EQ(drive(road), road.expected) << road.name;
}

TEST(StopSequence, AnswersOnlyTheThreeStopSignalsAndNothingOnceOver) {
  StopSequence sequence(kWait);
  EXPECT_EQ(sequence.ask(SIGHUP, 0), 0);
  EXPECT_EQ(sequence.ask(SIGINT, 0), SIGINT);
  // While someone can ask, time alone sends nothing.
  EXPECT_EQ(sequence.step({100, false, false}).signal, 0);
  EXPECT_FALSE(sequence.step({100, false, false}).lookAgainAt);
  sequence.step({101, true, false});
  EXPECT_TRUE(sequence.over());
  EXPECT_EQ(sequence.ask(SIGKILL, 102), 0);
}

TEST(StopSequence, AMemberThatCannotBeEndedHoldsItOneStopWaitAfterSigkill) {
  StopSequence sequence(kWait);
  sequence.goOnAlone();
  EXPECT_EQ(sequence.step({0, true, true}).signal, SIGTERM);
  EXPECT_EQ(sequence.step({5, true, true}).signal, SIGKILL);
  auto answer = sequence.step({7, true, true});
  EXPECT_EQ(answer.signal, 0);
  EXPECT_EQ(answer.lookAgainAt, 10);
  sequence.step({10, true, true});
  EXPECT_TRUE(sequence.over());
}

}  // namespace
}  // namespace qb::platform
