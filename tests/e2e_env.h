#pragma once
// Shared by the tests of the service window in this process against the local broker (fixture
// "broker"): the program's start-up with "AUTO" on the demo databases, a queue of each test's
// own with its dead letters, and the helpers to publish to it and read what became of it.
#include "test_main000_env.h"

#include "AMQPClassic.h"
#include "AMQPPublisher.h"

#include <QSet>
#include <QTest>

#include <algorithm>

class EndToEndTest : public ServiceWindowTest {
protected:
  static void SetUpTestSuite() {
    ServiceWindowTest::SetUpTestSuite();
    brokerSettings() = ReadBrokerEnv();
  }
  static QHash<QString, QString> &brokerSettings() {
    static QHash<QString, QString> env;
    return env;
  }
  static QString envValue(const char *key) { return brokerSettings().value(QString::fromLatin1(key)); }

  void SetUp() override {
    ASSERT_FALSE(brokerSettings().isEmpty()) << "no broker settings: run through ctest (fixture \"broker\") or scripts/broker-start";
    ServiceWindowTest::SetUp();
    // Real time: consumer tags and the server date come from the clock.
    oldNow = Platform::SetNowHook(nullptr);
    admin = std::make_unique<AMQPPublisher>(AMQPPublisher::FromBrokerEnv(false));
    admin->Open();
    // A queue of this test with its dead letters, set up as scripts/broker-start sets up the
    // service's queue (durable: it outlives a broker restart), so runs of other builds on the
    // same broker do not meet.
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    queue = QStringLiteral("test.e2e.%1.%2").arg(QString::fromLatin1(info->name())).arg(QCoreApplication::applicationPid());
    dlq = queue + ".dead";
    admin->DeclareQueue(dlq, true, 600000);
    admin->DeclareQueue(queue, true, 600000, QString(), dlq);
    setParam(205, envValue("SLVPAY_BROKER_HOST"));
    setParam(207, envValue("SLVPAY_BROKER_USER"));
    setParam(208, envValue("SLVPAY_BROKER_PASSWORD"));
    setParam(209, queue);
    qputenv("SLVPAY_AMQP_CACERT", envValue("SLVPAY_AMQP_CACERT").toLocal8Bit());
    window->Arguments << QStringLiteral("AUTO");
    QObject::connect(window->PollTimer, &QTimer::timeout, [this] { ++ticks; });
  }

  void TearDown() override {
    ServiceWindowTest::TearDown(); // the window's connection ends with it
    Platform::SetNowHook(oldNow);
    if (!admin) return;
    try {
      if (!admin->IsOpen()) admin->Open();
      admin->DeleteQueue(queue);
      admin->DeleteQueue(dlq);
    } catch (const std::exception &e) {
      ADD_FAILURE() << e.what();
    }
  }

  void setParam(int no, const QString &value) {
    sql("store.db", QStringLiteral("UPDATE SYSParameter SET ParamValue = '%1' WHERE ModCode = 'SYS' AND ParamNo = %2")
                        .arg(QString(value).replace("'", "''"))
                        .arg(no));
  }

  // Start-up with AUTO, then one tick at once rather than after 5 s, so a consumer is there.
  void startService() {
    startUp();
    ASSERT_TRUE(window->AMQP->Connected()) << messages().join('\n').toStdString();
    ASSERT_TRUE(window->PollTimer->isActive());
    tick();
    ASSERT_EQ(window->AMQP->ConsumerTags("SOLVANE").size(), 1);
  }
  void tick() {
    QTest::qWait(3); // a new millisecond: each tag is new
    window->PollTimerTimer(window->PollTimer);
  }

  QVariant count(const QString &where = "1 = 1") {
    return sql("store.db", "SELECT COUNT(*) FROM DocQueues WHERE " + where);
  }
  int rowCount() { return count().toInt(); }
  // Stored references, sorted.
  QStringList references() {
    QStringList out = referencesInStoringOrder();
    out.sort();
    return out;
  }
  QStringList referencesInStoringOrder() {
    QStringList out;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("e2e-refs"));
    db.setDatabaseName(dataDir + "/store.db");
    if (db.open()) {
      QSqlQuery q(db);
      q.exec("SELECT Reference FROM DocQueues ORDER BY RecID");
      while (q.next()) out << q.value(0).toString();
    }
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("e2e-refs"));
    return out;
  }
  QList<QByteArray> drain(const QString &q) {
    QList<QByteArray> out;
    QByteArray b;
    while (admin->Get(q, &b)) out << b;
    std::sort(out.begin(), out.end());
    return out;
  }
  int logCount(const QString &message) const { return messages().count(message); }
  static int openErrorDialogs() {
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
      n += w->isVisible() && QLatin1String(w->metaObject()->className()) == QLatin1String("TfrmCMN001");
    return n;
  }

  static QByteArray valid(int id, const QByteArray &extra = {}) {
    return QStringLiteral(R"({"txnId":%1,"reference":"E2E-%1","amount":"10.50","timeStamp":"2025-07-17T10:00:00Z")")
               .arg(id)
               .toUtf8() +
           extra + "}";
  }

  Platform::NowHook oldNow;
  QString queue, dlq;
  std::unique_ptr<AMQPPublisher> admin;
  int ticks = 0;
};

// While dialogs are held open the test's own wait is suspended under them; this runs a check
// every 20 ms from inside whatever loop is running, until it returns true.
class Every20ms {
public:
  explicit Every20ms(std::function<bool()> step) : m_step(std::move(step)) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      if (m_step()) m_timer.stop();
    });
    m_timer.start(20);
  }

private:
  std::function<bool()> m_step;
  QTimer m_timer;
};
