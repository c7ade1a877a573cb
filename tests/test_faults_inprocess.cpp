// Faults of the databases under a running service: the program's own start-up with "AUTO"
// inside this process against the fixture broker, each dialog closed as an operator would.
// The store database locked by another process for longer than the busy time-out, and the
// common database gone when the keep-alive ticks: every valid message published around the
// fault must end up stored, and the service goes on without being restarted. And a backlog
// drained over a day of many rows behind a refused message's dialog left open, as the grid
// shows it.
#include "service_inprocess_env.h"

#include <QAction>
#include <QDialog>
#include <QRegularExpression>
#include <QThread>

#include <ctime>
#include <optional>

using namespace faults;

namespace {

// Calls back with every dialog as it is shown.
class ShowSpy : public QObject {
public:
  explicit ShowSpy(std::function<void(QWidget *)> onShow) : m_onShow(std::move(onShow)) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  bool eventFilter(QObject *o, QEvent *e) override {
    if (e->type() == QEvent::Show && qobject_cast<QDialog *>(o)) m_onShow(static_cast<QWidget *>(o));
    return false;
  }

private:
  std::function<void(QWidget *)> m_onShow;
};

// CPU time the calling thread has used so far.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Runs `ask` as a key pressed `delayMs` after the first log line written while a delivery is
// unsettled: taken at the first dispatch after that. With no delay, that line's own dispatch (for a
// payment whose body carries a stray byte, its error line, raised before its message event).
// `nested`: only a delivery handled inside an error dialog's loop counts.
class AskWhileADeliveryIsUnsettled {
public:
  AskWhileADeliveryIsUnsettled(TfrmMAIN000 *window, std::function<void()> ask, int delayMs = 0, bool nested = false) {
    m_realTime = Platform::SetNowHook(nullptr);
    Platform::SetNowHook([this, window, delayMs, nested, ask = std::move(ask)] {
      if (!m_armed && window->AMQP->MessagePending() && (!nested || sfg_OpenErrorDialogs() > 0)) {
        m_armed = true;
        QTimer::singleShot(delayMs, window, [this, ask] {
          m_asked = true;
          ask();
        });
      }
      return m_realTime();
    });
  }
  ~AskWhileADeliveryIsUnsettled() { Platform::SetNowHook(m_realTime); }
  bool asked() const { return m_asked; }

private:
  Platform::NowHook m_realTime;
  bool m_armed = false, m_asked = false;
};

TEST_F(ServiceInProcess, StoreDatabaseLockedForAWhileThenEveryMessageIsStoredOnce) {
  const QString tag = "LCK";
  queue->publish(tag, 1, 60);
  startUp();
  ASSERT_TRUE(waitFor([&] { return distinctStored(store(), tag) >= 60; }, 40000)) << "the intake does not run";

  // Another process takes the write lock and holds it, by its own clock, past the busy
  // time-out (5 s) twice over; this thread runs the service meanwhile.
  QProcess locker;
  locker.start("bash", {"-c", QStringLiteral("{ echo 'BEGIN EXCLUSIVE;'; echo \"SELECT 'locked';\"; sleep 12; "
                                             "echo 'COMMIT;'; } | sqlite3 '%1'").arg(store())});
  ASSERT_TRUE(locker.waitForStarted(5000));
  ASSERT_TRUE(waitFor([&] { return locker.readAllStandardOutput().contains("locked"); }, 10000));
  queue->publish(tag, 61, 120);
  ASSERT_TRUE(waitFor([&] { return locker.state() == QProcess::NotRunning; }, 40000));
  EXPECT_EQ(locker.exitCode(), 0) << locker.readAllStandardError().toStdString();

  queue->publish(tag, 121, 160);
  const bool all = waitFor([&] { return distinctStored(store(), tag) >= 160; }, 45000);
  std::printf("[ fault   ] store locked: %d failed-batch dialog(s), %d dialog(s) in all\n",
              dialogs("900002") + dialogs("900001"), int(shown.size()));
  EXPECT_TRUE(all);
  EXPECT_FALSE(window->Closed());
  account(store(), tag, 160, queue->deadCount(), "store database locked");
}

// A fault that lasts, nobody at the window, ticks every 20 ms, and each try outlasting a tick
// (as one that waits out the store's 5 s busy time-out outlasts the 5 s tick): every try fails (the
// service's own part of the row is blank), goes back to the queue and pauses the intake, and
// each tick inside an open dialog tries again. A tick that comes while a failure is still being
// handled (its log lines, its cancels, before its dialog) must not try inside it, or the tries
// would nest one inside the other for as long as the fault lasts, until the stack runs out: the
// stack the service uses stops growing once the dialogs have reached their bound.
TEST_F(ServiceInProcess, AFaultThatLastsDoesNotNestOneTryInsideTheOtherWithoutEnd) {
  sql("store.db", "UPDATE SysBRShare SET SHDEB = '' WHERE CO = 'DEMO'");
  queue->publish("NST", 1, 5);
  startUp();
  ASSERT_TRUE(window->PollTimer->isActive());
  ASSERT_TRUE(sfg_IsBlank(gDebBranch));
  watcher->setHolding(true);
  // Runs after the window's own handler: counts the tries that have ended.
  int tries = 0;
  QObject::connect(window->AMQP, &TiotAMQPClassic::OnMessageIn, window.get(), [&] { ++tries; }, Qt::DirectConnection);

  // The clock, read by every log line: it notes the lowest stack address seen, and the reading
  // for the line that tells of each pause takes 30 ms, so that a tick is due when that line is
  // written (as one is after a try that waited out the store's busy time-out).
  quintptr lowest = ~quintptr(0);
  bool slowedThisPause = false;
  Platform::NowHook realTime = Platform::SetNowHook(nullptr);
  Platform::SetNowHook([&] {
    volatile char here = 0;
    lowest = qMin(lowest, quintptr(&here));
    if (!window->IntakePaused()) {
      slowedThisPause = false;
    } else if (!slowedThisPause) {
      slowedThisPause = true;
      QThread::msleep(30);
    }
    return realTime();
  });
  const auto restore = qScopeGuard([&] { Platform::SetNowHook(realTime); });
  quintptr atMark = 0;
  int triesAtMark = 0;
  qint64 grown = 0;
  bool done = false;
  QElapsedTimer t;
  t.start();
  // Driven from a timer: the test's own loop is beneath the dialogs until they close.
  QTimer driver;
  driver.setInterval(20);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (done) return;
    if (!atMark && t.elapsed() >= 2000) atMark = lowest, triesAtMark = tries;
    if (atMark) grown = qint64(atMark) - qint64(lowest);
    // Ends early, before the stack runs out, when the tries nest.
    if (t.elapsed() < 5000 && grown < 1024 * 1024) return;
    done = true;
    window->PollTimer->stop();
    watcher->setHolding(false);
  });
  driver.start();
  window->PollTimer->setInterval(20);
  ASSERT_TRUE(waitFor([&] { return done && sfg_OpenErrorDialogs() == 0; }, 60000));
  driver.stop();
  std::printf("[ fault   ] a lasting fault: %d tries in 2 s, %d in all; stack used after 2 s: %lld bytes more\n",
              triesAtMark, tries, grown);
  EXPECT_GT(tries, triesAtMark + 10) << "the tries stopped";
  EXPECT_LT(grown, 256 * 1024) << "the tries nest one inside the other";
  EXPECT_FALSE(messages().filter(QRegularExpression(R"(^Error 000-012 not shown \()")).isEmpty());
  EXPECT_EQ(queue->deadCount(), 0u);
  EXPECT_FALSE(window->Closed());
}

