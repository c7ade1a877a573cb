// The AMQP component against the real broker of scripts/broker-start (CTest fixture "broker").
#include "AMQPClassic.h"
#include "AMQPPublisher.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

QHash<QString, QString> g_env;

QString envValue(const char *key) { return g_env.value(QString::fromLatin1(key)); }
int tlsPort() { return envValue("SLVPAY_BROKER_TLS_PORT").toInt(); }

// Records every event of one component, and answers message events through a callback.
struct Recorder : QObject {
  struct Msg {
    QString channel, tag;
    quint64 deliveryTag = 0;
    bool redelivered = false;
    QByteArray bytes;
    QString text;
  };
  QStringList events; // "connected", "disconnected <code>", "error <code> <text>", "status <text>"
  QList<Msg> msgs;
  QList<int> errorCodes;
  QStringList errors;
  std::function<int(const Msg &)> onMessage; // returns the accept value

  explicit Recorder(TiotAMQPClassic &c) {
    connect(&c, &TiotAMQPClassic::OnConnected, this, [this](int, const QString &) { events << "connected"; });
    connect(&c, &TiotAMQPClassic::OnDisconnected, this,
            [this](int code, const QString &) { events << QStringLiteral("disconnected %1").arg(code); });
    connect(&c, &TiotAMQPClassic::OnConnectionStatus, this,
            [this](const QString &e, int, const QString &) { events << "status " + e; });
    connect(&c, &TiotAMQPClassic::OnError, this, [this](int code, const QString &text) {
      events << QStringLiteral("error %1").arg(code);
      errorCodes << code;
      errors << text;
    });
    connect(&c, &TiotAMQPClassic::OnMessageIn, this,
            [this, &c](const QString &ch, const QString &tag, quint64 dt, bool red, const QString &, const QString &,
                       qint64, int &accept) {
              Msg m{ch, tag, dt, red, c.ReceivedMessageBodyB(), c.ReceivedMessageBody()};
              msgs << m;
              events << "message";
              if (onMessage) accept = onMessage(m);
            });
  }
  int count(const QString &prefix) const {
    int n = 0;
    for (const QString &e : events) n += e.startsWith(prefix);
    return n;
  }
  QStringList bodies() const {
    QStringList out;
    for (const Msg &m : msgs) out << m.text;
    return out;
  }
};

// Forwards TCP between the component and the broker's TLS port, and can freeze or cut the line.
class Proxy : public QObject {
public:
  Proxy() {
    server.listen(QHostAddress::LocalHost, 0);
    connect(&server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket *in = server.nextPendingConnection()) {
        auto *out = new QTcpSocket(this);
        in->setParent(this);
        out->connectToHost(QHostAddress::LocalHost, quint16(tlsPort()));
        pairs << qMakePair(in, out);
        auto pipe = [this](QTcpSocket *from, QTcpSocket *to) {
          connect(from, &QTcpSocket::readyRead, this, [this, from, to] {
            if (!frozen) to->write(from->readAll());
          });
          connect(from, &QTcpSocket::disconnected, to, &QTcpSocket::disconnectFromHost);
        };
        pipe(in, out);
        pipe(out, in);
      }
    });
  }
  quint16 port() const { return server.serverPort(); }
  void freeze() { frozen = true; }
  void cut() {
    for (auto &p : pairs) {
      p.first->abort();
      p.second->abort();
    }
  }

private:
  QTcpServer server;
  QList<QPair<QTcpSocket *, QTcpSocket *>> pairs;
  bool frozen = false;
};

// Expects `f` to throw the component's failure and returns it.
template <typename F> EiotAMQPClassic expectFailure(F &&f) {
  try {
    f();
  } catch (const EiotAMQPClassic &e) {
    return e;
  }
  ADD_FAILURE() << "expected EiotAMQPClassic";
  return EiotAMQPClassic(0, QString());
}

class AMQPTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { g_env = ReadBrokerEnv(); }

  void SetUp() override {
    ASSERT_FALSE(g_env.isEmpty()) << "no broker settings: run through ctest (fixture \"broker\") or scripts/broker-start";
    caFile = envValue("SLVPAY_AMQP_CACERT");
    qputenv("SLVPAY_AMQP_CACERT", caFile.toLocal8Bit());
    admin = std::make_unique<AMQPPublisher>(AMQPPublisher::FromBrokerEnv(false));
    admin->Open();
  }
  void TearDown() override {
    for (const QString &q : queues) {
      try {
        admin->DeleteQueue(q);
      } catch (...) {
      }
    }
    qputenv("SLVPAY_AMQP_CACERT", caFile.toLocal8Bit());
  }

  // A queue of this test only; `deadLetters` adds a second queue that takes its rejects.
  QString makeQueue(bool deadLetters = false) {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString q = QStringLiteral("test.amqp.%1.%2.%3")
                          .arg(QString::fromLatin1(info->name()))
                          .arg(QCoreApplication::applicationPid())
                          .arg(queues.size());
    if (deadLetters) {
      admin->DeclareQueue(q + ".dlq", false, 120000);
      admin->DeclareQueue(q, false, 120000, QString(), q + ".dlq");
      queues << q + ".dlq";
    } else {
      admin->DeclareQueue(q, false, 120000);
    }
    queues << q;
    return q;
  }

  std::unique_ptr<TiotAMQPClassic> makeClient(const QString &password = QString()) {
    auto c = std::make_unique<TiotAMQPClassic>();
    c->SetAuthScheme(TiotAMQPClassic::authSASLPlain);
    c->SetUser(envValue("SLVPAY_BROKER_USER"));
    c->SetPassword(password.isNull() ? envValue("SLVPAY_BROKER_PASSWORD") : password);
    c->SetSSLEnabled(true);
    return c;
  }
  void connectAndOpen(TiotAMQPClassic &c, int port = 0) {
    c.ConnectTo(QStringLiteral("localhost"), port ? port : tlsPort());
    c.CreateChannel(QStringLiteral("SOLVANE"));
  }
  static QList<QByteArray> drain(AMQPPublisher &p, const QString &q) {
    QList<QByteArray> out;
    QByteArray b;
    while (p.Get(q, &b)) out << b;
    return out;
  }

  QString caFile;
  std::unique_ptr<AMQPPublisher> admin;
  QStringList queues;
};

// ---------------------------------------------------------------------------------------------

TEST_F(AMQPTest, ConnectOverTlsRaisesEventsBeforeReturningAndDisconnectEndsIt) {
  auto c = makeClient();
  Recorder rec(*c);
  c->ConnectTo(QStringLiteral("localhost"), tlsPort());
  // The events came while the call waited, before it returned.
  EXPECT_TRUE(c->Connected());
  ASSERT_EQ(rec.count("connected"), 1);
  EXPECT_GE(rec.count("status "), 2);
  EXPECT_EQ(rec.events.last(), "connected");

  // Settings are refused while connected (211) and keep their values.
  const std::vector<std::function<void()>> setters = {
      [&] { c->SetUser("x"); }, [&] { c->SetPassword("x"); }, [&] { c->SetSSLEnabled(false); },
      [&] { c->SetAuthScheme(TiotAMQPClassic::authSASLPlain); }};
  for (const auto &set : setters) EXPECT_EQ(expectFailure(set).Code(), 211);
  EXPECT_TRUE(c->SSLEnabled());
  EXPECT_EQ(expectFailure([&] { c->ConnectTo("localhost", tlsPort()); }).Code(), 211);

  c->CreateChannel(QStringLiteral("SOLVANE"));
  EXPECT_EQ(expectFailure([&] { c->CreateChannel(QStringLiteral("SOLVANE")); }).Code(),
            TiotAMQPClassic::errChannelExists);

  c->Disconnect();
  EXPECT_FALSE(c->Connected());
  EXPECT_EQ(rec.events.last(), "disconnected 0");
  c->Disconnect(); // no connection: nothing happens
  EXPECT_EQ(rec.count("disconnected"), 1);
  c->SetUser(envValue("SLVPAY_BROKER_USER")); // allowed again

  // And it connects again on the same component.
  c->ConnectTo(QStringLiteral("localhost"), tlsPort());
  EXPECT_TRUE(c->Connected());
}

TEST_F(AMQPTest, FailedConnectsGiveClearErrorsAndNoConnection) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString otherCa = tmp.filePath("other-ca.pem");
  QProcess openssl;
  openssl.setStandardOutputFile(QProcess::nullDevice());
  openssl.setStandardErrorFile(QProcess::nullDevice());
  openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=Other CA",
                            "-keyout", tmp.filePath("k.pem"), "-out", otherCa});
  ASSERT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const int closedPort = closed.serverPort();
  closed.close();

  struct Case {
    const char *name;
    QString host;
    int port;
    QString password; // null: the right one
    QByteArray caFile; // null: the broker's CA; empty: the system store
    bool tls;
    QString expectText;
  };
  const QByteArray brokerCa = caFile.toLocal8Bit();
  const QList<Case> cases = {
      {"CA that did not sign the broker", "localhost", tlsPort(), {}, otherCa.toLocal8Bit(), true, "verification"},
      {"system CA store only", "localhost", tlsPort(), {}, QByteArray(""), true, "verification"},
      {"host name not in the certificate", "127.1", tlsPort(), {}, brokerCa, true, "hostname"},
      {"wrong password", "localhost", tlsPort(), "wrong", brokerCa, true, "ACCESS_REFUSED"},
      {"closed port", "localhost", closedPort, {}, brokerCa, true, "Cannot connect to localhost"},
      {"unknown host", "no-such-host.invalid", tlsPort(), {}, brokerCa, true, "Cannot connect to no-such-host.invalid"},
      {"TLS to the plain port", "localhost", envValue("SLVPAY_BROKER_PORT").toInt(), {}, brokerCa, true, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    qputenv("SLVPAY_AMQP_CACERT", k.caFile);
    auto c = makeClient(k.password);
    c->SetSSLEnabled(k.tls);
    Recorder rec(*c);
    QElapsedTimer t;
    t.start();
    const EiotAMQPClassic e = expectFailure([&] { c->ConnectTo(k.host, k.port); });
    EXPECT_LT(t.elapsed(), 7000);
    EXPECT_TRUE(e.Message().contains(k.expectText, Qt::CaseInsensitive)) << e.what();
    EXPECT_EQ(e.Message(), QString::number(e.Code()) + ": " + e.Description());
    EXPECT_NE(e.Code(), 0);
    EXPECT_FALSE(c->Connected());
    EXPECT_EQ(rec.count("connected"), 0);
    // No channel can be opened without a connection.
    EXPECT_EQ(expectFailure([&] { c->CreateChannel("SOLVANE"); }).Code(), TiotAMQPClassic::errNotConnected);
  }
}

