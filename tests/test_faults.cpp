// Faults around the running program: the built slvPay with "AUTO" on demo databases, its queue
// fed while the broker is killed and restarted, or while slvPay itself is killed and started
// again. Every valid message published must end up stored; duplicates are counted and printed.
#include "faults_env.h"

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
// stored queues and messages, same certificates and user, same ports.
void killAndRestartBroker(int downMs) {
  const pid_t pid = brokerPid();
  ASSERT_GT(pid, 0) << "no broker pid in " << brokerDir().toStdString();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(waitFor([&] { return !alive(pid); }, 15000)) << "the broker did not die";
  const int tls = brokerEnv().value("SLVPAY_BROKER_TLS_PORT").toInt();
  const int plain = brokerEnv().value("SLVPAY_BROKER_PORT").toInt();
  EXPECT_TRUE(waitFor([&] { return !portOpen(tls); }, 5000));
  QTest::qWait(downMs);

  const QString dir = brokerDir();
  const QString script = QStringLiteral("exec '%1/server' >>'%1/log/console.log' 2>&1 </dev/null").arg(dir);
  ASSERT_TRUE(QProcess::startDetached("setsid", {"bash", "-c", script}));
  ASSERT_TRUE(waitFor([&] { return portOpen(tls) && portOpen(plain); }, 60000)) << "the broker did not come back";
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

} // namespace