// A day of 200,000 rows and a backlog of 20,000 messages behind a refused one whose dialog
// nobody closes: the backlog is drained at full speed inside that dialog, every message stored
// once and in order, and the grid, rebuilt in parts between the deliveries, shows the last one
// within a poll tick of the drain's end, its header whole throughout.
TEST_F(ServiceInProcess, ABacklogDrainedOverADayOfManyRowsShowsItsLastMessageWithinATick) {
  if (kSanitizerBuild) GTEST_SKIP() << "a proof at scale: it runs in the plain build";
  const int day = 200000, backlog = 20000;
  sql("store.db", dayOfRows(day));
  queue->publishBodies(backlogBehindARefusal("BKL", backlog), 1000);
  const QString last = QStringLiteral("BKL-%1").arg(backlog);

  int ticks = 0;
  QObject::connect(window->PollTimer, &QTimer::timeout, window.get(), [&] { ++ticks; });
  const TAdvStringGrid *grid = window->grdLines->Grid();
  QStringList header;
  for (int c = 0; c < grid->ColCount(); ++c) header << grid->Cells(c, 0);
  // Driven from a timer: the test's own loop is beneath the refused message's dialog until the
  // end. Gives up when nothing is stored for 60 s, or the grid does not show the last message
  // three ticks after the drain.
  bool done = false, headerWhole = true;
  int ticksAtDrain = -1, ticksUntilShown = -1, lastTxnId = 0;
  QElapsedTimer still;
  still.start();
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (done) return;
    for (int c = 0; c < header.size(); ++c) headerWhole = headerWhole && grid->Cells(c, 0) == header.at(c);
    if (ticksAtDrain < 0) {
      if (window->sReference != last) {
        if (window->sTxnId != lastTxnId) lastTxnId = window->sTxnId, still.restart();
        done = still.elapsed() > 60000;
        return;
      }
      ticksAtDrain = ticks;
    }
    if (grid->Cells(1, 1) == last) ticksUntilShown = ticks - ticksAtDrain;
    done = ticksUntilShown >= 0 || ticks - ticksAtDrain > 3;
  });
  watch.start(20);
  decide = [&](const Shown &s, bool) { return s.no != "000-012" || done; };
  QElapsedTimer took;
  took.start();

  startUp();
  ASSERT_TRUE(waitFor([&] { return done && sfg_OpenErrorDialogs() == 0; }, 200000));
  watch.stop();
  std::printf("[ fault   ] backlog of %d over %d rows today: drained in %.1f s; the grid showed the last one %d "
              "tick(s) after the drain\n",
              backlog, day, took.elapsed() / 1000.0, ticksUntilShown);
  ASSERT_GE(ticksAtDrain, 0) << "the drain stalled at txnId " << lastTxnId;
  EXPECT_GE(ticksUntilShown, 0) << "not shown three ticks after the drain; the grid's first row: "
                                << grid->Cells(1, 1).toStdString() << " of " << grid->RowCount() - 1;
  EXPECT_LE(ticksUntilShown, 1);
  EXPECT_TRUE(headerWhole);
  EXPECT_EQ(grid->RowCount() - 1, day + backlog);
  EXPECT_EQ(dialogs("000-012"), 1) << int(shown.size()) << " dialogs";
  EXPECT_EQ(queue->deadCount(), 1u);
  expectStoredOnceInOrder(store(), "BKL", backlog, queue->deadCount() - 1, "backlog over a day of many rows");
  EXPECT_FALSE(window->Closed());
}