TEST_F(AMQPTest, BlockingCallDispatchesTimersAndTimesOut) {
  // A peer that accepts TCP but never speaks: the TLS handshake can only time out.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  auto c = makeClient();
  c->SetTimeout(2);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(100);
  QElapsedTimer t;
  t.start();
  const EiotAMQPClassic e = expectFailure([&] { c->ConnectTo("localhost", silent.serverPort()); });
  const qint64 elapsed = t.elapsed();
  EXPECT_EQ(e.Message(), "301: Timeout.");
  EXPECT_GE(elapsed, 1800);
  EXPECT_LT(elapsed, 4000);
  EXPECT_GE(ticks, 10); // the timer kept firing while the call waited
  EXPECT_FALSE(c->Connected());
}

TEST_F(AMQPTest, AutomaticAcknowledgementDeliversWholeBodiesInOrder) {
  const QString q = makeQueue();
  QList<QByteArray> sent;
  for (int i = 0; i < 20; ++i) sent << QStringLiteral("{\"txnId\":%1}").arg(i).toUtf8();
  sent << QByteArray() // empty body
       << QString::fromUtf8("{\"orgName\":\"Çağlar Ünal – 支付\"}").toUtf8()
       << QByteArray(400 * 1024, 'x') + "end"; // several frames
  admin->PublishAll(q, sent);

  auto c = makeClient();
  Recorder rec(*c);
  connectAndOpen(*c);
  c->Consume("SOLVANE", q, "consumerTag_auto", false, true, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.msgs.size() >= sent.size(); }, 10000));
  QTest::qWait(100);
  ASSERT_EQ(rec.msgs.size(), sent.size());
  for (int i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(rec.msgs[i].bytes, sent[i]) << i;
    EXPECT_EQ(rec.msgs[i].text, QString::fromUtf8(sent[i])) << i;
    EXPECT_EQ(rec.msgs[i].tag, "consumerTag_auto");
    EXPECT_EQ(rec.msgs[i].channel, "SOLVANE");
  }
  EXPECT_TRUE(rec.errors.isEmpty()) << rec.errors.join('\n').toStdString();
  EXPECT_TRUE(c->ReceivedMessageBody().isEmpty()); // only during the event
  c->Disconnect();
  EXPECT_EQ(admin->MessageCount(q), 0u);
}

TEST_F(AMQPTest, ManualAcknowledgementSettlesByAcceptValue) {
  const QString q = makeQueue(true);
  admin->PublishAll(q, {"ack", "reject", "requeue", "leave", "multiple"});

  auto c = makeClient();
  Recorder rec(*c);
  rec.onMessage = [](const Recorder::Msg &m) {
    if (m.text == "ack") return 0;
    if (m.text == "reject") return 3;
    if (m.text == "requeue") return m.redelivered ? 0 : 4; // back once, then done
    if (m.text == "leave") return 1;
    return 2; // acknowledges itself and everything before it that is still open ("leave")
  };
  connectAndOpen(*c);
  c->Consume("SOLVANE", q, "consumerTag_manual", false, false, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.msgs.size() >= 6; }, 10000));
  QTest::qWait(200);
  QStringList seen = rec.bodies();
  EXPECT_EQ(seen, QStringList({"ack", "reject", "requeue", "leave", "multiple", "requeue"}));
  EXPECT_TRUE(rec.msgs.last().redelivered);
  c->Disconnect();
  EXPECT_EQ(admin->MessageCount(q), 0u); // "leave" went with "multiple"
  EXPECT_EQ(drain(*admin, q + ".dlq"), QList<QByteArray>({"reject"}));
}

