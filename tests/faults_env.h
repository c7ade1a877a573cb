#pragma once
// Shared by the fault tests: a queue of each test's own on the fixture broker (durable, with a
// dead-letter queue of its own), the demo databases pointed at it, payment messages numbered
// by their reference, and the final account of what became of every published message.
#include "DemoDatabases.h"
#include "AMQPPublisher.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <set>
#include <sys/types.h>

// The sanitizer build (AddressSanitizer): the long timing proofs run in the plain build only, and
// absolute memory figures count there only (the sanitizer's shadow memory is in them).
#if defined(__SANITIZE_ADDRESS__)
#define SLVPAY_FAULTS_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SLVPAY_FAULTS_UNDER_SANITIZER 1
#endif
#endif

namespace faults {

#if defined(SLVPAY_FAULTS_UNDER_SANITIZER)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

inline QHash<QString, QString> brokerEnv() { return ReadBrokerEnv(); }

// A valid payment message; its reference "<tag>-<n>" identifies it in DocQueues. With
// `strayByte`, one byte of its "createdByUser" is not UTF-8 (0xFF), as a sender's bad encoding
// leaves it: the payment is still stored, with U+FFFD there.
inline QByteArray paymentBody(const QString &tag, int n, bool strayByte = false) {
  QByteArray body = QStringLiteral(
             "{\"txnId\":%1,\"reference\":\"%2-%3\",\"amount\":%4.25,\"feeAmount\":1.25,\"profitAmount\":0.75,"
             "\"timeStamp\":\"2025-07-17T09:05:03.217+02:00\",\"status\":\"SUCCEEDED\",\"txnType\":\"PAYMENT\","
             "\"createdByUser\":\"till03.cashier\",\"organisationId\":1107,\"shopCode\":\"CPT-014\",\"orderId\":%5,"
             "\"debitAccount\":{\"orgId\":2290,\"orgName\":\"Caf\u00e9 M\u00fcller\",\"shopCode\":\"CPT-014\"}}")
      .arg(200000 + n)
      .arg(tag)
      .arg(n)
      .arg(10 + n % 900)
      .arg(7700000 + n)
      .toUtf8();
  if (strayByte) body.replace("till03.cashier", "till03.cash\xff" "ier");
  return body;
}

// Every other payment with a stray byte, starting with the first.
inline QByteArray paymentBodyStrayEveryOther(const QString &tag, int n) { return paymentBody(tag, n, n % 2 == 1); }

// A body that the row's check refuses (no "txnId"): dead-lettered, with its 000-012 dialog.
inline QByteArray refusedBody(const QString &tag, int n) {
  return QStringLiteral("{\"reference\":\"%1-R%2\",\"timeStamp\":\"2025-07-17T09:05:03.217+02:00\","
                        "\"status\":\"FAILED\"}")
      .arg(tag)
      .arg(n)
      .toUtf8();
}

// `pairs` payments with a stray byte, each followed by a body that the row's check refuses.
inline QList<QByteArray> strayPaymentsBetweenRefusals(const QString &tag, int pairs) {
  QList<QByteArray> bodies;
  for (int i = 1; i <= pairs; ++i) bodies << paymentBody(tag, i, true) << refusedBody(tag, i);
  return bodies;
}

// The statement that adds `rows` rows of today to the store's DocQueues for DEMO and its debtors'
// branch 001, as a long day leaves them (a failed one in twenty).
inline QString dayOfRows(int rows) {
  return QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                        "INSERT INTO DocQueues (CO, Branch, DTODate, TxnId, Reference, Amount, TimeStamp, Status,"
                        " TxnType, ShopCode) SELECT 'DEMO', '001', '%2', 500000 + i, 'DAY-' || i, 10 + i % 990 + 0.25,"
                        " '2025-07-17T08:00:00Z', CASE WHEN i % 20 = 7 THEN 'FAILED' ELSE 'SUCCEEDED' END, 'PAYMENT',"
                        " 'CPT-014' FROM n")
      .arg(rows)
      .arg(QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd")));
}

// A message refused for its content (no reference: the row's check fails with dialog 000-012),
// then `count` payments of the tag: a backlog behind a dialog that nobody closes.
inline QList<QByteArray> backlogBehindARefusal(const QString &tag, int count) {
  QList<QByteArray> bodies{R"({"txnId":1,"timeStamp":"2025-07-17T09:05:03Z"})"};
  for (int i = 1; i <= count; ++i) bodies << paymentBody(tag, i);
  return bodies;
}

// A queue of the test's own, so tests never take each other's messages; refused messages go
// to its dead-letter queue through the default exchange.
class OwnQueue {
public:
  OwnQueue() : name(QStringLiteral("slvpay.faults.%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(12))),
               dead(name + QStringLiteral(".dead")) {
    AMQPPublisher p(AMQPPublisher::FromBrokerEnv(false));
    p.Open();
    p.DeclareQueue(dead, true);
    p.DeclareQueue(name, true, 0, QString(), dead);
    p.Close();
  }
  ~OwnQueue() {
    try {
      AMQPPublisher p(AMQPPublisher::FromBrokerEnv(false));
      p.Open();
      p.DeleteQueue(name);
      p.DeleteQueue(dead);
      p.Close();
    } catch (const std::exception &) {
    }
  }
  quint32 deadCount() {
    AMQPPublisher p(AMQPPublisher::FromBrokerEnv(false));
    p.Open();
    const quint32 n = p.MessageCount(dead);
    p.Close();
    return n;
  }
  // Publishes messages from..to (inclusive) of `tag`, confirmed; retries a publisher that lost
  // its broker until `patienceMs` has passed (a message whose confirm was lost may so be sent
  // twice: the account below counts that as a duplicate, never as a loss).
  void publish(const QString &tag, int from, int to, int patienceMs = 60000) {
    QElapsedTimer t;
    t.start();
    for (int i = from; i <= to;) {
      try {
        AMQPPublisher p(AMQPPublisher::FromBrokerEnv(false));
        p.Open();
        for (; i <= to; i += 50) {
          QList<QByteArray> batch;
          for (int k = i; k <= qMin(to, i + 49); ++k) batch << paymentBody(tag, k);
          p.PublishAll(name, batch);
        }
        p.Close();
      } catch (const std::exception &e) {
        if (t.elapsed() > patienceMs) throw;
        QThread::msleep(250);
      }
    }
  }

  // Publishes the bodies as they are, confirmed, in batches; `confirmMs` is how long the broker
  // may take to confirm a batch (a big body is written to disk first).
  void publishBodies(const QList<QByteArray> &bodies, int batch = 250, int confirmMs = 30000) {
    AMQPPublisher::Settings s = AMQPPublisher::FromBrokerEnv(false);
    s.timeoutMs = confirmMs;
    AMQPPublisher p(s);
    p.Open();
    for (qsizetype i = 0; i < bodies.size(); i += batch) p.PublishAll(name, bodies.mid(i, batch));
    p.Close();
  }

  const QString name, dead;
};

// The demo databases (scripts/make-demo-db) for the fixture broker and a queue.
inline bool makeDemoDatabases(const QString &dataDir, const QString &drive, const QString &queue, QString *error) {
  const QHash<QString, QString> env = brokerEnv();
  QHash<QString, QString> extra;
  for (const char *k : {"SLVPAY_BROKER_HOST", "SLVPAY_BROKER_USER", "SLVPAY_BROKER_PASSWORD"})
    extra.insert(QLatin1String(k), env.value(QLatin1String(k)));
  extra.insert(QStringLiteral("SLVPAY_BROKER_QUEUE"), queue);
  return MakeDemoDatabases(dataDir, drive, error, extra);
}

// The rows of a query on a database file outside the program, each column as text.
inline QList<QStringList> selectRows(const QString &file, const QString &statement) {
  QList<QStringList> out;
  const QString conn = QStringLiteral("faults-select-%1").arg(quintptr(QThread::currentThreadId()));
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
    db.setDatabaseName(file);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    EXPECT_TRUE(db.open()) << file.toStdString();
    QSqlQuery q(db);
    EXPECT_TRUE(q.exec(statement)) << statement.toStdString() << ": " << q.lastError().text().toStdString();
    while (q.next()) {
      QStringList row;
      for (int i = 0; i < q.record().count(); ++i) row << q.value(i).toString();
      out << row;
    }
  }
  QSqlDatabase::removeDatabase(conn);
  return out;
}

// References of DocQueues rows with the tag, each with the number of rows that hold it.
inline QMap<QString, int> storedRows(const QString &storeFile, const QString &tag) {
  QMap<QString, int> out;
  const QString conn = QStringLiteral("faults-reader-%1").arg(quintptr(QThread::currentThreadId()));
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
    db.setDatabaseName(storeFile);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    if (db.open()) {
      QSqlQuery q(db);
      if (q.exec(QStringLiteral("SELECT Reference, COUNT(*) FROM DocQueues WHERE Reference LIKE '%1-%%' "
                                "GROUP BY Reference")
                     .arg(tag)))
        while (q.next()) out.insert(q.value(0).toString(), q.value(1).toInt());
    }
  }
  QSqlDatabase::removeDatabase(conn);
  return out;
}

inline int distinctStored(const QString &storeFile, const QString &tag) { return storedRows(storeFile, tag).size(); }

// Waits, dispatching events, until `done` holds or `ms` passed.
inline bool waitFor(const std::function<bool()> &done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return done();
    QTest::qWait(50);
  }
  return true;
}