TEST_F(ServiceInProcess, CommonDatabaseGoneAtAKeepAliveTickThenBackWithinTheRetries) {
  const QString tag = "CMN";
  queue->publish(tag, 1, 40);
  startUp();
  ASSERT_TRUE(waitFor([&] { return distinctStored(store(), tag) >= 40; }, 40000)) << "the intake does not run";

  // The common database goes away: its link breaks and the file is gone.
  ASSERT_NO_FATAL_FAILURE(loseCommonDatabase());
  // Messages keep coming meanwhile.
  queue->publish(tag, 41, 80);
  QTest::qWait(1000);

  // The keep-alive tick finds it gone; it is back before the second connect attempt.
  int paused = 0;
  Platform::SleepHook oldSleep = Platform::SetSleepHook([&](int ms) {
    pauses.asked << ms;
    if (++paused == 1) bringBackCommonDatabase();
  });
  ASSERT_TRUE(cData);
  cData->HeartbeatTimerTimer(cData->HeartbeatTimer);
  Platform::SetSleepHook(oldSleep);
  EXPECT_TRUE(cData->SolvaneCommon->Connected()) << "the keep-alive did not reconnect";

  queue->publish(tag, 81, 120);
  const bool all = waitFor([&] { return distinctStored(store(), tag) >= 120; }, 45000);
  // Each valid message delivered while the server date was unreadable showed its dialog and
  // went back to the queue; the dialogs closed at once here, so they are counted, not listed.
  QMap<QString, int> byNumber;
  for (const QString &no : dialogNumbers()) ++byNumber[no];
  QStringList counts;
  for (auto it = byNumber.cbegin(); it != byNumber.cend(); ++it) counts << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
  std::printf("[ fault   ] common database: dialogs %s\n", qPrintable(counts.join(", ")));
  EXPECT_TRUE(all);
  EXPECT_FALSE(window->Closed());
  account(store(), tag, 120, queue->deadCount(), "common database gone at a keep-alive tick");
}