TEST_F(AMQPTest, UnacknowledgedDeliveryComesBackAfterReconnect) {
  const QString q = makeQueue(true);
  admin->PublishAll(q, {"one", "two"});
  auto c = makeClient();
  Recorder rec(*c);
  rec.onMessage = [](const Recorder::Msg &) { return 1; }; // settle nothing
  connectAndOpen(*c);
  c->Consume("SOLVANE", q, "t1", false, false, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.msgs.size() == 2; }, 5000));
  EXPECT_FALSE(rec.msgs[0].redelivered);
  c->Disconnect();

  rec.msgs.clear();
  rec.onMessage = [](const Recorder::Msg &) { return 0; };
  connectAndOpen(*c);
  c->Consume("SOLVANE", q, "t2", false, false, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.msgs.size() == 2; }, 5000));
  EXPECT_EQ(rec.bodies(), QStringList({"one", "two"}));
  EXPECT_TRUE(rec.msgs[0].redelivered && rec.msgs[1].redelivered);
  c->Disconnect();
  EXPECT_EQ(admin->MessageCount(q), 0u);
  EXPECT_EQ(admin->MessageCount(q + ".dlq"), 0u);
}

// A message event that waits before it has settled keeps the next delivery waiting; once it
// settles, the next one runs inside its wait, with each event's own body, in delivery order.
TEST_F(AMQPTest, MessageEventsRunOneAtATimeUntilSettled) {
  const QString q = makeQueue(true);
  admin->PublishAll(q, {"m1", "m2", "m3", "m4", "m5"});
  auto c = makeClient();
  c->SetPrefetchCount(2);
  Recorder rec(*c);
  QStringList insideM1;
  rec.onMessage = [&](const Recorder::Msg &m) {
    if (m.text == "m1") {
      QTest::qWait(500); // m2 is here by now, but must wait
      insideM1 << QString::number(rec.msgs.size()) << QString::number(c->MessagePending());
      c->SettleMessage(TiotAMQPClassic::acceptAck);
      (void)QTest::qWaitFor([&] { return rec.msgs.size() >= 2; }, 3000);
      insideM1 << QString::number(rec.msgs.size() >= 2) << c->ReceivedMessageBody();
      return int(TiotAMQPClassic::acceptReject); // settled already: ignored
    }
    return m.text == "m2" ? 1 : 0; // m2 stays unacknowledged
  };
  connectAndOpen(*c);
  c->Consume("SOLVANE", q, "t", false, false, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.msgs.size() == 5; }, 10000));
  EXPECT_EQ(insideM1, QStringList({"1", "1", "1", "m1"}));
  EXPECT_EQ(rec.bodies(), QStringList({"m1", "m2", "m3", "m4", "m5"}));
  c->Disconnect();
  EXPECT_EQ(drain(*admin, q), QList<QByteArray>({"m2"}));
  EXPECT_EQ(admin->MessageCount(q + ".dlq"), 0u); // m1's late reject was not sent
}

// A body above the limit is refused when its header arrives, never read whole; what follows it
// is delivered as usual.
TEST_F(AMQPTest, BodiesAboveTheLimitAreRejectedUnread) {
  const QString q = makeQueue(true);
  const QByteArray big(3 * 1024 * 1024, 'x');
  admin->PublishAll(q, {"small", big, QByteArray(1024, 'y'), "last"});
  auto c = makeClient();
  c->SetMaxMessageSize(1024 * 1024);
  Recorder rec(*c);
  connectAndOpen(*c);
  c->Consume("SOLVANE", q, "t", false, false, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.msgs.size() == 3; }, 10000));
  EXPECT_EQ(rec.bodies(), QStringList({"small", QString(1024, 'y'), "last"}));
  EXPECT_EQ(rec.errorCodes, QList<int>{TiotAMQPClassic::errBodyTooLarge});
  ASSERT_EQ(rec.errors.size(), 1);
  EXPECT_TRUE(rec.errors[0].contains("3145728 bytes")) << rec.errors[0].toStdString();
  c->Disconnect();
  EXPECT_EQ(drain(*admin, q + ".dlq"), QList<QByteArray>({big}));
  EXPECT_EQ(admin->MessageCount(q), 0u);
}

// While held, deliveries go back to the queue without an event; released, they come again.
TEST_F(AMQPTest, HeldMessagesGoBackToTheQueueWithoutAnEvent) {
  const QString q = makeQueue(true);
  auto c = makeClient();
  Recorder rec(*c);
  connectAndOpen(*c);
  c->SetHoldMessages(true);
  c->Consume("SOLVANE", q, "t1", false, false, false, false);
  admin->PublishAll(q, {"a", "b"});
  QTest::qWait(500);
  EXPECT_TRUE(rec.msgs.isEmpty());
  c->Cancel("SOLVANE", "t1");
  QTest::qWait(200);
  EXPECT_EQ(admin->MessageCount(q), 2u);
  c->SetHoldMessages(false);
  c->Consume("SOLVANE", q, "t2", false, false, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.msgs.size() == 2; }, 5000));
  EXPECT_EQ(rec.bodies(), QStringList({"a", "b"}));
  c->Disconnect();
  EXPECT_EQ(admin->MessageCount(q + ".dlq"), 0u);
}

