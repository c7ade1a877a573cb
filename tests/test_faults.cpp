// Faults around the running program: the built slvPay with "AUTO" on demo databases, its queue
// fed while the broker is killed and restarted, or while slvPay itself is killed and started
// again; and the service inside this process, its dialogs held open while the broker restarts.
// Every valid message published must end up stored; duplicates are counted and printed.
#include "service_inprocess_env.h"

using namespace faults;

namespace {

// --- the broker -------------------------------------------------------------------------------

QString brokerDir() { return brokerEnv().value("SLVPAY_BROKER_DIR"); }

pid_t brokerPid() {
  QFile f(brokerDir() + "/pid");
  if (!f.open(QIODevice::ReadOnly)) return 0;
  return pid_t(QString::fromLatin1(f.readAll()).trimmed().toInt());
}

bool alive(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QList<QByteArray> f = stat.readAll().split(' ');
  return f.size() > 2 && f[2] != "Z";
}

// Kills the broker's node outright, then starts it again from its own folder: same node, same
// stored queues and messages, same certificates and user, same ports. `meanwhile` runs at each
// turn of the waits (a stream that keeps trying to publish).
void killAndRestartBroker(int downMs, const std::function<void()> &meanwhile = {}) {
  auto turn = [&] {
    if (meanwhile) meanwhile();
  };
  const pid_t pid = brokerPid();
  ASSERT_GT(pid, 0) << "no broker pid in " << brokerDir().toStdString();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(waitFor([&] { return turn(), !alive(pid); }, 15000)) << "the broker did not die";
  const int tls = brokerEnv().value("SLVPAY_BROKER_TLS_PORT").toInt();
  const int plain = brokerEnv().value("SLVPAY_BROKER_PORT").toInt();
  EXPECT_TRUE(waitFor([&] { return turn(), !portOpen(tls); }, 5000));
  waitFor([&] { return turn(), false; }, downMs);

  const QString dir = brokerDir();
  const QString script = QStringLiteral("exec '%1/server' >>'%1/log/console.log' 2>&1 </dev/null").arg(dir);
  ASSERT_TRUE(QProcess::startDetached("setsid", {"bash", "-c", script}));
  ASSERT_TRUE(waitFor([&] { return turn(), portOpen(tls) && portOpen(plain); }, 60000))
      << "the broker did not come back";
}

TEST_F(ServiceProcess, BrokerKilledAndRestartedMidStreamLosesNothingAndTheServiceReconnects) {
  const QString tag = "BRK";
  queue->publish(tag, 1, 600);
  startService();
  // Mid-stream: some rows stored, most messages still on the queue (durable, persistent).
  ASSERT_TRUE(waitFor([&] { return distinctStored(store(), tag) >= 20; }, 40000)) << "nothing was stored";
  const int before = distinctStored(store(), tag);
  killAndRestartBroker(2000);
  // More messages once the broker is back; the publisher waits for it.
  queue->publish(tag, 601, 800);

  const bool all = waitFor([&] { return distinctStored(store(), tag) >= 800 || !serviceRunning(); }, 60000);
  std::printf("[ fault   ] broker kill: %d stored before the kill\n", before);
  EXPECT_TRUE(serviceRunning()) << "slvPay ended: " << service->readAll().toStdString();
  EXPECT_TRUE(all);
  account(store(), tag, 800, queue->deadCount(), "broker killed and restarted");
}

TEST_F(ServiceProcess, SlvPayKilledWithSigkillMidStreamAndStartedAgainStoresEveryMessage) {
  const QString tag = "KIL";
  queue->publish(tag, 1, 600);
  startService();
  ASSERT_TRUE(waitFor([&] { return distinctStored(store(), tag) >= 30; }, 40000)) << "nothing was stored";
  killService();
  const int before = distinctStored(store(), tag);
  // Messages keep arriving while the service is down.
  queue->publish(tag, 601, 800);
  startService();

  const bool all = waitFor([&] { return distinctStored(store(), tag) >= 800 || !serviceRunning(); }, 60000);
  std::printf("[ fault   ] slvPay kill: %d stored before the kill\n", before);
  EXPECT_TRUE(serviceRunning()) << "slvPay ended: " << service->readAll().toStdString();
  EXPECT_TRUE(all);
  // A row committed but not yet acknowledged when the process died comes back as a redelivery;
  // the account shows whether it was stored twice.
  account(store(), tag, 800, queue->deadCount(), "slvPay killed and restarted");
}

// The store's write lock held for 60 s by another connection under a stream of 30 messages a
// second, nobody at the window, and the broker killed and started again 20 s into the lock:
// ticks must keep coming beneath the open dialogs and reconnect, and once the lock is released
// (the broker back by then) every message is stored once, in order.
TEST_F(StoreLockedUnderStream, BrokerKilledAndRestartedDuringA60sStoreLockThenEveryMessageIsStoredOnceInOrder) {
  if (kSanitizerBuild) GTEST_SKIP() << "a timing proof: it runs in the plain build";
  QElapsedTimer down;
  qint64 downForMs = -1;
  runScenario(
      "LBR", 60000, "store locked 60 s under 30 msg/s, broker restarted 20 s in",
      [&](Stream &stream) {
        down.start();
        killAndRestartBroker(1000, [&] { stream.pump(); });
        downForMs = down.elapsed();
      },
      20000);
  std::printf("[ fault   ] broker down and back in %.1f s\n", downForMs / 1000.0);
}

// Payments with a stray byte, each followed by a body that the row's check refuses, on the queue
// before the start; nobody at the window, so every dialog stays open. The broker is killed and
// started again while they are open, and only then are they closed: whatever was under way
// beneath them must not store a payment a second time, nor out of order.
TEST_F(ServiceInProcess, BrokerRestartedBeneathOpenDialogsThenTheDialogsClosedStoresEachPaymentOnceInOrder) {
  const QString tag = "DLG";
  const int pairs = 300;
  queue->publishBodies(strayPaymentsBetweenRefusals(tag, pairs));
  watcher->setHolding(true);
  // Driven from a timer: the test's own loop is beneath the dialogs until they close.
  enum { Storing, Restarted, Closing } phase = Storing;
  bool busy = false;
  int atKill = 0;
  QElapsedTimer t;
  t.start();
  QTimer driver;
  driver.setInterval(100);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (busy) return;
    busy = true;
    const int stored = distinctStored(store(), tag);
    if (phase == Storing && (stored >= pairs / 3 || t.elapsed() > 60000)) {
      atKill = stored;
      killAndRestartBroker(1000);
      phase = Restarted;
    } else if (phase == Restarted && (stored >= pairs || t.elapsed() > 120000)) {
      phase = Closing;
      watcher->setHolding(false);
    }
    busy = false;
  });
  driver.start();
  startUp();
  ASSERT_TRUE(waitFor([&] { return phase == Closing && sfg_OpenErrorDialogs() == 0; }, 150000));
  driver.stop();
  QTest::qWait(2000); // anything still under way beneath the dialogs has run by now
  std::printf("[ fault   ] broker restarted beneath open dialogs with %d of %d payments stored\n", atKill, pairs);
  EXPECT_GT(atKill, 0);
  EXPECT_LT(atKill, pairs) << "the broker was restarted only after the last payment";
  EXPECT_FALSE(window->Closed());
  const quint32 dead = queue->deadCount();
  EXPECT_EQ(dead, quint32(pairs)) << "each refused body is dead-lettered once";
  expectStoredOnceInOrder(store(), tag, pairs, dead - qMin(dead, quint32(pairs)),
                          "broker restarted beneath open dialogs, then the dialogs closed");
}

} // namespace