// Timer work that opens a dialog of its own (a poll tick whose grid refresh cannot read the
// server date, the keep-alive's reconnect) must not run inside the log line of a delivery that is
// not yet settled: that delivery would wait for someone to close the dialog, and every later one
// behind it. Each log line written while a delivery is pending takes 25 ms here, so that both
// ticks (every 20 ms) are due at its dispatch. (The commands: the tests after this one.)
TEST_F(ServiceInProcess, NoTimerWorkOpensADialogWhileADeliveryIsUnsettled) {
  const QString tag = "UNS";
  const int count = 200;
  queue->publish(tag, 1, count);
  startUp();
  ASSERT_TRUE(waitFor([&] { return distinctStored(store(), tag) >= 20; }, 40000)) << "the intake does not run";

  // Where each dialog opens (the watcher looks at it only later, when more may have run).
  QStringList insideDelivery;
  ShowSpy spy([&](QWidget *dialog) {
    if (window->AMQP->MessagePending()) insideDelivery << dialog->metaObject()->className();
  });
  Platform::NowHook realTime = Platform::SetNowHook(nullptr);
  Platform::SetNowHook([&] {
    if (window->AMQP->MessagePending()) QThread::msleep(25);
    return realTime();
  });
  Platform::SleepHook recorded = Platform::SetSleepHook([&](int ms) {
    pauses.asked << ms;
    // Back for the reconnect's next attempt, once its first has failed with its dialog.
    if (dialogNumbers().contains("CMN-002")) bringBackCommonDatabase();
  });
  const auto restore = qScopeGuard([&] {
    Platform::SetNowHook(realTime);
    Platform::SetSleepHook(recorded);
  });
  // Driven from a timer: the dialogs the ticks open, and the ticks inside them, run above the
  // test's own loop until the ticks slow down again.
  enum { DateFails, Draining, CommonGone, Calm } phase = DateFails;
  QElapsedTimer inPhase;
  inPhase.start();
  QTimer driver;
  driver.setInterval(50);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (phase == DateFails && inPhase.elapsed() >= 1000) {
      // Slower ticks let the error dialogs of the fast ones close: on a slow build they stay
      // at their bound, and the keep-alive's dialog would be logged instead of shown.
      window->PollTimer->setInterval(200);
      phase = Draining;
    } else if (phase == Draining && sfg_OpenErrorDialogs() == 0) {
      EXPECT_TRUE(cmn->ConnectDB_Common());
      // Then its file gone and its link broken: the keep-alive's reconnect fails once, with
      // its dialog, and the file is back for the second attempt.
      loseCommonDatabase();
      phase = CommonGone;
      inPhase.restart();
    } else if (phase == CommonGone &&
               ((dialogNumbers().contains("CMN-002") && cmn->SolvaneCommon->Connected()) ||
                inPhase.elapsed() > 10000)) {
      // Back in any case, so that a missing dialog is the only failure.
      bringBackCommonDatabase();
      window->PollTimer->setInterval(500);
      cmn->HeartbeatTimer->setInterval(300000);
      Platform::SetNowHook(realTime);
      phase = Calm;
    }
  });
  window->PollTimer->setInterval(20);
  cmn->HeartbeatTimer->setInterval(20);
  // The common connection closed for a while: every tick's grid refresh fails on the server date.
  cmn->SolvaneCommon->Close();
  driver.start();
  ASSERT_TRUE(waitFor([&] { return phase == Calm; }, 60000));
  driver.stop();
  EXPECT_TRUE(cmn->SolvaneCommon->Connected());

  const bool all = waitFor([&] { return distinctStored(store(), tag) >= count; }, 60000);
  QMap<QString, int> byNumber;
  for (const QString &no : dialogNumbers()) ++byNumber[no];
  QStringList counts;
  for (auto it = byNumber.cbegin(); it != byNumber.cend(); ++it)
    counts << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
  std::printf("[ fault   ] dialogs while deliveries ran: %s\n", qPrintable(counts.join(", ")));
  EXPECT_TRUE(insideDelivery.isEmpty()) << "opened while a delivery was unsettled: "
                                        << insideDelivery.join(", ").toStdString();
  // Both kinds of timer work did open their dialogs, each after the delivery it came upon.
  EXPECT_TRUE(byNumber.contains("CMN-002"));
  EXPECT_TRUE(byNumber.contains("QMessageBox")) << "no tick failed on the server date";
  EXPECT_TRUE(all);
  expectStoredOnceInOrder(store(), tag, count, queue->deadCount(), "timer dialogs around pending deliveries");
}

