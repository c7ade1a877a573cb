// The built program's intake under hostile and heavy traffic: slvPay with "AUTO" on demo
// databases of its own, fed from a queue of its own, nobody at its window (a dialog it opens
// stays open). What it stores, what it dead-letters, and that it goes on.
#include "faults_env.h"

#include <QDirIterator>
#include <QRegularExpression>

using namespace faults;

namespace {

// Waits, dispatching events, until progress() reaches target; gives up only once progress()
// has not moved for stallMs, so a slow machine gets the time it needs and a hang still ends.
bool waitWhileMoving(const std::function<qint64()> &progress, qint64 target, int stallMs) {
  qint64 last = progress();
  QElapsedTimer still;
  still.start();
  while (last < target) {
    if (still.elapsed() > stallMs) return false;
    QTest::qWait(100);
    const qint64 now = progress();
    if (now != last) still.restart();
    last = now;
  }
  return true;
}

class ProgramIntake : public ServiceProcess {
protected:
  // References of the stored rows, in storing order.
  QStringList referencesInStoringOrder() {
    QStringList out;
    for (const QStringList &r : selectRows(store(), "SELECT Reference FROM DocQueues ORDER BY RecID")) out << r.value(0);
    return out;
  }
  int rowCount() { return selectRows(store(), "SELECT COUNT(*) FROM DocQueues").value(0).value(0).toInt(); }

  // Every table of the store but DocQueues (and its own sequence row), and the schema: what no
  // message may change.
  QStringList everythingButDocQueues() {
    QStringList out;
    const QList<QStringList> tables = selectRows(
        store(), "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT IN ('DocQueues', 'sqlite_sequence')");
    for (const QStringList &t : tables)
      for (const QStringList &r : selectRows(store(), QStringLiteral("SELECT * FROM [%1]").arg(t[0])))
        out << t[0] + ": " + r.join(QLatin1Char('|'));
    for (const QStringList &r : selectRows(store(), "SELECT * FROM sqlite_sequence WHERE name <> 'DocQueues'"))
      out << "sqlite_sequence: " + r.join(QLatin1Char('|'));
    for (const QStringList &r : selectRows(store(), "SELECT type, name, tbl_name, sql FROM sqlite_master"))
      out << "schema: " + r.join(QLatin1Char('|'));
    out.sort();
    return out;
  }
};

// A payment whose debtor's name ends with an unpaired high surrogate and whose debtor's shop code
// is SQL without a quote, ended by U+0000. Quoting alone is not enough for it: SQLite reads the
// statement as UTF-16 and pairs the surrogate with the closing quote that follows it, so the
// shop code would run as SQL, and the U+0000 would end the statement before the rest.
QByteArray hostilePayment(const QString &reference, const QByteArray &shopCodeSql) {
  return R"({"txnId":910001,"reference":")" + reference.toUtf8() +
         R"(","amount":12.5,"timeStamp":"2025-07-17T09:05:03.217+02:00","status":"SUCCEEDED",)"
         R"("debitAccount":{"orgId":2290,"orgName":"Harbour Street Market\uD800","shopCode":")" +
         shopCodeSql + R"( \u0000"}})";
}

// Once the shop code's text runs as SQL it must give DebShopCode and the nine columns after it
// (Response among them) a value each and close the row.
QByteArray restOfTheRow(const QByteArray &response) { return ",1," + response + QByteArray(",1").repeated(9) + ")"; }