// MessageSettled comes each time no delivery is left unsettled: one settled inside its event, one
// settled when its event returns, one given back held without an event, one that ends with its
// connection before its message event; never while one is still unsettled.
TEST_F(AMQPTest, MessageSettledComesOnceNoDeliveryIsUnsettled) {
  const QString q = makeQueue(true);
  admin->PublishAll(q, {"inside", "after", "held"});
  auto c = makeClient();
  c->SetPrefetchCount(3);
  Recorder rec(*c);
  QStringList seen; // the last message event, and whether a delivery is unsettled, at each signal
  QObject::connect(c.get(), &TiotAMQPClassic::MessageSettled,
                   [&] { seen << QStringLiteral("%1 %2").arg(rec.msgs.last().text).arg(c->MessagePending()); });
  rec.onMessage = [&](const Recorder::Msg &m) {
    if (m.text == "inside") {
      c->SettleMessage(TiotAMQPClassic::acceptAck);
      seen << "settled inside";
    }
    if (m.text == "after") {
      c->SetHoldMessages(true);
      c->Cancel("SOLVANE", "t"); // what it gives back is not delivered again
    }
    return 0;
  };
  connectAndOpen(*c);
  c->Consume("SOLVANE", q, "t", false, false, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 4; }, 5000)) << seen.join(", ").toStdString();
  QTest::qWait(200);
  EXPECT_EQ(seen, QStringList({"inside 0", "settled inside", "after 0", "after 0"}));
  EXPECT_EQ(rec.bodies(), QStringList({"inside", "after"}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return admin->MessageCount(q) == 1; }, 5000));
  c->Disconnect();

  // Its connection cut inside its invalid UTF-8 error event: it ends unsettled (the broker has it
  // back), and that end is its settle.
  auto d = makeClient();
  Recorder cut(*d);
  Proxy proxy;
  int settles = 0, pendingAtSettle = 0;
  QObject::connect(d.get(), &TiotAMQPClassic::MessageSettled, [&] {
    ++settles;
    pendingAtSettle += d->MessagePending();
  });
  QObject::connect(d.get(), &TiotAMQPClassic::OnError, [&](int code, const QString &) {
    if (code != TiotAMQPClassic::errInvalidUTF8) return;
    proxy.cut();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !d->Connected(); }, 5000));
    EXPECT_EQ(settles, 0) << "settled while it was still taken";
  });
  const QString q2 = makeQueue(true);
  admin->PublishAll(q2, {QByteArray("cut \xff")});
  connectAndOpen(*d, proxy.port());
  d->Consume("SOLVANE", q2, "t", false, false, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return cut.count("disconnected") == 1; }, 5000));
  QTest::qWait(200);
  EXPECT_EQ(settles, 1);
  EXPECT_EQ(pendingAtSettle, 0);
  EXPECT_FALSE(d->MessagePending());
  EXPECT_TRUE(cut.msgs.isEmpty());
  EXPECT_TRUE(QTest::qWaitFor([&] { return admin->MessageCount(q2) == 1; }, 5000));
}

TEST_F(AMQPTest, TwoConsumersOnOneChannelCancelByTagAndBound) {
  const QString q = makeQueue();
  auto c = makeClient();
  Recorder rec(*c);
  connectAndOpen(*c);
  c->Consume("SOLVANE", q, "c1", false, true, false, false);
  c->Consume("SOLVANE", q, "c2", false, true, false, false);
  EXPECT_EQ(c->ConsumerTags("SOLVANE"), QStringList({"c1", "c2"}));
  EXPECT_EQ(admin->ConsumerCount(q), 2u);
  admin->PublishAll(q, {"a", "b", "c", "d"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.msgs.size() == 4; }, 5000));
  QSet<QString> tags;
  for (const auto &m : rec.msgs) tags << m.tag;
  EXPECT_EQ(tags, QSet<QString>({"c1", "c2"}));

  c->Cancel("SOLVANE", "c1");
  EXPECT_EQ(c->ConsumerTags("SOLVANE"), QStringList({"c2"}));
  EXPECT_EQ(expectFailure([&] { c->Cancel("SOLVANE", "c1"); }).Code(), TiotAMQPClassic::errUnknownConsumer);
  rec.msgs.clear();
  admin->PublishAll(q, {"e", "f", "g"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.msgs.size() == 3; }, 5000));
  for (const auto &m : rec.msgs) EXPECT_EQ(m.tag, "c2");

  // With a bound, one more consumer cancels the oldest.
  c->SetMaxConsumersPerChannel(2);
  c->Consume("SOLVANE", q, "c3", false, true, false, false);
  c->Consume("SOLVANE", q, "c4", false, true, false, false);
  EXPECT_EQ(c->ConsumerTags("SOLVANE"), QStringList({"c3", "c4"}));
  EXPECT_EQ(admin->ConsumerCount(q), 2u);

  // The queue deleted under its consumers: the broker cancels them, the connection stays.
  admin->DeleteQueue(q);
  EXPECT_TRUE(QTest::qWaitFor([&] { return c->ConsumerTags("SOLVANE").isEmpty(); }, 5000));
  EXPECT_TRUE(c->Connected());
  c->Consume("SOLVANE", makeQueue(), "c5", false, true, false, false);
  EXPECT_EQ(c->ConsumerTags("SOLVANE"), QStringList({"c5"}));
}

