// The service window's timers keep ticking whatever dialog is open beneath them, as the service
// relies on (ticks reach any nested message loop, a modal dialog's included): a poll tick whose
// dialog nobody closes does not hold back the next, also when that dialog is itself inside
// another; a tick nested in another tick's dialog keeps its guards; STOP and
// the close still end the ticks; the keep-alive of the common module ticks on beneath its own
// reconnect dialog, and STOP or a close asked for there waits for it. A STOP that waits lets no
// tick begin, but holds back no keep-alive. No broker: an empty broker host fails every connect at once, so each tick
// that is not guarded logs its attempt.
#include "test_main000_env.h"

#include "AMQPClassic.h"
#include "TickTimer.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

const QString kAttempt = QStringLiteral("Connecting to rabbit message queuing services...");
const QString kGuarded = QStringLiteral("[FetchMessages] Connection attempt already in progress.");

class PollTicks : public ServiceWindowTest {
protected:
  void SetUp() override {
    ServiceWindowTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithoutBroker());
    window->PollTimer->setInterval(kTickMs);
  }
  void TearDown() override {
    if (hooked) Platform::SetNowHook(fixed);
    AMQPConnecting = false;
    ServiceWindowTest::TearDown();
  }

  // Opens dialog `no` from inside the next connection attempt (its first log line reads the
  // clock, and the dispatch of that line opens it): the attempt, and the poll tick that runs
  // it, are under way until the dialog is closed.
  void dialogInsideNextAttempt(const QString &no) {
    attemptDialog = no;
    if (hooked) return;
    hooked = true;
    fixed = Platform::SetNowHook(nullptr);
    Platform::SetNowHook([this] {
      if (AMQPConnecting && !attemptDialog.isEmpty()) {
        QTimer::singleShot(0, window.get(), [no = attemptDialog] { testDialog(no); });
        attemptDialog.clear();
      }
      return fixed();
    });
  }

  int count(const QString &message) const { return messages().count(message); }
  // Poll ticks that came so far: each logs its connection attempt, or the warning of one that
  // came while another tick's attempt was under way.
  int ticks() const { return count(kAttempt) + count(kGuarded); }
  // Opens an error dialog of the test (held or closed as `decide` says).
  static void testDialog(const QString &no) {
    sfg_ErrorDlg(no, QStringLiteral("A dialog nobody closes for a while."), QStringLiteral("test_poll_ticks"),
                 QStringLiteral("tick"));
  }
  // The keep-alive finds the common database gone; `ask` runs inside its first reconnect dialog,
  // which then closes; the file is back for the second attempt, which reconnects.
  void askInsideTheKeepAlivesReconnect(const std::function<void()> &ask) {
    ASSERT_NO_FATAL_FAILURE(loseCommonDatabase());
    bool asked = false;
    decide = [&](const Shown &s, bool first) {
      if (first && dialogNumber(s) == QLatin1String("CMN-002") && !asked) {
        asked = true;
        ask();
      }
      return true;
    };
    Platform::SleepHook recorded = Platform::SetSleepHook([this](int ms) {
      pauses.asked << ms;
      bringBackCommonDatabase();
    });
    const auto restore = qScopeGuard([&] { Platform::SetSleepHook(recorded); });
    cmn->HeartbeatTimer->setInterval(kTickMs);
    ASSERT_TRUE(waitFor([&] { return asked && sfg_OpenErrorDialogs() == 0; }, 10000));
    QTest::qWait(4 * kTickMs);
  }

  // Dispatches events until done() or ms passed.
  static bool waitFor(const std::function<bool()> &done, int ms) { return QTest::qWaitFor(done, ms); }

  static constexpr int kTickMs = 40;
  // How long a held dialog waits for what it waits for before it is closed anyway (the test
  // then fails on what did not come, rather than hanging beneath the dialog).
  static constexpr int kPatienceMs = 3000;
  bool hooked = false;
  Platform::NowHook fixed;
  QString attemptDialog;
};