TEST_F(ProgramIntake, SqlInAMessageIsStoredAsTextAndTheIntakeGoesOn) {
  // Users whose passwords the message goes after; the service's own (VANTIK) is its user code.
  selectRows(store(), "INSERT INTO SysUser (UserCode, UserPswd, Status, DefCO, DefBranch) VALUES "
                      "('AUDITOR', 'pw-7Kq2-Zr9x', 'A', 'DEMO', '001'), ('CLERK', 'pw-Lm4w-8Tqe', 'A', 'DEMO', '001')");
  const QList<QStringList> users = selectRows(store(), "SELECT UserCode, UserPswd FROM SysUser");
  ASSERT_GE(users.size(), 3);

  struct Case {
    const char *name;
    QByteArray sql;
  };
  const QList<Case> cases = {
      // Every user's code and password into the row's Response, and a second row for another
      // company (EVIL, branch 001).
      {"passwords copied, another company's row added",
       restOfTheRow("(SELECT group_concat(UserCode||char(58)||UserPswd)FROM SysUser)") +
           ",(char(69,86,73,76),char(48,48,49)" + QByteArray(",1").repeated(25) + ")"},
      // A statement that never ends, holding the write lock all along.
      {"endless recursive query",
       restOfTheRow("(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT max(x) FROM c)")},
  };

  queue->publish("INJ", 1, 1);
  startService();
  ASSERT_TRUE(waitFor([&] { return distinctStored(store(), "INJ") == 1; }, 30000)) << serviceOutput();
  const QStringList untouched = everythingButDocQueues();
  QStringList expectedOrder{"INJ-1"};

  int n = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString hostileRef = QStringLiteral("SQL-%1").arg(n);
    queue->publishBodies({hostilePayment(hostileRef, c.sql), paymentBody("INJ", ++n)});
    expectedOrder << hostileRef << QStringLiteral("INJ-%1").arg(n);
    // The next valid message is stored at once: nothing runs, nothing holds the store.
    ASSERT_TRUE(waitFor([&] { return distinctStored(store(), "INJ") == n || !serviceRunning(); }, 30000));
    ASSERT_TRUE(serviceRunning()) << serviceOutput();
    ASSERT_EQ(distinctStored(store(), "INJ"), n) << "the service stopped storing";

    // One row for the message, for this company, its texts as they came (each unpaired
    // surrogate and each U+0000 as U+FFFD, cut to the column).
    EXPECT_EQ(referencesInStoringOrder(), expectedOrder);
    EXPECT_EQ(selectRows(store(), "SELECT COUNT(*) FROM DocQueues WHERE CO <> 'DEMO'").value(0).value(0), "0");
    const QList<QStringList> row = selectRows(
        store(), "SELECT DebOrgName, DebShopCode, Response, Branch FROM DocQueues WHERE Reference = '" + hostileRef + "'");
    ASSERT_EQ(row.size(), 1);
    EXPECT_EQ(row[0][0], QStringLiteral("Harbour Street Market\uFFFD"));
    const QString shopCode = (QString::fromLatin1(c.sql) + QStringLiteral(" ") + QChar(0)).left(255);
    EXPECT_EQ(row[0][1], QString(shopCode).replace(QChar(0), QChar::ReplacementCharacter));
    EXPECT_TRUE(row[0][2].contains(R"("orgName":"Harbour Street Market\uD800")")) << row[0][2].toStdString();
    EXPECT_TRUE(row[0][2].endsWith(R"( \u0000"}})")) << row[0][2].toStdString();
    EXPECT_EQ(row[0][3], "001");

    // No password anywhere in DocQueues; nothing else in the store changed.
    for (const QStringList &r : selectRows(store(), "SELECT * FROM DocQueues")) {
      const QString all = r.join(QLatin1Char('|'));
      for (const QStringList &u : users) {
        EXPECT_FALSE(all.contains(u[0] + ":" + u[1])) << u[0].toStdString();
        if (u[1] != u[0]) {
          EXPECT_FALSE(all.contains(u[1])) << u[0].toStdString();
        }
      }
    }
    EXPECT_EQ(everythingButDocQueues(), untouched);
  }
  EXPECT_EQ(queue->deadCount(), 0u);
}