TEST_F(AMQPTest, ConsumeOnMissingQueueFailsAndEndsTheConnection) {
  auto c = makeClient();
  Recorder rec(*c);
  connectAndOpen(*c);
  const EiotAMQPClassic e = expectFailure(
      [&] { c->Consume("SOLVANE", "test.amqp.no-such-queue", "t", false, true, false, false); });
  EXPECT_EQ(e.Code(), 404);
  EXPECT_TRUE(e.Description().contains("NOT_FOUND")) << e.what();
  EXPECT_FALSE(c->Connected());
  EXPECT_EQ(rec.events.last(), "disconnected 404"); // raised before the call failed
  c->Disconnect();                                  // already gone: no error
  EXPECT_EQ(expectFailure([&] { c->Consume("NOPE", "q", "t", false, true, false, false); }).Code(),
            TiotAMQPClassic::errNotConnected);
}

TEST_F(AMQPTest, HandlerExceptionsBecomeErrorEventsAndInvalidUtf8IsReported) {
  const QString q = makeQueue(true);
  auto c = makeClient();
  Recorder rec(*c);
  QObject::connect(c.get(), &TiotAMQPClassic::OnConnected, [](int, const QString &) {
    throw std::runtime_error("boom");
  });
  rec.onMessage = [](const Recorder::Msg &m) -> int {
    if (m.text == "[1]") throw std::runtime_error("Invalid class typecast");
    return 0;
  };
  connectAndOpen(*c); // the throwing handler does not fail the call
  EXPECT_TRUE(c->Connected());
  ASSERT_EQ(rec.errors.size(), 1);
  EXPECT_EQ(rec.errors[0], "An unhandled error occurred in the Connected event handler: boom");
  EXPECT_EQ(rec.errorCodes[0], -1);

  // The accept value stands as the handler left it when it threw: 0, so the message is settled.
  admin->PublishAll(q, {"[1]", QByteArray("{\"a\":\"\xff\xfe\"}")});
  c->Consume("SOLVANE", q, "t", false, false, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.msgs.size() == 2; }, 5000));
  ASSERT_EQ(rec.errors.size(), 3);
  EXPECT_EQ(rec.errors[1], "An unhandled error occurred in the MessageIn event handler: Invalid class typecast");
  EXPECT_EQ(rec.errorCodes[2], TiotAMQPClassic::errInvalidUTF8);
  EXPECT_EQ(rec.msgs[1].bytes, QByteArray("{\"a\":\"\xff\xfe\"}")); // raw bytes kept
  EXPECT_TRUE(rec.msgs[1].text.contains(QChar(0xFFFD)));
  const int second = rec.events.lastIndexOf("message");
  EXPECT_EQ(rec.events.value(second - 1), "error 112"); // reported just before its message event
  c->Disconnect();
  EXPECT_EQ(admin->MessageCount(q), 0u);
}

// The error event for a body that is not valid UTF-8 is raised on behalf of a delivery that is
// already running: a handler of it that dispatches lets no later delivery in before that one's
// message event has run and settled, and what it says of the delivery holds for that event.
TEST_F(AMQPTest, AnErrorEventForADeliveryLetsNoLaterDeliveryInFirst) {
  const QString q = makeQueue(true);
  admin->PublishAll(q, {QByteArray("bad \xff 1"), "good 2", QByteArray("bad \xff 3"), "good 4"});
  auto c = makeClient();
  Recorder rec(*c);
  int inError = 0, nestedInError = 0;
  QStringList pendingInError;
  QObject::connect(c.get(), &TiotAMQPClassic::OnError, [&](int code, const QString &) {
    if (code != TiotAMQPClassic::errInvalidUTF8) return;
    ++inError;
    pendingInError << QStringLiteral("%1 %2").arg(c->MessagePending()).arg(c->ReceivedMessageBody());
    QTest::qWait(300); // what came meanwhile (all four, with this prefetch) waits
    --inError;
  });
  rec.onMessage = [&](const Recorder::Msg &) {
    nestedInError += inError > 0;
    return 0;
  };
  connectAndOpen(*c);
  c->Consume("SOLVANE", q, "t", false, false, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.msgs.size() == 4; }, 10000));
  EXPECT_EQ(rec.bodies(), QStringList({"bad \uFFFD 1", "good 2", "bad \uFFFD 3", "good 4"}));
  EXPECT_EQ(pendingInError, QStringList({"1 bad \uFFFD 1", "1 bad \uFFFD 3"}));
  EXPECT_EQ(nestedInError, 0);
  c->Disconnect();
  EXPECT_EQ(admin->MessageCount(q), 0u);
  EXPECT_EQ(admin->MessageCount(q + ".dlq"), 0u);
}

