// The repeating timer whose ticks keep coming whatever is open beneath them (TickTimer.h): a
// tick whose slot waits in a nested message loop (as a modal dialog does) that nobody ends does
// not hold back the next tick, ticks nest inside ticks at their interval, and stop() ends them
// for good from anywhere. Beside it, the trap it exists for: a plain QTimer's ticks stop while
// the slot of one of them is still running.
#include "TickTimer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs a nested message loop for ms (an open modal dialog, as far as timers can tell).
void nestedLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Dispatches events until done() or ms passed.
bool waitFor(const std::function<bool()> &done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QTest::qWait(5);
  return done();
}

// Runs the timer every 20 ms; its first tick waits 300 ms in a nested loop. The ticks that came
// meanwhile, once two more have come after it (-1 if that takes over 3 s).
int ticksWhileTheFirstWaits(QTimer &timer) {
  timer.setInterval(20);
  int ticks = 0, ticksInside = -1;
  const QMetaObject::Connection counting = QObject::connect(&timer, &QTimer::timeout, [&] {
    if (++ticks == 1) {
      nestedLoop(300);
      ticksInside = ticks - 1;
    }
  });
  timer.start();
  const bool returned = waitFor([&] { return ticksInside >= 0 && ticks >= ticksInside + 3; }, 3000);
  timer.stop();
  QObject::disconnect(counting);
  return returned ? ticksInside : -1;
}

TEST(TickTimer, APlainQTimerHoldsItsTicksWhileTheSlotOfOneStillRuns) {
  // Why TTickTimer exists: Qt skips a timer whose previous tick has not returned.
  QTimer timer;
  EXPECT_EQ(ticksWhileTheFirstWaits(timer), 0);
}

TEST(TickTimer, ATickThatNobodyEndsDoesNotHoldBackTheNext) {
  TTickTimer timer;
  const int ticksInside = ticksWhileTheFirstWaits(timer);
  // At its interval, inside the nested loop: about 15 in 300 ms, never a burst.
  EXPECT_GE(ticksInside, 5);
  EXPECT_LE(ticksInside, 16);
}

TEST(TickTimer, TicksStillInsideLoopsOfTheirOwnDoNotHoldBackTheNextEither) {
  // Every tick waits in a loop of its own for a while: each comes inside the one before.
  TTickTimer timer;
  timer.setInterval(20);
  int ticks = 0, depth = 0, deepest = 0;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    ++depth;
    deepest = qMax(deepest, depth);
    if (ticks <= 4) nestedLoop(400);
    --depth;
  });
  timer.start();
  ASSERT_TRUE(waitFor([&] { return ticks >= 12 && depth == 0; }, 5000));
  timer.stop();
  EXPECT_GE(deepest, 5); // four waiting ticks and one inside the innermost
}

TEST(TickTimer, StopInsideANestedTickEndsTheTicksForGood) {
  TTickTimer timer;
  timer.setInterval(20);
  int ticks = 0;
  bool outerReturned = false;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    if (ticks == 1) {
      nestedLoop(200);
      outerReturned = true;
    } else if (ticks == 3) {
      timer.stop();
    }
  });
  timer.start();
  ASSERT_TRUE(waitFor([&] { return outerReturned; }, 3000));
  EXPECT_FALSE(timer.isActive());
  QTest::qWait(150);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(timer.isActive());
}

TEST(TickTimer, StartAgainAfterAStopTicksAgainAndSingleShotFiresOnce) {
  TTickTimer timer;
  timer.setInterval(10);
  int ticks = 0;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start();
  ASSERT_TRUE(waitFor([&] { return ticks >= 2; }, 2000));
  timer.stop();
  const int stopped = ticks;
  QTest::qWait(60);
  EXPECT_EQ(ticks, stopped);
  timer.start();
  ASSERT_TRUE(waitFor([&] { return ticks >= stopped + 2; }, 2000));
  EXPECT_TRUE(timer.isActive());
  EXPECT_EQ(timer.interval(), 10);
  timer.stop();

  TTickTimer once;
  once.setSingleShot(true);
  once.setInterval(10);
  int fired = 0;
  QObject::connect(&once, &QTimer::timeout, [&] { ++fired; });
  once.start();
  QTest::qWait(100);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(once.isActive());
}

} // namespace