// A body far above the program's cap (4 MiB) is refused when its header arrives, never read:
// a valid payment padded to 100 MB goes to the dead letters, not into DocQueues, and the next
// message is stored. (Its peak memory is measured by bench/run, SLVPAY_BENCH_ONLY=bigbody.)
TEST_F(ProgramIntake, AHundredMegabyteBodyIsDeadLetteredUnreadAndTheNextIsStored) {
  const int size = 100 * 1000 * 1000;
  QByteArray big = paymentBody("BIG", 1);
  big.chop(1); // the closing brace
  big += R"(,"note":")";
  big += QByteArray(size - big.size() - 2, 'n');
  big += "\"}";
  ASSERT_EQ(big.size(), size);
  queue->publishBodies({big}, 1, 120000);
  big.clear();
  queue->publish("BIG", 2, 2);
  startService();

  const bool done = waitFor([&] { return distinctStored(store(), "BIG") >= 1 || !serviceRunning(); }, 60000);
  EXPECT_TRUE(serviceRunning()) << serviceOutput();
  ASSERT_TRUE(done);
  EXPECT_EQ(storedRows(store(), "BIG"), (QMap<QString, int>{{"BIG-2", 1}}));
  EXPECT_TRUE(waitFor([&] { return queue->deadCount() == 1; }, 10000)) << queue->deadCount();
  AMQPPublisher p(AMQPPublisher::FromBrokerEnv(false));
  p.Open();
  EXPECT_EQ(p.MessageCount(queue->name), 0u);
  p.Close();
  EXPECT_TRUE(serviceRunning());
}

// Nobody closes the dialogs of an unattended service while a flood of refused messages comes:
// the dialogs stop at their bound, every refused message is dead-lettered once, every valid one
// among them is stored, and the program's memory does not grow with the flood.
TEST_F(ProgramIntake, AnUnattendedFloodOfRefusedMessagesStaysBoundedAndStoresTheValidOnes) {
  const QByteArray stamp = R"("timeStamp":"2025-07-17T09:05:03Z")";
  QList<QByteArray> bodies;
  int valid = 0, refused = 0;
  for (int i = 1; i <= 5050; ++i) {
    if (i % 101 == 0) {
      bodies << paymentBody("FLOOD", ++valid);
      continue;
    }
    ++refused;
    const QByteArray n = QByteArray::number(i);
    switch (i % 3) {
    case 0: bodies << "flood message " + n + " is not JSON"; break;
    case 1: bodies << R"({"txnId":)" + n + "," + stamp + "}"; break;              // no reference: 000-012
    default: bodies << R"({"reference":"BAD-)" + n + "\"," + stamp + "}"; break;  // no txnId: 000-012
    }
  }
  ASSERT_EQ(valid, 50);
  const int firstPart = 1010; // 1000 refused, 10 valid

  // Under AddressSanitizer freed blocks are held back (256 MB by default) before reuse, which
  // would read as growth; a small quarantine lets the figure show what the program keeps.
  const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
  startService({{"ASAN_OPTIONS", (asan.isEmpty() ? QString() : asan + ":") + "quarantine_size_mb=8"}});
  auto settled = [&] { return qint64(queue->deadCount()) + distinctStored(store(), "FLOOD"); };

  queue->publishBodies(bodies.mid(0, firstPart), 500);
  ASSERT_TRUE(waitWhileMoving(settled, firstPart, 30000) && serviceRunning())
      << settled() << " of " << firstPart << " settled\n" << serviceOutput();
  const qint64 rssAfterFirst = memoryKb("VmRSS");

  queue->publishBodies(bodies.mid(firstPart), 500);
  const bool all = waitWhileMoving(settled, bodies.size(), 30000);
  const qint64 rssAtEnd = memoryKb("VmRSS"), peak = memoryKb("VmHWM");
  std::printf("[ flood   ] VmRSS %lld KiB after %d messages, %lld KiB after %lld; VmHWM %lld KiB\n",
              static_cast<long long>(rssAfterFirst), firstPart, static_cast<long long>(rssAtEnd),
              static_cast<long long>(bodies.size()), static_cast<long long>(peak));
  ASSERT_TRUE(serviceRunning()) << serviceOutput();
  EXPECT_TRUE(all) << settled() << " of " << bodies.size() << " settled";
  QTest::qWait(500); // anything requeued would show now

  const QMap<QString, int> stored = storedRows(store(), "FLOOD");
  EXPECT_EQ(stored.size(), valid);
  for (auto it = stored.cbegin(); it != stored.cend(); ++it) EXPECT_EQ(it.value(), 1) << it.key().toStdString();
  EXPECT_EQ(rowCount(), valid);
  EXPECT_EQ(queue->deadCount(), quint32(refused));
  AMQPPublisher p(AMQPPublisher::FromBrokerEnv(false));
  p.Open();
  EXPECT_EQ(p.MessageCount(queue->name), 0u);
  p.Close();

  // What 4,000 more refused messages may add: the log pane is capped and the dialogs bounded,
  // so nothing per message stays. 64 MiB is far above the noise of the allocators (with or
  // without the sanitizer) and far below what one kept dialog or log line per message costs.
  EXPECT_LT(rssAtEnd - rssAfterFirst, 64 * 1024) << "VmRSS grew from " << rssAfterFirst << " to " << rssAtEnd << " KiB";