// A delivery run inside the line that tells of the resume (here one more payment whose server
// date cannot be read) pauses the intake again: the tick that was resuming it must then start no
// consumer, whose deliveries would only go back to the queue, again and again until the next tick.
TEST_F(ServiceInProcess, AnIntakePausedAgainWhileItResumesStartsNoConsumer) {
  const QString tag = "RSM";
  queue->publish(tag, 1, 10);
  startUp();
  ASSERT_TRUE(waitFor([&] { return distinctStored(store(), tag) >= 10; }, 40000)) << "the intake does not run";
  window->PollTimer->stop();

  // The server date cannot be read: the next payment goes back to the queue and pauses the intake.
  cmn->SolvaneCommon->Close();
  queue->publish(tag, 11, 20);
  ASSERT_TRUE(waitFor([&] { return window->IntakePaused(); }, 20000));
  ASSERT_TRUE(cmn->ConnectDB_Common());

  bool pausedInside = false;
  Platform::NowHook realTime = Platform::SetNowHook(nullptr);
  Platform::SetNowHook([&] {
    if (!pausedInside && window->lblConnectionStatus->text() == QLatin1String("Intake resumed.")) {
      pausedInside = true;
      // Runs in the dispatch of that line.
      QTimer::singleShot(0, window.get(), [&] {
        cmn->SolvaneCommon->Close();
        int accept = 0;
        window->ReceiveMessage(paymentBody("OTHER", 1), false, accept);
      });
    }
    return realTime();
  });
  const auto restore = qScopeGuard([&] { Platform::SetNowHook(realTime); });
  window->PollTimerTimer(window->PollTimer);
  ASSERT_TRUE(pausedInside);
  EXPECT_TRUE(window->IntakePaused());
  EXPECT_TRUE(window->AMQP->ConsumerTags("SOLVANE").isEmpty());
  QTest::qWait(500);
  AMQPPublisher p(AMQPPublisher::FromBrokerEnv(false));
  p.Open();
  EXPECT_EQ(p.ConsumerCount(queue->name), 0u);
  p.Close();

  // The date back, the next tick resumes and the rest is stored.
  Platform::SetNowHook(realTime);
  ASSERT_TRUE(cmn->ConnectDB_Common());
  window->PollTimerTimer(window->PollTimer);
  EXPECT_TRUE(waitFor([&] { return distinctStored(store(), tag) >= 20; }, 30000));
  expectStoredOnceInOrder(store(), tag, 20, queue->deadCount(), "paused again while resuming");
}

// START asked for inside the error line of a payment with a stray byte (F10 pressed while it is
// taken), the service user made inactive meanwhile: START's "Log-in Process" box opens only once
// that delivery is settled, after its row is stored; and while the box stays open, the thread
// that waits beneath it uses next to no CPU (nothing it held back asks again and again).
TEST_F(ServiceInProcess, StartAskedForInsideADeliveryOpensItsBoxAfterTheSettleAndWaitsIdle) {
  const QString tag = "F10";
  startUp();
  ASSERT_TRUE(window->PollTimer->isActive());
  window->PollTimerTimer(window->PollTimer); // the first consumer, without waiting for the tick
  window->PollTimer->setInterval(500);       // ticks come while the box is open
  sql("store.db", "UPDATE SysUser SET Status = 'I'");

  QStringList insideDelivery;
  ShowSpy spy([&](QWidget *dialog) {
    if (window->AMQP->MessagePending()) insideDelivery << dialog->metaObject()->className();
  });
  AskWhileADeliveryIsUnsettled ask(window.get(), [&] { window->acStart->trigger(); });
  int storedAtBox = -1;
  double cpuAtOpen = 0, cpuWhileOpen = -1;
  QElapsedTimer open;
  decide = [&](const Shown &s, bool first) {
    if (!s.msg.contains("INACTIVE")) return true;
    if (first) {
      storedAtBox = distinctStored(store(), tag);
      watcher->setInterval(100);
      open.start();
      cpuAtOpen = threadCpuSeconds();
    }
    if (open.elapsed() < 2000) return false;
    if (cpuWhileOpen < 0) cpuWhileOpen = threadCpuSeconds() - cpuAtOpen;
    watcher->setInterval(5);
    return true;
  };

  queue->publishBodies({paymentBody(tag, 1, true)});
  ASSERT_TRUE(waitFor([&] { return cpuWhileOpen >= 0 && sfg_OpenErrorDialogs() == 0; }, 40000))
      << "no Log-in Process box; asked: " << ask.asked();
  window->PollTimer->stop();
  ASSERT_TRUE(waitFor([&] { return !window->WorkWaiting(); }, 10000));
  std::printf("[ fault   ] START's box held open 2 s: %.3f s of CPU on the UI thread\n", cpuWhileOpen);
  EXPECT_TRUE(insideDelivery.isEmpty()) << "opened while a delivery was unsettled: "
                                        << insideDelivery.join(", ").toStdString();
  EXPECT_EQ(storedAtBox, 1) << "the box opened before the payment's row was stored";
  EXPECT_LT(cpuWhileOpen, 0.2);
  EXPECT_EQ(messages().count("Starting service..."), 2);
  expectStoredOnceInOrder(store(), tag, 1, queue->deadCount(), "START asked for inside a delivery");
}