// Whatever the events raised on a delivery's behalf let through may end its connection or hold
// messages. A delivery of an ended connection then gets no message event (the broker sends it
// again, flagged as redelivered); a held one goes back to the queue. Inside the message event,
// MessageValid says the same.
TEST_F(AMQPTest, ADeliveryEndedOrHeldWhileItsEventsDispatchIsNotHandled) {
  const QString q = makeQueue(true);
  auto c = makeClient();
  Recorder rec(*c);
  std::function<void()> inError;
  QObject::connect(c.get(), &TiotAMQPClassic::OnError, [&](int code, const QString &) {
    if (code == TiotAMQPClassic::errInvalidUTF8 && inError) inError();
  });

  // The connection ends inside the error event.
  {
    Proxy proxy;
    inError = [&] {
      proxy.cut();
      EXPECT_TRUE(QTest::qWaitFor([&] { return !c->Connected(); }, 5000));
    };
    connectAndOpen(*c, proxy.port());
    admin->PublishAll(q, {QByteArray("cut \xff")});
    c->Consume("SOLVANE", q, "t1", false, false, false, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.count("disconnected") == 1; }, 5000));
    QTest::qWait(200);
    EXPECT_TRUE(rec.msgs.isEmpty());
  }
  inError = nullptr;
  connectAndOpen(*c);
  c->Consume("SOLVANE", q, "t2", false, false, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.msgs.size() == 1; }, 5000));
  EXPECT_TRUE(rec.msgs[0].redelivered);
  c->Cancel("SOLVANE", "t2");

  // Messages held inside the error event.
  inError = [&] { c->SetHoldMessages(true); };
  rec.msgs.clear();
  admin->PublishAll(q, {QByteArray("held \xff")});
  c->Consume("SOLVANE", q, "t3", false, false, false, false);
  QTest::qWait(500);
  EXPECT_TRUE(rec.msgs.isEmpty());
  c->Cancel("SOLVANE", "t3");
  QTest::qWait(200);
  EXPECT_EQ(admin->MessageCount(q), 1u);
  inError = nullptr;
  c->SetHoldMessages(false);
  c->Consume("SOLVANE", q, "t4", false, false, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.msgs.size() == 1; }, 5000));
  c->Disconnect();

  // Inside the message event: valid until the connection ends under it.
  {
    Proxy proxy;
    QList<bool> valid;
    rec.onMessage = [&](const Recorder::Msg &) {
      valid << c->MessageValid();
      proxy.cut();
      EXPECT_TRUE(QTest::qWaitFor([&] { return !c->Connected(); }, 5000));
      valid << c->MessageValid();
      return 0;
    };
    connectAndOpen(*c, proxy.port());
    admin->PublishAll(q, {"valid"});
    c->Consume("SOLVANE", q, "t5", false, false, false, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return valid.size() == 2; }, 5000));
    EXPECT_EQ(valid, QList<bool>({true, false}));
  }
  EXPECT_EQ(admin->MessageCount(q + ".dlq"), 0u);
}

// A consumer tag the broker answers while the call's wait runs a loop in which the connection is
// replaced belongs to the connection that ended: the new one does not list it, so the bound
// never tries to cancel it there.
TEST_F(AMQPTest, AConsumerStartedOnAConnectionReplacedDuringTheCallIsNotListedOnTheNewOne) {
  const QString q = makeQueue();
  auto c = makeClient();
  Recorder rec(*c);
  connectAndOpen(*c);
  bool replaced = false;
  QTimer::singleShot(0, [&] {
    // A dialog's loop, say, inside the call's wait: the answer comes, then a new connection.
    QTest::qWait(500);
    c->Disconnect();
    connectAndOpen(*c);
    replaced = true;
  });
  c->Consume("SOLVANE", q, "old", false, true, false, false);
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(c->ConsumerTags("SOLVANE").isEmpty());
  c->SetMaxConsumersPerChannel(1);
  c->Consume("SOLVANE", q, "new1", false, true, false, false);
  c->Consume("SOLVANE", q, "new2", false, true, false, false);
  EXPECT_EQ(c->ConsumerTags("SOLVANE"), QStringList{"new2"});
  EXPECT_TRUE(c->Connected());
  EXPECT_EQ(rec.count("disconnected"), 1);
}

// An accept value out of range requeues the message; the error event that says so comes once
// the requeue is on its way, so what runs inside it finds the delivery settled.
TEST_F(AMQPTest, AnInvalidAcceptValueIsReportedOnceTheRequeueIsSent) {
  const QString q = makeQueue(true);
  admin->PublishAll(q, {"odd", "next"});
  auto c = makeClient();
  c->SetPrefetchCount(1);
  Recorder rec(*c);
  rec.onMessage = [](const Recorder::Msg &m) { return m.text == "odd" && !m.redelivered ? 7 : 0; };
  bool backInsideError = false;
  QObject::connect(c.get(), &TiotAMQPClassic::OnError, [&](int code, const QString &) {
    if (code != TiotAMQPClassic::errInvalidAccept) return;
    // With a prefetch of one, the broker sends again only what it has been given back.
    backInsideError = QTest::qWaitFor([&] { return rec.msgs.size() >= 2; }, 3000);
  });
  connectAndOpen(*c);
  c->Consume("SOLVANE", q, "t", false, false, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.msgs.size() == 3; }, 10000));
  EXPECT_TRUE(backInsideError);
  EXPECT_EQ(rec.bodies(), QStringList({"odd", "odd", "next"}));
  EXPECT_TRUE(rec.msgs[1].redelivered);
  c->Disconnect();
  EXPECT_EQ(admin->MessageCount(q), 0u);
}