// The account of a run: every message 1..count of the tag must be stored; duplicates are
// printed and recorded, never passed over.
struct Account {
  int missing = 0, duplicates = 0, stored = 0;
};
inline Account account(const QString &storeFile, const QString &tag, int count, quint32 deadLettered,
                       const char *scenario) {
  const QMap<QString, int> rows = storedRows(storeFile, tag);
  Account a;
  QStringList missing, dup;
  for (int i = 1; i <= count; ++i) {
    const QString ref = QStringLiteral("%1-%2").arg(tag).arg(i);
    const int n = rows.value(ref, 0);
    if (n == 0) missing << ref;
    else ++a.stored;
    if (n > 1) {
      a.duplicates += n - 1;
      dup << QStringLiteral("%1 x%2").arg(ref).arg(n);
    }
  }
  a.missing = missing.size();
  std::printf("[ fault   ] %s: published %d, stored %d, missing %d, duplicate rows %d, dead-lettered %u\n", scenario,
              count, a.stored, a.missing, a.duplicates, deadLettered);
  if (!dup.isEmpty()) std::printf("[ fault   ] %s: duplicates: %s\n", scenario, qPrintable(dup.mid(0, 20).join(", ")));
  ::testing::Test::RecordProperty("published", count);
  ::testing::Test::RecordProperty("duplicates", a.duplicates);
  ::testing::Test::RecordProperty("dead_lettered", int(deadLettered));
  EXPECT_EQ(a.missing, 0) << scenario << ": not stored: " << missing.mid(0, 20).join(", ").toStdString();
  EXPECT_EQ(deadLettered, 0u) << scenario << ": valid messages went to the dead-letter queue";
  return a;
}