TEST_F(PollTicks, PollTimerAndKeepAliveAreTickTimersWithTheirIntervals) {
  EXPECT_NE(qobject_cast<TTickTimer *>(window->PollTimer), nullptr);
  EXPECT_NE(qobject_cast<TTickTimer *>(cmn->HeartbeatTimer), nullptr);
  EXPECT_EQ(cmn->HeartbeatTimer->interval(), 300000);
  EXPECT_TRUE(cmn->HeartbeatTimer->isActive());
}

TEST_F(PollTicks, ATickWhoseDialogNobodyClosesDoesNotHoldBackTheNextTick) {
  // The first tick opens a dialog from inside its own timer event.
  bool opened = false;
  QObject::connect(window->PollTimer, &QTimer::timeout, window.get(), [&] {
    if (opened) return;
    opened = true;
    testDialog(QStringLiteral("TST-001"));
  });
  int atOpen = -1, whileOpen = -1;
  QElapsedTimer open;
  decide = [&](const Shown &s, bool) {
    const QString no = dialogNumber(s);
    if (no != QLatin1String("TST-001")) return true;
    if (atOpen < 0) atOpen = ticks(), open.start();
    if (ticks() - atOpen < 3 && open.elapsed() < kPatienceMs) return false;
    whileOpen = ticks() - atOpen;
    return true;
  };
  window->PollTimer->start();
  ASSERT_TRUE(waitFor([&] { return whileOpen >= 0 && sfg_OpenErrorDialogs() == 0; }, 10000));
  EXPECT_GE(whileOpen, 3) << "no tick came while the tick's dialog was open";
  // They came at the tick's interval, not in a burst.
  EXPECT_GE(open.elapsed(), 2 * kTickMs);
  EXPECT_EQ(dialogNumbers(), QStringList{"TST-001"});

  // STOP ends them for good.
  window->btnStopClick(nullptr);
  EXPECT_FALSE(window->PollTimer->isActive());
  const int stopped = ticks();
  QTest::qWait(8 * kTickMs);
  EXPECT_EQ(ticks(), stopped);
}

TEST_F(PollTicks, ATickWhoseDialogIsInsideAnotherDialogDoesNotHoldBackTheNextTick) {
  // A dialog is open (an operator away); inside its loop a tick opens a second one.
  bool outerOpen = false, innerOpened = false;
  QObject::connect(window->PollTimer, &QTimer::timeout, window.get(), [&] {
    if (!outerOpen || innerOpened) return;
    innerOpened = true;
    testDialog(QStringLiteral("TST-INNER"));
  });
  int atOpen = -1, whileOpen = -1;
  QElapsedTimer open;
  decide = [&](const Shown &s, bool) {
    const QString no = dialogNumber(s);
    if (no == QLatin1String("TST-OUTER")) return whileOpen >= 0; // closes after the inner one
    if (no != QLatin1String("TST-INNER")) return true;
    if (atOpen < 0) atOpen = ticks(), open.start();
    if (ticks() - atOpen < 3 && open.elapsed() < kPatienceMs) return false;
    whileOpen = ticks() - atOpen;
    return true;
  };
  QTimer::singleShot(0, window.get(), [&] {
    outerOpen = true;
    testDialog(QStringLiteral("TST-OUTER"));
    outerOpen = false;
  });
  window->PollTimer->start();
  ASSERT_TRUE(waitFor([&] { return whileOpen >= 0 && sfg_OpenErrorDialogs() == 0; }, 10000));
  EXPECT_GE(whileOpen, 3) << "no tick came while the inner dialog was open";
  EXPECT_EQ(dialogNumbers(), (QStringList{"TST-OUTER", "TST-INNER"}));
  window->PollTimer->stop();
}