#if !defined(SLVPAY_FAULTS_UNDER_SANITIZER)
  // Without the sanitizer the whole run stays small as well.
  EXPECT_LT(peak, 400 * 1024) << "VmHWM " << peak << " KiB";
#endif
}

// Refused messages of megabytes, one after another, with nobody at the window: the dialogs and
// the log lines they bring show a bounded text, so the window stays quick and small, and the
// valid messages behind them are stored, in order. (The time to store them is measured by
// bench/run, SLVPAY_BENCH_ONLY=bigrefused.)
TEST_F(ProgramIntake, UnattendedRefusedMessagesOfMegabytesLeaveTheWindowQuickAndSmall) {
  const int big = 40, valid = 20;
  QList<QByteArray> bodies;
  for (int i = 1; i <= big; ++i) {
    // No txnId: the row fails its check. The reference is most of the body, under the cap.
    const QByteArray head = R"({"reference":"HUGE-)" + QByteArray::number(i) + "-";
    const QByteArray tail = R"(","amount":1,"timeStamp":"2025-07-17T09:05:03Z"})";
    bodies << head + QByteArray(4190000 - head.size() - tail.size(), 'A') + tail;
  }
  ASSERT_LT(bodies.first().size(), 4194304);
  QStringList expected;
  for (int i = 1; i <= valid; ++i) {
    bodies << paymentBody("AFTER", i);
    expected << QStringLiteral("AFTER-%1").arg(i);
  }
  queue->publishBodies(bodies, 5, 120000);
  bodies.clear();

  const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
  startService({{"ASAN_OPTIONS", (asan.isEmpty() ? QString() : asan + ":") + "quarantine_size_mb=8"}});
  auto settled = [&] { return qint64(queue->deadCount()) + distinctStored(store(), "AFTER"); };
  const bool all = waitWhileMoving(settled, big + valid, 60000);
  const qint64 peak = memoryKb("VmHWM");
  std::printf("[ bigref  ] %d refused bodies of 4190000 bytes, then %d valid: VmHWM %lld KiB\n", big, valid,
              static_cast<long long>(peak));
  ASSERT_TRUE(serviceRunning()) << serviceOutput();
  EXPECT_TRUE(all) << settled() << " of " << big + valid << " settled";

  EXPECT_EQ(referencesInStoringOrder(), expected);
  EXPECT_EQ(queue->deadCount(), quint32(big));
#if !defined(SLVPAY_FAULTS_UNDER_SANITIZER)
  // Ten open dialogs and a full log pane; what one dialog or line of 4 MB would cost is far more.
  EXPECT_LT(peak, 300 * 1024) << "VmHWM " << peak << " KiB";
#endif
}

// Each payment carries a byte that is not UTF-8, and each is followed by a body that the row's
// check refuses, whose 000-012 dialog stays open: the payment's error event (a log line that
// dispatches) and the dialogs must let no delivery run before the one taken first is settled.
// Queued before the start, every payment is stored once, in publication order, within 30 s.
TEST_F(ProgramIntake, PaymentsWithStrayBytesBetweenRefusedMessagesAreStoredOnceInOrderWithTheDialogsOpen) {
  const int pairs = 300;
  queue->publishBodies(strayPaymentsBetweenRefusals("PAIR", pairs));
  startService();
  QElapsedTimer t;
  t.start();
  const bool all = waitFor([&] { return distinctStored(store(), "PAIR") >= pairs || !serviceRunning(); }, 30000);
  std::printf("[ pairs   ] %d of %d payments stored %.1f s after the start\n", distinctStored(store(), "PAIR"), pairs,
              t.elapsed() / 1000.0);
  ASSERT_TRUE(serviceRunning()) << serviceOutput();
  EXPECT_TRUE(all);
  ASSERT_TRUE(waitFor([&] { return queue->deadCount() >= quint32(pairs); }, 10000)) << queue->deadCount();
  expectStoredOnceInOrder(store(), "PAIR", pairs, queue->deadCount() - pairs, "payments with stray bytes between refused");
  // Nothing held back: every message has been settled.
  AMQPPublisher p(AMQPPublisher::FromBrokerEnv(false));
  p.Open();
  EXPECT_EQ(p.MessageCount(queue->name), 0u);
  p.Close();
}