// STOP, ABORT and a close asked for at the same point each run once that delivery is settled.
// Before STOP or ABORT the delivery under way finishes as it would, its row stored, and the intake
// is held from its settle until the command has run; a close asked for holds nothing and leaves
// the delivery to the broker, which has it back when the connection ends.
struct CommandCase {
  const char *name;
  std::function<void(TfrmMAIN000 *)> ask;
  std::function<bool(TfrmMAIN000 *)> ran;
  bool stores, holds;
};
const QList<CommandCase> &commandCases() {
  static const QList<CommandCase> cases = {
      {"Stop", [](TfrmMAIN000 *w) { w->acStop->trigger(); },
       [](TfrmMAIN000 *w) { return w->LogLines().join('\n').contains("Disconnecting from AMQP server..."); }, true,
       true},
      {"Abort", [](TfrmMAIN000 *w) { w->acAbort->trigger(); },
       [](TfrmMAIN000 *w) { return w->Closed() || !gData->Solvane->Connected(); }, true, true},
      {"Close", [](TfrmMAIN000 *w) { w->close(); }, [](TfrmMAIN000 *w) { return w->Closed(); }, false, false},
  };
  return cases;
}

class CommandInsideADelivery : public ServiceInProcess, public ::testing::WithParamInterface<int> {};