// The numbers of the tag's stored rows in storing order (RecID), one entry per row.
inline QList<int> storedInOrder(const QString &storeFile, const QString &tag) {
  QList<int> out;
  const QString prefix = tag + QLatin1Char('-');
  for (const QStringList &row :
       selectRows(storeFile, QStringLiteral("SELECT Reference FROM DocQueues WHERE Reference LIKE '%1-%%' ORDER BY RecID")
                                 .arg(tag)))
    out << row.value(0).mid(prefix.size()).toInt();
  return out;
}

// Every message 1..count stored exactly once and in publication order: RecID order is message
// number order.
inline void expectStoredOnceInOrder(const QString &storeFile, const QString &tag, int count, quint32 deadLettered,
                                    const char *scenario) {
  const Account a = account(storeFile, tag, count, deadLettered, scenario);
  EXPECT_EQ(a.duplicates, 0) << scenario << ": messages stored more than once";
  const QList<int> order = storedInOrder(storeFile, tag);
  QList<int> expected;
  for (int i = 1; i <= count; ++i) expected << i;
  if (order != expected) {
    int at = 0;
    while (at < qMin(order.size(), expected.size()) && order.at(at) == expected.at(at)) ++at;
    QStringList around;
    for (int i = qMax(0, at - 3); i < qMin(order.size(), at + 5); ++i) around << QString::number(order.at(i));
    // Where the messages that should have come next were stored instead, and when.
    const QList<QStringList> rows = selectRows(
        storeFile, QStringLiteral("SELECT Reference, DTOTime FROM DocQueues WHERE Reference LIKE '%1-%%' ORDER BY RecID")
                       .arg(tag));
    QStringList late;
    for (int n = at + 1; n <= qMin(count, at + 8); ++n) {
      const int pos = order.indexOf(n);
      if (pos >= 0 && pos != n - 1)
        late << QStringLiteral("%1 stored as row %2 at %3").arg(n).arg(pos + 1).arg(rows.value(pos).value(1));
    }
    ADD_FAILURE() << scenario << ": " << order.size() << " rows; storing order departs from publication order at row "
                  << at + 1 << " (stored at " << rows.value(at).value(1).toStdString() << "): ... "
                  << around.join(QLatin1Char(' ')).toStdString() << " ...; " << late.join("; ").toStdString();
  }
}