TEST_F(PollTicks, ATickInsideAnotherTicksDialogDuringAConnectionAttemptOnlyWarns) {
  // The first tick's connection attempt opens a dialog nobody closes for a while.
  dialogInsideNextAttempt(QStringLiteral("TST-002"));
  int atOpen = -1, atClose = -1;
  bool connectingWhileOpen = true;
  QElapsedTimer open;
  decide = [&](const Shown &s, bool) {
    const QString no = dialogNumber(s);
    if (no != QLatin1String("TST-002")) return true;
    if (atOpen < 0) atOpen = logged().size(), open.start();
    connectingWhileOpen = connectingWhileOpen && AMQPConnecting;
    if (count(kGuarded) < 3 && open.elapsed() < kPatienceMs) return false;
    atClose = logged().size();
    window->PollTimer->stop();
    return true;
  };
  window->PollTimer->start();
  ASSERT_TRUE(waitFor([&] { return atClose >= 0 && sfg_OpenErrorDialogs() == 0; }, 10000))
      << messages().join('\n').toStdString();

  EXPECT_TRUE(connectingWhileOpen);
  // While the attempt was under way the nested ticks logged their warning and nothing else:
  // no attempt of their own, no grid refresh, no consumer.
  const QStringList inside = logged().mid(atOpen, atClose - atOpen);
  ASSERT_GE(inside.size(), 3);
  for (const QString &line : inside) EXPECT_EQ(line, "? -> " + kGuarded);
  // Then the attempt went on to its end.
  QStringList after = logged().mid(atClose);
  while (!after.isEmpty() && after.first() == "? -> " + kGuarded) after.removeFirst();
  ASSERT_FALSE(after.isEmpty());
  EXPECT_EQ(after.first(), "! <- [ConnectToAMQP] Error connecting: 111: Invalid host or port.");
  EXPECT_FALSE(AMQPConnecting);
  EXPECT_EQ(dialogNumbers(), QStringList{"TST-002"});
}

TEST_F(PollTicks, StopAndCloseAskedForInsideATicksDialogStillEndTheTicks) {
  // STOP asked for inside a tick's dialog waits for that tick, and no tick begins meanwhile
  // (STOP is about to end them). Once STOP has run, no more come.
  dialogInsideNextAttempt(QStringLiteral("TST-003"));
  int atStop = -1, timerTicks = 0;
  bool closed = false;
  QObject::connect(window->PollTimer, &QTimer::timeout, window.get(), [&] { ++timerTicks; });
  decide = [&](const Shown &, bool) {
    if (atStop < 0) {
      window->btnStopClick(nullptr);
      atStop = ticks();
      timerTicks = 0;
    }
    if (timerTicks < 4) return false;
    EXPECT_EQ(ticks(), atStop) << "a tick began while STOP waited";
    return closed = true;
  };
  window->PollTimer->start();
  ASSERT_TRUE(waitFor([&] { return closed && sfg_OpenErrorDialogs() == 0; }, 10000))
      << messages().join('\n').toStdString();
  letWaitingRun();
  EXPECT_FALSE(window->PollTimer->isActive());
  EXPECT_EQ(messages().last(), "Disconnect from AMQP server.");
  const int stopped = count(kGuarded) + count(kAttempt);
  QTest::qWait(8 * kTickMs);
  EXPECT_EQ(count(kGuarded) + count(kAttempt), stopped);

  // START again. A close asked for inside a tick's dialog waits for that tick; the ticks that
  // come meanwhile return at once, and the close stops them.
  window->btnStartClick(nullptr);
  window->PollTimer->stop();
  window->PollTimer->setInterval(kTickMs);
  dialogInsideNextAttempt(QStringLiteral("TST-004"));
  int atClose = -1;
  closed = false;
  QElapsedTimer sinceClose;
  decide = [&](const Shown &, bool) {
    if (atClose < 0) {
      window->close();
      EXPECT_TRUE(window->ClosePending());
      atClose = count(kGuarded) + count(kAttempt);
      sinceClose.start();
    }
    if (sinceClose.elapsed() < 6 * kTickMs) return false;
    EXPECT_TRUE(window->PollTimer->isActive()); // still ticking, to no effect
    return closed = true;
  };
  window->PollTimer->start();
  ASSERT_TRUE(waitFor([&] { return closed && sfg_OpenErrorDialogs() == 0; }, 10000));
  ASSERT_TRUE(waitFor([&] { return window->Closed(); }, 2000));
  EXPECT_EQ(count(kGuarded) + count(kAttempt), atClose);
  EXPECT_FALSE(window->PollTimer->isActive());
  EXPECT_EQ(dialogNumbers(), (QStringList{"TST-003", "TST-004"}));
}