TEST_P(CommandInsideADelivery, RunsAfterTheSettle) {
  const CommandCase &c = commandCases().at(GetParam());
  const QString tag = "CMD";
  startUp();
  ASSERT_TRUE(window->PollTimer->isActive());
  window->PollTimerTimer(window->PollTimer);

  AskWhileADeliveryIsUnsettled ask(window.get(), [&] { c.ask(window.get()); });
  int settles = 0;
  bool ranAtSettle = false, heldAtSettle = false;
  QObject::connect(window->AMQP, &TiotAMQPClassic::MessageSettled, window.get(), [&] {
    if (!ask.asked() || settles++ > 0) return;
    ranAtSettle = c.ran(window.get());
    heldAtSettle = window->AMQP->HoldMessages();
  });
  queue->publishBodies({paymentBody(tag, 1, true)});
  ASSERT_TRUE(waitFor([&] { return c.ran(window.get()) && !window->WorkWaiting(); }, 30000))
      << c.name << " did not run; asked: " << ask.asked();
  EXPECT_GT(settles, 0);
  EXPECT_FALSE(ranAtSettle) << c.name << " ran before the delivery was settled";
  EXPECT_EQ(heldAtSettle, c.holds) << "the intake's hold from the settle on";
  EXPECT_FALSE(window->PollTimer->isActive());
  EXPECT_FALSE(window->AMQP->HoldMessages()) << "the hold outlasted the command";
  EXPECT_TRUE(shown.isEmpty()) << dialogNumbers().join(',').toStdString();
  if (c.stores) {
    expectStoredOnceInOrder(store(), tag, 1, queue->deadCount(), c.name);
    return;
  }
  EXPECT_EQ(distinctStored(store(), tag), 0);
  window.reset(); // the connection ends with the program
  AMQPPublisher p(AMQPPublisher::FromBrokerEnv(false));
  p.Open();
  EXPECT_TRUE(waitFor([&] { return p.MessageCount(queue->name) == 1; }, 10000));
  p.Close();
  EXPECT_EQ(queue->deadCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandInsideADelivery, ::testing::Range(0, int(commandCases().size())),
                         [](const ::testing::TestParamInfo<int> &i) {
                           return std::string(commandCases().at(i.param).name);
                         });

// STOP or ABORT, then a close from code, both asked inside the log line of a payment handled
// inside a refused body's dialog, which stays open for 3 s. The close waits for that dialog, and
// so does the command's step that would cancel the consumers: meanwhile nothing is held, and what
// the consumer brings is left to the broker, a prefetch's worth, instead of going back to the
// queue and coming again at once, round and round until the dialog closes. On the next start
// every payment is stored once and in order.
class CloseAfterACommandInsideANestedDelivery : public ServiceInProcess,
                                                public ::testing::WithParamInterface<const char *> {};

TEST_P(CloseAfterACommandInsideANestedDelivery, LetsNoDeliveryGoRoundAndClosesOnceTheDialogIsClosed) {
  const QString tag = "NCL";
  const int count = 12;
  startUp();
  ASSERT_TRUE(window->PollTimer->isActive());
  window->PollTimerTimer(window->PollTimer);

  double cpuAtAsk = 0, cpuWhileOpen = -1;
  AskWhileADeliveryIsUnsettled ask(
      window.get(),
      [&] {
        cpuAtAsk = threadCpuSeconds();
        (QLatin1String(GetParam()) == QLatin1String("ABORT") ? window->acAbort : window->acStop)->trigger();
        window->close();
      },
      0, true);
  int settles = 0;
  QObject::connect(window->AMQP, &TiotAMQPClassic::MessageSettled, window.get(), [&] { settles += ask.asked(); });
  bool closedWhileOpen = false;
  QElapsedTimer open;
  decide = [&](const Shown &s, bool first) {
    if (s.no != QLatin1String("000-012")) return true;
    if (first) {
      open.start();
      watcher->setInterval(100);
    }
    closedWhileOpen = closedWhileOpen || window->Closed();
    if (open.elapsed() < 3000) return false;
    if (cpuWhileOpen < 0) cpuWhileOpen = threadCpuSeconds() - cpuAtAsk;
    watcher->setInterval(5);
    return true;
  };
  QList<QByteArray> bodies{refusedBody(tag, 1)};
  for (int i = 1; i <= count; ++i) bodies << paymentBody(tag, i);
  queue->publishBodies(bodies);

  ASSERT_TRUE(waitFor([&] { return cpuWhileOpen >= 0 && sfg_OpenErrorDialogs() == 0; }, 40000))
      << "the refused body's dialog did not open; asked: " << ask.asked();
  ASSERT_TRUE(ask.asked());
  EXPECT_TRUE(waitFor([&] { return window->Closed(); }, 10000)) << "the close did not run after the dialog";
  std::printf("[ fault   ] %s and a close inside a nested delivery, dialog held 3 s: %d settle(s), %.3f s of CPU on "
              "the UI thread\n",
              GetParam(), settles, cpuWhileOpen);
  EXPECT_FALSE(closedWhileOpen) << "the close ran inside the dialog";
  EXPECT_LT(settles, 10) << "deliveries went round while the close waited";
  EXPECT_LT(cpuWhileOpen, 0.5);
  EXPECT_EQ(distinctStored(store(), tag), 0) << "a payment was stored while the window closed";

  // The connection ends with the program: the broker has them all back.
  ASSERT_NO_FATAL_FAILURE(startAgain());
  EXPECT_TRUE(waitFor([&] { return distinctStored(store(), tag) >= count; }, 40000));
  EXPECT_EQ(queue->deadCount(), 1u) << "only the refused body is dead-lettered";
  expectStoredOnceInOrder(store(), tag, count, queue->deadCount() - 1, "a command and a close inside a delivery");
}

INSTANTIATE_TEST_SUITE_P(Commands, CloseAfterACommandInsideANestedDelivery, ::testing::Values("STOP", "ABORT"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

// A STOP asked while a delivery is taken, whose connection then ends before its message event
// (inside its invalid UTF-8 error event, once the window's own handler has returned and what that
// woke has run): the delivery ends unsettled, the broker has it back, and that end is the settle
// that lets the STOP run. No poll tick comes to wake it.
TEST_F(ServiceInProcess, AStopWaitingOnADeliveryThatEndsWithItsConnectionRuns) {
  const QString tag = "GNE";
  startUp();
  ASSERT_TRUE(window->PollTimer->isActive());
  window->PollTimerTimer(window->PollTimer);
  window->PollTimer->stop();

  bool asked = false, stoppedInside = true;
  QObject::connect(window->AMQP, &TiotAMQPClassic::OnError, window.get(), [&](int code, const QString &) {
    if (code != TiotAMQPClassic::errInvalidUTF8 || asked) return;
    asked = true;
    window->acStop->trigger();
    window->AMQP->Disconnect();
    QTest::qWait(200);
    stoppedInside = messages().contains("Disconnecting from AMQP server...");
  });
  queue->publishBodies({paymentBody(tag, 1, true)});
  ASSERT_TRUE(waitFor([&] { return asked; }, 20000)) << "the payment did not come";
  EXPECT_FALSE(stoppedInside) << "STOP ran while the delivery was taken";
  EXPECT_TRUE(waitFor([&] { return messages().contains("Disconnect from AMQP server."); }, 10000))
      << "STOP did not run";
  EXPECT_FALSE(window->WorkWaiting());
  EXPECT_FALSE(window->AMQP->HoldMessages()) << "the hold outlasted STOP";
  EXPECT_EQ(distinctStored(store(), tag), 0);
  AMQPPublisher p(AMQPPublisher::FromBrokerEnv(false));
  p.Open();
  EXPECT_TRUE(waitFor([&] { return p.MessageCount(queue->name) == 1; }, 10000)) << "the payment is not back";
  p.Close();
  EXPECT_EQ(queue->deadCount(), 0u);
}

// ABORT pressed while a write waits on the store's lock (another program holds it past the busy
// time-out): the key is taken at the first dispatch after the write has failed. From then on no
// further delivery is handled and no tick resumes the intake, though ticks come every 100 ms:
// only the dialog of the write under way opens, and once it is closed the window closes. On the
// next start every message is stored once and in order.
TEST_F(ServiceInProcess, AbortAskedForWhileAWriteWaitsOnALockEndsTheServiceAfterThatWriteOnly) {
  const QString tag = "ABL";
  const int count = 30;
  queue->publish(tag, 1, 10);
  startUp();
  window->PollTimerTimer(window->PollTimer);
  ASSERT_TRUE(waitFor([&] { return distinctStored(store(), tag) >= 10; }, 30000)) << "the intake does not run";
  window->PollTimer->setInterval(100);

  QProcess locker;
  locker.start("bash", {"-c", QStringLiteral("{ echo 'BEGIN EXCLUSIVE;'; echo \"SELECT 'locked';\"; sleep 9; "
                                             "echo 'COMMIT;'; } | sqlite3 '%1'")
                                  .arg(store())});
  ASSERT_TRUE(locker.waitForStarted(5000));
  ASSERT_TRUE(waitFor([&] { return locker.readAllStandardOutput().contains("locked"); }, 10000));

  // The first message after the lock: 1 s into its write (which waits 5 s without dispatching)
  // ABORT is pressed.
  int receivedAtAsk = -1, resumedAtAsk = -1, dialogsAtAsk = -1, ticksWhileWaiting = 0;
  bool pausedAtAsk = false;
  std::optional<AskWhileADeliveryIsUnsettled> ask;
  ask.emplace(
      window.get(),
      [&] {
        receivedAtAsk = messages().count("Message received!");
        resumedAtAsk = messages().count("Intake resumed.");
        dialogsAtAsk = shown.size();
        pausedAtAsk = window->IntakePaused();
        window->acAbort->trigger();
      },
      1000);
  QObject::connect(window->PollTimer, &QTimer::timeout, window.get(), [&] { ticksWhileWaiting += dialogsAtAsk >= 0; });
  // The write's dialog stays open for a second: ten ticks come beneath it.
  QElapsedTimer open;
  decide = [&](const Shown &, bool first) {
    if (dialogsAtAsk < 0) return true;
    if (first) open.start();
    return open.elapsed() >= 1000;
  };
  queue->publish(tag, 11, count);
  ASSERT_TRUE(waitFor([&] { return window->Closed(); }, 30000)) << "ABORT did not end the service";
  EXPECT_TRUE(pausedAtAsk) << "ABORT was not asked while the failed write was handled";
  EXPECT_GE(ticksWhileWaiting, 5);
  EXPECT_EQ(messages().count("Message received!"), receivedAtAsk) << "a delivery was handled after the ask";
  EXPECT_EQ(messages().count("Intake resumed."), resumedAtAsk) << "a tick ran after the ask";
  EXPECT_LE(shown.size() - dialogsAtAsk, 1) << dialogNumbers().join(',').toStdString();
  ask.reset();
  ASSERT_TRUE(waitFor([&] { return locker.state() == QProcess::NotRunning; }, 30000));

  // Started again: the rest is stored, each message once and in order.
  ASSERT_NO_FATAL_FAILURE(startAgain());
  EXPECT_TRUE(waitFor([&] { return distinctStored(store(), tag) >= count; }, 40000));
  expectStoredOnceInOrder(store(), tag, count, queue->deadCount(), "ABORT while a write waits on a lock");
}

} // namespace