// Payment messages at a steady rate, as a payment service sends them: message n is due n/rate
// seconds after start(), and each is published (and confirmed) on its own from this thread
// while its event loop runs. A broker that went away is tried again every 250 ms; what fell due
// meanwhile follows at once when it is back. A message counts as published once confirmed, and
// the broker is only ever killed between two publishes (same thread), so none is sent twice.
class Stream {
public:
  // Message n's body.
  using Bodies = std::function<QByteArray(const QString &tag, int n)>;
  Stream(OwnQueue &q, QString tag, int perSecond, Bodies bodies = {})
      : m_queue(q), m_tag(std::move(tag)), m_rate(perSecond), m_bodies(std::move(bodies)) {}
  ~Stream() { close(); }

  void start() {
    m_clock.start();
    m_running = true;
    pump();
  }
  // Publishes what is due now.
  void pump() {
    if (!m_running) return;
    const int due = int(m_clock.elapsed() * m_rate / 1000) + 1;
    while (m_published < due) {
      if (!m_pub) {
        if (m_retry.isValid() && m_retry.elapsed() < 250) return;
        try {
          auto p = std::make_unique<AMQPPublisher>(AMQPPublisher::FromBrokerEnv(false));
          p->Open();
          m_pub = std::move(p);
        } catch (const std::exception &) {
          m_retry.start();
          return;
        }
      }
      try {
        const int n = m_published + 1;
        m_pub->Publish(m_queue.name, m_bodies ? m_bodies(m_tag, n) : paymentBody(m_tag, n));
        ++m_published;
      } catch (const std::exception &) {
        m_pub.reset();
        m_retry.start();
        return;
      }
    }
  }
  // Runs the event loop for ms, publishing on time.
  void run(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      pump();
      QTest::qWait(5);
    }
  }
  // Runs the event loop, publishing on time, until done() holds or ms passed.
  bool runUntil(const std::function<bool()> &done, int ms) {
    QElapsedTimer t, check;
    t.start();
    check.start();
    for (;;) {
      pump();
      if (check.elapsed() >= 200) {
        check.restart();
        if (done()) return true;
      }
      if (t.elapsed() > ms) return done();
      QTest::qWait(5);
    }
  }
  // No more messages; what is published stays.
  void stop() {
    m_running = false;
    close();
  }
  int published() const { return m_published; }