TEST_F(PollTicks, AWaitingStopHoldsBackNoKeepAlive) {
  // Beneath a tick's dialog the keep-alive runs at every tick of its timer, before STOP is asked
  // there and while STOP waits for that tick: only the common close ends it, and STOP leaves the
  // common database open.
  int runs = 0, timerTicks = 0;
  const TTickRunner windows = sfg_SetTickRunner(nullptr);
  sfg_SetTickRunner([&](const std::function<void()> &tick) {
    windows([&runs, tick] {
      ++runs;
      tick();
    });
  });
  const auto restore = qScopeGuard([&] {
    sfg_SetTickRunner(windows);
    cmn->HeartbeatTimer->stop();
  });
  QObject::connect(cmn->HeartbeatTimer, &QTimer::timeout, cmn.get(), [&] { ++timerTicks; });
  struct Phase {
    int runs = 0, ticks = 0;
  } before, waiting;
  enum { Opening, Before, Waiting, Done } phase = Opening;
  QElapsedTimer inPhase;
  dialogInsideNextAttempt(QStringLiteral("TST-005"));
  decide = [&](const Shown &, bool) {
    if (phase == Opening) {
      phase = Before, runs = timerTicks = 0;
      inPhase.start();
    } else if (phase == Before && inPhase.elapsed() >= 400) {
      before = {runs, timerTicks};
      window->btnStopClick(nullptr);
      EXPECT_TRUE(window->WorkWaiting());
      phase = Waiting, runs = timerTicks = 0;
      inPhase.restart();
    } else if (phase == Waiting && inPhase.elapsed() >= 400) {
      waiting = {runs, timerTicks};
      phase = Done;
    }
    return phase == Done;
  };
  cmn->HeartbeatTimer->setInterval(20);
  window->PollTimer->start();
  ASSERT_TRUE(waitFor([&] { return phase == Done && sfg_OpenErrorDialogs() == 0; }, 10000));
  letWaitingRun();
  std::printf("[ ticks   ] keep-alive beneath a tick's dialog: %d of %d timer ticks run before STOP, %d of %d while "
              "it waited\n",
              before.runs, before.ticks, waiting.runs, waiting.ticks);
  EXPECT_GE(before.ticks, 5);
  EXPECT_GE(waiting.ticks, 5);
  EXPECT_GE(before.runs, before.ticks - 1);
  EXPECT_GE(waiting.runs, waiting.ticks - 1) << "the waiting STOP held back the keep-alive";
  EXPECT_EQ(messages().last(), "Disconnect from AMQP server.");
  EXPECT_TRUE(cmn->SolvaneCommon->Connected());
  EXPECT_EQ(dialogNumbers(), QStringList{"TST-005"});
}

TEST_F(PollTicks, ATicksErrorReportIsShownOnceAtATimeWhileLaterTicksFailingTheSameWayAreLogged) {
  // The server date cannot be read: each tick's grid refresh fails after its dialog. The report
  // of the first failing tick stays open; later ticks come inside it and log their error instead
  // of stacking one more report on it.
  cmn->SolvaneCommon->Close();
  const QString notShown = QStringLiteral("[PollTimer] 'Not Found' is not a valid date (not shown: the report of an "
                                          "earlier tick is still open)");
  int mostReports = 0;
  QTimer sampler;
  sampler.setInterval(2);
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    int open = 0;
    for (QWidget *w : QApplication::topLevelWidgets()) open += qobject_cast<QMessageBox *>(w) && w->isVisible();
    mostReports = qMax(mostReports, open);
  });
  sampler.start();
  bool closed = false;
  QElapsedTimer open;
  decide = [&](const Shown &s, bool) {
    const QString kind = dialogNumber(s);
    if (kind != QLatin1String("QMessageBox") || closed) return true;
    if (!open.isValid()) open.start();
    if (count(notShown) < 2 && open.elapsed() < kPatienceMs) return false;
    window->PollTimer->stop();
    return closed = true;
  };
  window->PollTimer->start();
  ASSERT_TRUE(waitFor([&] { return closed && sfg_OpenErrorDialogs() == 0; }, 10000))
      << messages().join('\n').toStdString();
  QTest::qWait(2 * kTickMs);
  sampler.stop();
  EXPECT_EQ(mostReports, 1);
  EXPECT_GE(count(notShown), 2);
  for (const Shown &s : shown) {
    if (s.kind == "QMessageBox") {
      EXPECT_EQ(s.msg, "'Not Found' is not a valid date");
    }
  }
  EXPECT_FALSE(window->Closed());
}

