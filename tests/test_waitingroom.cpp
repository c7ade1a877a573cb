// Where the service window's work waits (WaitingRoom.h), under a rule the test sets: a delivery
// taken and not settled keeps everything; a handler under way keeps the commands and the close.
// What begins, in which order, what asking again adds, and that a wake which finds nothing able
// to begin posts nothing more.
#include "WaitingRoom.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

using Work = TWaitingRoom::Work;

const char *name(Work w) {
  switch (w) {
  case Work::Hold: return "Hold";
  case Work::Start: return "Start";
  case Work::Stop: return "Stop";
  case Work::Abort: return "Abort";
  case Work::Close: return "Close";
  case Work::Tick: return "Tick";
  case Work::KeepAlive: return "KeepAlive";
  case Work::Grid: return "Grid";
  }
  return "?";
}

class WaitingRoomTest : public ::testing::Test {
protected:
  bool pending = false; // a delivery is taken and not settled
  bool inHandler = false;
  int ruleAsked = 0;
  QStringList ran;
  QList<int> stopsSeen; // the count each time it changed
  TWaitingRoom room{{[this](Work w) {
                       ++ruleAsked;
                       if (pending) return false;
                       const bool needsOutermost = w == Work::Start || w == Work::Stop || w == Work::Abort ||
                                                   w == Work::Close;
                       return !(needsOutermost && inHandler);
                     },
                     [this] { stopsSeen << room.StopsWaiting(); }, [this] { ran << "Hold"; }}};

  void ask(Work w) {
    const auto run = [this, w] { ran << name(w); };
    if (!room.Defer(w, run)) run();
  }
  // Lets the posted wakes run until nothing more begins.
  void letRun() {
    for (int i = 0; i < 50; ++i) QCoreApplication::sendPostedEvents();
  }
};

TEST_F(WaitingRoomTest, BeginsInTheOrderAskedAndWorkAskedAgainAddsNothing) {
  pending = true;
  for (Work w : {Work::Start, Work::Stop, Work::Stop, Work::Start, Work::Tick, Work::Tick, Work::KeepAlive, Work::Grid,
                 Work::Close, Work::Close})
    ask(w);
  EXPECT_TRUE(ran.isEmpty());
  EXPECT_EQ(room.StopsWaiting(), 1);
  EXPECT_TRUE(room.Waits(Work::Close));
  letRun();
  EXPECT_TRUE(ran.isEmpty()) << "began while a delivery was unsettled";

  // The close is forgotten here, so that the rest can be seen to run.
  room.Drop(Work::Close);
  pending = false;
  room.Wake();
  letRun();
  EXPECT_EQ(ran, QStringList({"Start", "Hold", "Stop", "Start", "Tick", "KeepAlive", "Grid"}));
  EXPECT_EQ(stopsSeen, QList<int>({1, 0}));
  EXPECT_TRUE(room.IsEmpty());
}

TEST_F(WaitingRoomTest, WorkThatMayBeginOvertakesACommandWaitingForTheOutermostHandler) {
  inHandler = true;
  ask(Work::Stop);
  ask(Work::Tick);      // held back by the STOP
  ask(Work::KeepAlive); // not held back: waits only for its turn behind the hold step
  letRun();
  EXPECT_EQ(ran, QStringList({"Hold", "KeepAlive"}));
  ask(Work::KeepAlive); // nothing before it may begin now: at once
  EXPECT_EQ(ran.last(), "KeepAlive");

  inHandler = false;
  room.Wake(); // the handler returns
  letRun();
  EXPECT_EQ(ran, QStringList({"Hold", "KeepAlive", "KeepAlive", "Stop", "Tick"}));
}

TEST_F(WaitingRoomTest, TheCloseGoesFirstAndClearingEndsTheStopsThatWait) {
  inHandler = true;
  ask(Work::Abort);
  ask(Work::Start);
  ask(Work::Tick);
  EXPECT_EQ(stopsSeen, QList<int>{1});
  // The close does not wait for its turn behind what may begin (the hold step may).
  inHandler = false;
  EXPECT_FALSE(room.Defer(Work::Close, [] {}));
  room.Clear();
  EXPECT_TRUE(room.IsEmpty());
  EXPECT_EQ(room.StopsWaiting(), 0);
  EXPECT_EQ(stopsSeen, QList<int>({1, 0}));
  letRun();
  EXPECT_TRUE(ran.isEmpty());
}

TEST_F(WaitingRoomTest, AStopThatRunsIsCountedUntilItReturnsAndAClearInsideItStaysClear) {
  pending = true;
  int countInside = -1;
  room.Defer(Work::Stop, [&] {
    countInside = room.StopsWaiting();
    room.Clear(); // the close, run from inside it
  });
  pending = false;
  room.Wake();
  letRun();
  EXPECT_EQ(countInside, 1);
  EXPECT_EQ(room.StopsWaiting(), 0);
  EXPECT_EQ(stopsSeen, QList<int>({1, 0}));
}

TEST_F(WaitingRoomTest, AWakeThatFindsNothingAbleToBeginPostsNothingMore) {
  pending = true;
  ask(Work::Tick);
  ask(Work::Start);
  letRun();
  const int asked = ruleAsked;
  letRun();
  EXPECT_EQ(ruleAsked, asked) << "a wake posted itself again";
  room.Wake();
  room.Wake();
  letRun();
  EXPECT_LE(ruleAsked - asked, 2) << "one wake, asking about each piece once";
  EXPECT_TRUE(ran.isEmpty());
}

} // namespace