private:
  void close() {
    if (!m_pub) return;
    try {
      m_pub->Close();
    } catch (const std::exception &) {
    }
    m_pub.reset();
  }
  OwnQueue &m_queue;
  const QString m_tag;
  const int m_rate;
  const Bodies m_bodies;
  QElapsedTimer m_clock, m_retry;
  bool m_running = false;
  int m_published = 0;
  std::unique_ptr<AMQPPublisher> m_pub;
};

// The store's write lock held by another connection to the same database file, as another
// program would: BEGIN IMMEDIATE, until release() commits. Readers go on (the store is in WAL
// mode); every writer waits for its busy time-out and fails.
class StoreWriteLock {
public:
  explicit StoreWriteLock(const QString &file)
      : m_name(QStringLiteral("faults-lock-%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(8))) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    db.setDatabaseName(file);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    m_open = db.open();
  }
  ~StoreWriteLock() {
    release();
    QSqlDatabase::database(m_name, false).close();
    QSqlDatabase::removeDatabase(m_name);
  }
  // Takes the write lock; false (with the reason) when it cannot be had.
  bool take(QString *error) {
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    QSqlQuery q(db);
    if (!m_open || !q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
      if (error) *error = m_open ? q.lastError().text() : QStringLiteral("the store cannot be opened");
      return false;
    }
    m_held = true;
    return true;
  }
  void release() {
    if (!m_held) return;
    QSqlQuery q(QSqlDatabase::database(m_name, false));
    EXPECT_TRUE(q.exec(QStringLiteral("COMMIT"))) << q.lastError().text().toStdString();
    m_held = false;
  }
  bool held() const { return m_held; }

private:
  const QString m_name;
  bool m_open = false, m_held = false;
};

inline bool portOpen(int port) {
  QTcpSocket s;
  s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
  return s.waitForConnected(200);
}

// The built slvPay with "AUTO", as the operator starts it, on demo databases of its own that
// point it at a queue of its own; no watcher: any dialog it opens stays open.
class ServiceProcess : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(brokerEnv().isEmpty()) << "no broker: these tests need the CTest fixture \"broker\"";
    ASSERT_TRUE(tmp.isValid());
    queue = std::make_unique<OwnQueue>();
    dataDir = tmp.path() + "/db";
    drive = tmp.path() + "/c";
    progDir = tmp.path() + "/prog";
    QString error;
    ASSERT_TRUE(makeDemoDatabases(dataDir, drive, queue->name, &error)) << error.toStdString();
    // A program folder of its own: the program writes its working folders next to itself.
    QDir().mkpath(progDir);
    ASSERT_TRUE(QFile::copy(QStringLiteral(SLVPAY_BINARY_DIR "/service/slvPay"), progDir + "/slvPay"));
    QFile::setPermissions(progDir + "/slvPay", QFile::permissions(progDir + "/slvPay") | QFile::ExeOwner);
  }

  void TearDown() override {
    if (service && service->state() != QProcess::NotRunning) {
      service->kill();
      service->waitForFinished(5000);
    }
    service.reset();
  }

  // `env` is added to the program's environment.
  void startService(const QHash<QString, QString> &env = {}) {
    service = std::make_unique<QProcess>();
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    pe.insert("SLVPAY_DRIVE_C", drive);
    pe.insert("SLVPAY_AMQP_CACERT", brokerEnv().value("SLVPAY_AMQP_CACERT"));
    pe.insert("SLVPAY_REGIONAL_SETTINGS", tmp.path() + "/International.ini");
    pe.insert("QT_QPA_PLATFORM", "offscreen");
    pe.remove("SLVPAY_SERVICE_PASSWORD");
    for (auto it = env.cbegin(); it != env.cend(); ++it) pe.insert(it.key(), it.value());
    service->setProcessEnvironment(pe);
    service->setWorkingDirectory(progDir);
    service->setProcessChannelMode(QProcess::MergedChannels);
    service->start(progDir + "/slvPay", {"slvPay-DEMO", "DEMO", "001", "AUTO"});
    ASSERT_TRUE(service->waitForStarted(10000));
  }

  void killService() {
    ASSERT_TRUE(service);
    ::kill(pid_t(service->processId()), SIGKILL);
    ASSERT_TRUE(service->waitForFinished(10000));
  }

  bool serviceRunning() const { return service && service->state() == QProcess::Running; }
  QString store() const { return dataDir + "/store.db"; }
  // What the program wrote to its standard output and error so far.
  std::string serviceOutput() const { return service ? service->readAll().toStdString() : std::string(); }

  // A "Vm..." figure of the running program's /proc status in KiB; -1 when it cannot be read.
  qint64 memoryKb(const char *field) const {
    if (!serviceRunning()) return -1;
    QFile f(QStringLiteral("/proc/%1/status").arg(service->processId()));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
      if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
  }

  QTemporaryDir tmp;
  std::unique_ptr<OwnQueue> queue;
  QString dataDir, drive, progDir;
  std::unique_ptr<QProcess> service;
};