TEST_F(PollTicks, TheKeepAliveTicksOnBeneathItsOwnReconnectDialog) {
  // The common database goes away: the keep-alive's reconnect fails with a dialog nobody closes.
  ASSERT_NO_FATAL_FAILURE(loseCommonDatabase());
  const int pausesBefore = pauses.asked.size();
  int ticks = 0, atOpen = -1, whileOpen = -1;
  QElapsedTimer open;
  QObject::connect(cmn->HeartbeatTimer, &QTimer::timeout, cmn.get(), [&] { ++ticks; });
  decide = [&](const Shown &s, bool) {
    const QString no = dialogNumber(s);
    if (no != QLatin1String("CMN-002")) return true;
    if (atOpen < 0) atOpen = ticks, open.start();
    if (ticks - atOpen < 3 && open.elapsed() < kPatienceMs) return false;
    if (whileOpen < 0) {
      whileOpen = ticks - atOpen;
      // Back before the next attempt.
      bringBackCommonDatabase();
    }
    return true;
  };
  cmn->HeartbeatTimer->setInterval(kTickMs);
  ASSERT_TRUE(waitFor([&] { return whileOpen >= 0 && sfg_OpenErrorDialogs() == 0; }, 10000));
  EXPECT_GE(whileOpen, 3);
  // Each of those found the connection closed and did nothing; the retry reconnected.
  ASSERT_TRUE(waitFor([&] { return cmn->SolvaneCommon->Connected(); }, 5000));
  EXPECT_EQ(dialogNumbers(), QStringList{"CMN-002"});
  EXPECT_EQ(pauses.asked.mid(pausesBefore), QList<int>{1000});
  cmn->HeartbeatTimer->stop();
}

// STOP and the close asked for inside the keep-alive's reconnect dialogs wait for the keep-alive,
// as for any handler of the window: STOP runs once it has reconnected, and the close does not
// find the common database opened again and the keep-alive restarted after it.
TEST_F(PollTicks, StopAskedForInsideTheKeepAlivesReconnectDialogWaitsForIt) {
  const QString stopped = QStringLiteral("Disconnect from AMQP server.");
  bool stoppedInside = true;
  ASSERT_NO_FATAL_FAILURE(askInsideTheKeepAlivesReconnect([&] {
    window->btnStopClick(nullptr);
    stoppedInside = messages().contains(stopped);
  }));
  EXPECT_FALSE(stoppedInside);
  EXPECT_EQ(messages().last(), stopped);
  EXPECT_TRUE(cmn->SolvaneCommon->Connected());
  EXPECT_EQ(dialogNumbers(), QStringList{"CMN-002"});
  cmn->HeartbeatTimer->stop();
}

TEST_F(PollTicks, TheCloseAskedForInsideTheKeepAlivesReconnectDialogWaitsForIt) {
  ASSERT_NO_FATAL_FAILURE(askInsideTheKeepAlivesReconnect([&] {
    window->close();
    EXPECT_TRUE(window->ClosePending());
  }));
  ASSERT_TRUE(window->Closed());
  EXPECT_FALSE(cmn->SolvaneCommon->Connected());
  EXPECT_FALSE(cmn->HeartbeatTimer->isActive());
  EXPECT_EQ(dialogNumbers(), QStringList{"CMN-002"});
}

} // namespace