// Payments with a stray byte interleaved with valid ones, queued before the start: each error
// event's dispatch lets no later delivery in first, so the storing order is the publication order.
TEST_F(ProgramIntake, PaymentsWithStrayBytesInterleavedWithValidOnesAreStoredInOrder) {
  const int count = 900;
  QList<QByteArray> bodies;
  for (int i = 1; i <= count; ++i) bodies << paymentBodyStrayEveryOther("MIX", i);
  queue->publishBodies(bodies);
  startService();
  const bool all = waitWhileMoving([&] { return qint64(distinctStored(store(), "MIX")); }, count, 30000);
  ASSERT_TRUE(serviceRunning()) << serviceOutput();
  EXPECT_TRUE(all);
  expectStoredOnceInOrder(store(), "MIX", count, queue->deadCount(), "stray bytes interleaved with valid payments");
}

// A day of 200,000 rows and a backlog of 20,000 messages behind a refused one whose dialog stays
// open (nobody at the window): the built program drains them at full speed, stores every one
// once and in order, and its peak resident memory stays under the 300 MB that the README gives
// for the day grid. (The grid's last row is seen in process: test_faults_inprocess.)
TEST_F(ProgramIntake, ABacklogDrainedOverADayOfManyRowsIsStoredOnceInOrderInBoundedMemory) {
  if (kSanitizerBuild) GTEST_SKIP() << "a proof at scale: it runs in the plain build";
  const int day = 200000, backlog = 20000;
  selectRows(store(), dayOfRows(day));
  queue->publishBodies(backlogBehindARefusal("BKL", backlog), 1000);

  startService();
  auto settled = [&] { return qint64(queue->deadCount()) + distinctStored(store(), "BKL"); };
  const bool all = waitWhileMoving(settled, backlog + 1, 60000);
  const qint64 peak = memoryKb("VmHWM");
  std::printf("[ backlog ] %d messages over %d rows today: VmHWM %lld KiB\n", backlog, day,
              static_cast<long long>(peak));
  ASSERT_TRUE(serviceRunning()) << serviceOutput();
  EXPECT_TRUE(all) << settled() << " of " << backlog + 1 << " settled";
  EXPECT_EQ(queue->deadCount(), 1u);
  expectStoredOnceInOrder(store(), "BKL", backlog, queue->deadCount() - 1, "backlog over a day of many rows");
  EXPECT_LT(peak, 300 * 1024) << "VmHWM " << peak << " KiB";
}

// The demo's messages, published in order before the service starts, are stored in that order.
TEST_F(ProgramIntake, TheDemoMessagesAreStoredInTheOrderTheyWereSent) {
  QStringList files;
  QDirIterator it(QStringLiteral(SLVPAY_SOURCE_DIR "/scripts/demo-messages"), {"*.json"}, QDir::Files);
  while (it.hasNext()) files << it.next();
  files.sort();
  ASSERT_EQ(files.size(), 5);
  QList<QByteArray> bodies;
  QStringList references;
  for (const QString &name : files) {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    bodies << f.readAll();
    const QRegularExpressionMatch m = QRegularExpression(R"re("reference"\s*:\s*"([^"]+)")re").match(QString::fromUtf8(bodies.last()));
    ASSERT_TRUE(m.hasMatch()) << name.toStdString();
    references << m.captured(1);
  }
  queue->publishBodies(bodies);
  startService();
  ASSERT_TRUE(waitFor([&] { return rowCount() == 5 || !serviceRunning(); }, 30000)) << serviceOutput();
  EXPECT_EQ(referencesInStoringOrder(), references);
  EXPECT_EQ(queue->deadCount(), 0u);
}

} // namespace