TEST_F(AMQPTest, PaymentsQueueDeadLettersRejectedMessages) {
  // The queue that scripts/broker-start configures for the service.
  const QString q = envValue("SLVPAY_BROKER_QUEUE"), dlq = envValue("SLVPAY_BROKER_DLQ");
  admin->PurgeQueue(q);
  admin->PurgeQueue(dlq);
  admin->PublishAll(q, {"good", "bad"});
  auto c = makeClient();
  Recorder rec(*c);
  rec.onMessage = [](const Recorder::Msg &m) { return m.text == "bad" ? 3 : 0; };
  connectAndOpen(*c);
  c->Consume("SOLVANE", q, "t", false, false, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rec.msgs.size() == 2; }, 5000));
  c->Disconnect();
  EXPECT_EQ(admin->MessageCount(q), 0u);
  EXPECT_EQ(drain(*admin, dlq), QList<QByteArray>({"bad"}));
}

// Each way of losing the connection ends in the disconnected event and Connected() false.
TEST_F(AMQPTest, ConnectionLossRaisesDisconnected) {
  struct Case {
    const char *name;
    std::function<void(Proxy &)> breakIt;
    int withinMs;
  };
  const QString ctl = envValue("SLVPAY_BROKER_CTL");
  const QList<Case> cases = {
      {"socket closed", [](Proxy &p) { p.cut(); }, 2000},
      {"missed heartbeats", [](Proxy &p) { p.freeze(); }, 6000}, // heartbeat 2 s: lost after 2 beats
      {"closed by the broker",
       [&](Proxy &) {
         QProcess::execute(ctl, {"close_all_connections", "test: closed by the broker"});
       },
       15000},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Proxy proxy;
    auto c = makeClient();
    c->SetHeartbeat(2);
    Recorder rec(*c);
    connectAndOpen(*c, proxy.port());
    ASSERT_TRUE(c->Connected());
    QTest::qWait(2500); // heartbeats flow both ways: the connection outlives one interval
    ASSERT_TRUE(c->Connected());
    QElapsedTimer t;
    t.start();
    k.breakIt(proxy);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !c->Connected(); }, k.withinMs)) << t.elapsed();
    EXPECT_EQ(rec.count("disconnected"), 1);
    EXPECT_EQ(expectFailure([&] { c->CreateChannel("X"); }).Code(), TiotAMQPClassic::errNotConnected);
  }
}

// A broker of its own, stopped under a live connection.
TEST_F(AMQPTest, BrokerStoppedRaisesDisconnectedWithinHeartbeatWindow) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Free ports of the moment, so that runs of other builds do not collide with this broker.
  QList<int> ports;
  {
    QTcpServer s[3];
    for (auto &srv : s) {
      ASSERT_TRUE(srv.listen(QHostAddress::LocalHost, 0));
      ports << srv.serverPort();
    }
  }
  QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
  pe.insert("SLVPAY_BROKER_DIR", dir.path());
  pe.insert("SLVPAY_BROKER_TLS_PORT", QString::number(ports[0]));
  pe.insert("SLVPAY_BROKER_PORT", QString::number(ports[1]));
  pe.insert("SLVPAY_BROKER_DIST_PORT", QString::number(ports[2]));
  pe.insert("SLVPAY_BROKER_PASSWORD", "second-broker");
  auto script = [&](const char *name) {
    QProcess p;
    p.setProcessEnvironment(pe);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(SLVPAY_SOURCE_DIR "/scripts/") + name, {});
    return p.waitForFinished(90000) && p.exitCode() == 0;
  };
  ASSERT_TRUE(script("broker-start"));
  qputenv("SLVPAY_AMQP_CACERT", dir.filePath("tls/ca.pem").toLocal8Bit());
  auto c = makeClient("second-broker");
  c->SetHeartbeat(5);
  Recorder rec(*c);
  bool connected = false;
  try {
    connectAndOpen(*c, ports[0]);
    connected = c->Connected();
  } catch (const std::exception &e) {
    ADD_FAILURE() << e.what();
  }
  QElapsedTimer t;
  t.start();
  EXPECT_TRUE(script("broker-stop"));
  if (connected) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !c->Connected(); }, 2 * 5000 + 2000)) << t.elapsed();
    EXPECT_EQ(rec.count("disconnected"), 1);
  }
}

} // namespace