// The proofs that a fault longer than a poll tick never leaves the intake waiting for a person:
// the built program running unattended (every dialog it opens stays open), a stream of 30
// messages a second, and the store's write lock held by another connection for a while. Within
// 30 s after the release (and after the broker is back, when it was restarted meanwhile) every
// published message must be stored exactly once, in publication order, the program still
// running.
class StoreLockedUnderStream : public ServiceProcess {
protected:
  static constexpr int kRate = 30;
  static constexpr int kRecoveryMs = 30000;

  // midLock, when given, runs midLockAtMs into the lock with the stream; it keeps the stream
  // going itself (Stream::pump) and returns once what it did is over (the broker back).
  void runScenario(const QString &tag, int lockMs, const char *scenario,
                   const std::function<void(Stream &)> &midLock = {}, int midLockAtMs = 0) {
    startService();
    Stream stream(*queue, tag, kRate, bodies);
    stream.start();
    ASSERT_TRUE(stream.runUntil([&] { return distinctStored(store(), tag) >= 30 || !serviceRunning(); }, 40000))
        << "the intake does not run: " << serviceOutput();
    ASSERT_TRUE(serviceRunning()) << serviceOutput();

    StoreWriteLock lock(store());
    QString error;
    ASSERT_TRUE(lock.take(&error)) << error.toStdString();
    QElapsedTimer locked;
    locked.start();
    const int storedAtLock = distinctStored(store(), tag);
    if (midLock) {
      stream.run(midLockAtMs);
      midLock(stream);
      if (HasFatalFailure()) return;
    }
    stream.run(int(qMax<qint64>(0, lockMs - locked.elapsed())));
    const qint64 heldMs = locked.elapsed();
    const int storedAtRelease = distinctStored(store(), tag);
    lock.release();
    QElapsedTimer released;
    released.start();

    // The stream goes on a little after the release, then ends.
    stream.run(2000);
    stream.stop();
    const int published = stream.published();
    const bool all = waitFor([&] { return distinctStored(store(), tag) >= published || !serviceRunning(); },
                             int(qMax<qint64>(0, kRecoveryMs - released.elapsed())));
    const qint64 recoveredMs = released.elapsed();
    std::printf("[ fault   ] %s: lock held %.1f s; stored %d when locked, %d at the release; %d published; "
                "%s %.1f s after the release\n",
                scenario, heldMs / 1000.0, storedAtLock, storedAtRelease, published,
                all ? "all stored" : "NOT all stored", recoveredMs / 1000.0);
    EXPECT_TRUE(serviceRunning()) << "slvPay ended: " << serviceOutput();
    EXPECT_TRUE(all) << scenario << ": " << distinctStored(store(), tag) << " of " << published << " stored "
                     << recoveredMs / 1000.0 << " s after the release";
    expectStoredOnceInOrder(store(), tag, published, queue->deadCount(), scenario);
  }

  // The stream's bodies; valid payments alike by default.
  Stream::Bodies bodies;
};

} // namespace faults
