// The intake in this process against the local broker, where its dialogs, the store's locks and
// the operator's commands meet the traffic: a refused message is settled before its dialog, a
// batch's failure is judged by its own fault even when another's runs inside its dialog, a fault
// of the service's own configuration dead-letters nothing, a body above the cap is refused
// unread, and STOP pressed in the middle of deliveries shows nothing and loses nothing.
#include "e2e_env.h"

#include "SysFuncSolvane.h"

#include <QScopeGuard>
#include <QTextBlock>

namespace {

class IntakeBrokerTest : public EndToEndTest {
protected:
  void TearDown() override {
    if (locker.isValid()) {
      locker = QSqlDatabase();
      QSqlDatabase::removeDatabase(QStringLiteral("intake-broker-locker"));
    }
    EndToEndTest::TearDown();
  }

  // Decides on the error dialogs only; any other closes at once.
  void decideDialogs(std::function<bool(const Shown &, bool first)> decideOne) {
    decide = [decideOne](const Shown &s, bool first) { return s.kind != "TfrmCMN001" || decideOne(s, first); };
  }
  int dialogsWith(const QString &no, const QString &text) const {
    int n = 0;
    for (const Shown &s : shown) n += s.no == no && s.msg.contains(text);
    return n;
  }

  // Another connection to the store that takes its write lock and gives it back.
  void lockStore() {
    if (!locker.isValid()) {
      locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("intake-broker-locker"));
      locker.setDatabaseName(dataDir + "/store.db");
      ASSERT_TRUE(locker.open());
    }
    QSqlQuery q(locker);
    ASSERT_TRUE(q.exec("BEGIN EXCLUSIVE")) << q.lastError().text().toStdString();
  }
  void unlockStore() {
    QSqlQuery q(locker);
    EXPECT_TRUE(q.exec("ROLLBACK")) << q.lastError().text().toStdString();
  }

  // The store refuses the row of one reference for its values (a constraint), whoever sends it.
  void refuseReference(const QString &reference) {
    sql("store.db", QStringLiteral("CREATE TRIGGER [refuse %1] BEFORE INSERT ON DocQueues WHEN NEW.Reference = '%1'"
                                   " BEGIN SELECT RAISE(ABORT, 'refused by the store'); END")
                        .arg(reference));
  }

  QSqlDatabase locker;
};

// A refused message is in the dead letters while its dialog is still open: the dialog holds
// nothing but itself.
TEST_F(IntakeBrokerTest, ARefusedMessageIsDeadLetteredWhileItsDialogIsStillOpen) {
  startService();
  refuseReference("E2E-2");
  struct Case {
    const char *name;
    QByteArray body;
    QString dialog;
  };
  const QList<Case> cases = {
      {"a field failing its check", R"({"txnId":1,"timeStamp":"2025-07-17T10:00:00Z"})", "000-012"},
      {"a statement refused for its values", valid(2), "900001"},
  };
  quint32 dead = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    watcher->setHolding(true);
    QString openNo;
    qint64 deadWhileOpen = -1;
    QElapsedTimer sinceOpen;
    Every20ms operator_([&] {
      auto *dlg = qobject_cast<TfrmCMN001 *>(QApplication::activeModalWidget());
      if (!dlg) return false;
      if (!sinceOpen.isValid()) sinceOpen.start();
      openNo = dlg->xErrorNo;
      deadWhileOpen = admin->MessageCount(dlq);
      // The broker moves a rejected message to the dead letters a moment after the reject.
      if (deadWhileOpen < dead + 1 && sinceOpen.elapsed() < 5000) return false;
      watcher->setHolding(false);
      return true;
    });
    admin->Publish(queue, c.body);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sinceOpen.isValid() && openErrorDialogs() == 0; }, 20000))
        << messages().join('\n').toStdString();
    ++dead;
    EXPECT_EQ(openNo, c.dialog);
    EXPECT_EQ(deadWhileOpen, qint64(dead));
  }
  EXPECT_EQ(rowCount(), 0);
  EXPECT_EQ(admin->MessageCount(queue), 0u);
  EXPECT_EQ(admin->MessageCount(dlq), dead);
}

// A body above the window's cap (SLVPAY_MAX_MESSAGE_BYTES, 4 MiB unless set) is refused when its
// header arrives: dead-lettered with its log line, no dialog; one at the cap is stored.
TEST_F(IntakeBrokerTest, ABodyAboveTheCapIsDeadLetteredWithItsLogLineAndOneAtTheCapIsStored) {
  const qint64 cap = TfrmMAIN000::MaxMessageBytes();
  auto sized = [](int id, qint64 size) {
    const QByteArray empty = valid(id, R"(,"note":"")");
    return valid(id, R"(,"note":")" + QByteArray(size - empty.size(), 'n') + R"(")");
  };
  const QByteArray atCap = sized(30, cap), overCap = sized(31, cap + 1);
  ASSERT_EQ(atCap.size(), cap);
  ASSERT_EQ(overCap.size(), cap + 1);
  startService();
  admin->PublishAll(queue, {atCap, overCap, valid(32)});

  ASSERT_TRUE(QTest::qWaitFor([&] { return rowCount() == 2 && admin->MessageCount(dlq) == 1; }, 30000))
      << rowCount() << " rows, " << admin->MessageCount(dlq) << " dead letters\n"
      << messages().join('\n').toStdString();
  EXPECT_EQ(references(), (QStringList{"E2E-30", "E2E-32"}));
  const QStringList refused = messages().filter(QRegularExpression(R"(^Error Occured : \[115\] )"));
  ASSERT_EQ(refused.size(), 1) << messages().join('\n').toStdString();
  EXPECT_TRUE(refused[0].contains(QString::number(cap + 1))) << refused[0].toStdString();
  EXPECT_EQ(logCount("Message received!"), 2);
  EXPECT_TRUE(shown.isEmpty()) << dialogNumbers().join(',').toStdString();
  EXPECT_FALSE(window->Closed());
}

// A payment with a stray byte that is not UTF-8 is stored, the byte read as U+FFFD: in its
// column as the character, in Response as its escape. Nothing goes to the dead letters.
TEST_F(IntakeBrokerTest, APaymentWithAByteThatIsNotUtf8IsStoredWithAReplacementCharacter) {
  startService();
  const QByteArray stray = "{\"txnId\":11,\"reference\":\"R\xffX\",\"amount\":\"10.50\","
                           "\"timeStamp\":\"2025-07-17T10:00:00Z\",\"debitAccount\":{\"orgName\":\"Caf\xe9\"}}";
  admin->PublishAll(queue, {stray, valid(12)});

  ASSERT_TRUE(QTest::qWaitFor([&] { return rowCount() == 2; }, 30000))
      << rowCount() << " rows\n" << messages().join('\n').toStdString();
  const QString fffd(QChar::ReplacementCharacter);
  EXPECT_EQ(sql("store.db", "SELECT Reference FROM DocQueues WHERE TxnId = 11").toString(), "R" + fffd + "X");
  EXPECT_EQ(sql("store.db", "SELECT DebOrgName FROM DocQueues WHERE TxnId = 11").toString(), "Caf" + fffd);
  EXPECT_EQ(sql("store.db", "SELECT Response FROM DocQueues WHERE TxnId = 11").toString(),
            R"({"txnId":11,"reference":"R\uFFFDX","amount":"10.50","timeStamp":"2025-07-17T10:00:00Z",)"
            R"("debitAccount":{"orgName":"Caf\uFFFD"}})");
  EXPECT_EQ(logCount("Invalid response received"), 0) << messages().join('\n').toStdString();
  EXPECT_TRUE(shown.isEmpty()) << dialogNumbers().join(',').toStdString();
  EXPECT_EQ(admin->MessageCount(queue), 0u);
  EXPECT_EQ(admin->MessageCount(dlq), 0u);
}

// A body in which an object repeats a member name is stored like any other: each field takes
// the first member of its name ("a" and "\u0061" are one name), Response keeps every member, and
// the next message is stored after it. Nothing goes to the dead letters.
TEST_F(IntakeBrokerTest, ABodyThatRepeatsAMemberNameIsStoredWithTheFirstValueAndTheNextAfterIt) {
  startService();
  const QByteArray flat = R"({"txnId":1,"reference":"DUP-first","amount":1.00,"amount":1000000.00,)"
                          R"("reference":"DUP-second","timeStamp":"2025-07-17T10:00:00Z","txnId":2})";
  const QByteArray escapedFirst = R"({"txnId":9018,"reference":"E2E-9018","\u0061mount":"7.25","amount":"8.00",)"
                                  R"("timeStamp":"2025-07-17T10:00:00Z"})";
  const QByteArray lines = R"(,"lines":[{"sku":"a"},{"sku":"b","qty":1,"sku":"c"}])";
  admin->PublishAll(queue, {flat, valid(9014, R"(,"debitAccount":{"orgId":1,"orgName":"A","orgId":2})"),
                            valid(9015, lines), valid(9016, R"(,"\u0061mount":"99.00")"), escapedFirst, valid(9017)});

  ASSERT_TRUE(QTest::qWaitFor([&] { return rowCount() == 6; }, 30000))
      << rowCount() << " rows, " << admin->MessageCount(dlq) << " dead letters\n"
      << messages().join('\n').toStdString();
  EXPECT_EQ(referencesInStoringOrder(),
            (QStringList{"DUP-first", "E2E-9014", "E2E-9015", "E2E-9016", "E2E-9018", "E2E-9017"}));
  auto stored = [&](const QString &column, const QString &reference) {
    return sql("store.db", QStringLiteral("SELECT %1 FROM DocQueues WHERE Reference = '%2'").arg(column, reference))
        .toString();
  };
  EXPECT_EQ(stored("TxnId", "DUP-first"), "1");
  EXPECT_EQ(stored("Amount", "DUP-first").toDouble(), 1.0);
  EXPECT_EQ(stored("Response", "DUP-first"), QString::fromUtf8(flat));
  EXPECT_EQ(stored("DebOrgId", "E2E-9014"), "1");
  EXPECT_EQ(stored("Response", "E2E-9015"), QString::fromUtf8(valid(9015, lines)));
  EXPECT_EQ(stored("Amount", "E2E-9016").toDouble(), 10.5);
  EXPECT_EQ(stored("Response", "E2E-9016"), QString::fromUtf8(valid(9016, R"(,"amount":"99.00")")));
  EXPECT_EQ(stored("Amount", "E2E-9018").toDouble(), 7.25);
  EXPECT_EQ(logCount("Invalid response received"), 0) << messages().join('\n').toStdString();
  EXPECT_TRUE(shown.isEmpty()) << dialogNumbers().join(',').toStdString();
  EXPECT_EQ(admin->MessageCount(queue), 0u);
  EXPECT_EQ(admin->MessageCount(dlq), 0u);
}

// One batch fails inside the dialog of another, each for a fault of its own kind. Whichever
// is outside, the message refused for its values is dead-lettered at its first delivery, and the
// valid one that met the locked store is requeued (never dead-lettered, even when it came
// redelivered) and stored once the lock is gone.
TEST_F(IntakeBrokerTest, ABatchFailingInsideAnothersDialogDoesNotChangeHowTheOtherIsJudged) {
  startService();
  const QString refusedRef = "E2E-900";
  refuseReference(refusedRef);
  const QByteArray refused = valid(900), locked = valid(901);
  auto isRefusedOnes = [](const Shown &s) { return s.msg.contains("refused by the store"); };

  struct Case {
    const char *name;
    bool refusedOutside;
  };
  for (const Case c : {Case{"the refused one outside, the locked one inside its dialog", true},
                       Case{"the locked one, redelivered, outside; the refused one inside its dialog", false}}) {
    SCOPED_TRACE(c.name);
    shown.clear();
    sql("store.db", "DELETE FROM DocQueues");
    int lockedDialogs = 0;
    bool innerDone = false;
    QElapsedTimer outerOpen;
    if (c.refusedOutside) {
      // In the refused one's dialog: the store locked, then the valid one arrives and meets
      // the lock (past the 5 s busy time-out); once its own dialog is seen the lock goes.
      decideDialogs([&](const Shown &s, bool first) {
        if (isRefusedOnes(s)) {
          if (!outerOpen.isValid()) {
            outerOpen.start();
            lockStore();
            admin->Publish(queue, locked);
          }
          return innerDone || outerOpen.elapsed() > 30000;
        }
        if (first && ++lockedDialogs == 1) unlockStore();
        innerDone = true;
        return true;
      });
      admin->Publish(queue, refused);
    } else {
      // The valid one meets the locked store twice; in the dialog of its redelivery the lock
      // goes and the refused one is sent.
      lockStore();
      decideDialogs([&](const Shown &s, bool first) {
        if (isRefusedOnes(s)) {
          innerDone = true;
          return true;
        }
        if (first && ++lockedDialogs == 2) {
          outerOpen.start();
          unlockStore();
          admin->Publish(queue, refused);
        }
        // Long enough for a delivery in this dialog to be handled to its end.
        return lockedDialogs != 2 || innerDone || outerOpen.elapsed() > 2000;
      });
      admin->Publish(queue, locked);
    }

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return rowCount() == 1 && admin->MessageCount(dlq) >= 1 && openErrorDialogs() == 0; }, 60000))
        << rowCount() << " rows, " << admin->MessageCount(dlq) << " dead letters\n"
        << messages().join('\n').toStdString();
    QTest::qWait(500); // a requeued one would be back now
    EXPECT_EQ(references(), QStringList{"E2E-901"});
    EXPECT_EQ(drain(dlq), QList<QByteArray>{refused});
    EXPECT_EQ(admin->MessageCount(queue), 0u);
    // The refused one came once: its first failure was judged as its own.
    EXPECT_EQ(dialogsWith("900001", "refused by the store"), 1) << dialogNumbers().join(',').toStdString();
    EXPECT_GE(lockedDialogs, c.refusedOutside ? 1 : 2);
    EXPECT_EQ(dialogsWith("900001", ""), 1 + lockedDialogs);
    decideDialogs([](const Shown &, bool) { return true; });
  }
}

// A blank debtors' branch is the service's configuration, not the messages': nothing is
// dead-lettered, each poll tick tries one message and pauses again, the unattended dialogs
// stop at their bound, and once the configuration is fixed and START run again every message is
// stored.
TEST_F(IntakeBrokerTest, ABlankDebtorsBranchDeadLettersNothingAndEverythingIsStoredOnceItIsSet) {
  sql("store.db", "UPDATE SysBRShare SET SHDEB = '' WHERE CO = 'DEMO'");
  startService();
  ASSERT_TRUE(sfg_IsBlank(gDebBranch)) << gDebBranch.toStdString();
  QList<QByteArray> bodies;
  for (int i = 1; i <= 20; ++i) bodies << valid(600 + i);

  watcher->setHolding(true);
  // Ticks come faster than the poll timer's 5 s, each from a timer of its own, so they go on
  // inside the dialogs they open.
  const int kTicks = kMaxOpenErrorDialogs + 6;
  int ticksRun = 0, most = 0;
  std::function<void()> tickLater = [&] {
    QTimer::singleShot(150, window.get(), [&] {
      if (ticksRun >= kTicks) return;
      ++ticksRun;
      tickLater();
      window->PollTimerTimer(window->PollTimer);
    });
  };
  qint64 deadWhileHeld = -1;
  int storedWhileHeld = -1;
  QElapsedTimer t;
  t.start();
  Every20ms operator_([&] {
    most = qMax(most, openErrorDialogs());
    if (ticksRun < kTicks && t.elapsed() < 30000) return false;
    if (t.elapsed() < 1000) return false;
    deadWhileHeld = admin->MessageCount(dlq);
    storedWhileHeld = rowCount();
    watcher->setHolding(false);
    return true;
  });
  admin->PublishAll(queue, bodies);
  tickLater();
  ASSERT_TRUE(QTest::qWaitFor([&] { return deadWhileHeld >= 0 && openErrorDialogs() == 0; }, 60000));
  EXPECT_EQ(ticksRun, kTicks);
  EXPECT_EQ(deadWhileHeld, 0);
  EXPECT_EQ(storedWhileHeld, 0);
  EXPECT_EQ(most, kMaxOpenErrorDialogs);
  EXPECT_FALSE(messages().filter(QRegularExpression(R"(^Error 000-012 not shown \()")).isEmpty());
  EXPECT_FALSE(messages().filter(QRegularExpression(R"(^Intake paused: the service's own part of the row is blank)"))
                   .isEmpty());
  EXPECT_EQ(admin->MessageCount(dlq), 0u);
  EXPECT_EQ(rowCount(), 0);

  sql("store.db", "UPDATE SysBRShare SET SHDEB = '001' WHERE CO = 'DEMO'");
  window->btnStopClick(nullptr);
  window->btnStartClick(nullptr);
  ASSERT_EQ(gDebBranch, "001");
  tick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowCount() == bodies.size(); }, 30000))
      << rowCount() << " rows\n" << messages().join('\n').toStdString();
  QStringList expected;
  for (int i = 1; i <= 20; ++i) expected << QStringLiteral("E2E-%1").arg(600 + i);
  expected.sort();
  EXPECT_EQ(references(), expected);
  EXPECT_EQ(admin->MessageCount(queue), 0u);
  EXPECT_EQ(admin->MessageCount(dlq), 0u);
}

// STOP pressed while messages flow, inside a delivery (from the shortcut or the button) or
// between deliveries with a grid refresh pending: no dialog, the grid keeps its rows, and START
// again stores the rest; nothing is lost, stored twice or dead-lettered.
TEST_F(IntakeBrokerTest, StopPressedDuringTrafficShowsNothingAndStartAgainStoresTheRest) {
  const int total = 300;
  QList<QByteArray> bodies;
  for (int i = 1; i <= total; ++i) bodies << valid(1000 + i);
  admin->PublishAll(queue, bodies);
  int delivered = 0;
  QObject::connect(window->AMQP, &TiotAMQPClassic::OnMessageIn, window.get(), [&] { ++delivered; });

  enum class Moment { InsideADeliveryByShortcut, BetweenDeliveriesWithARefreshPending, InsideADeliveryByButton };
  struct Try {
    const char *name;
    Moment moment;
    int after; // deliveries since the last START
  };
  const QList<Try> tries = {
      {"inside a delivery, by the shortcut", Moment::InsideADeliveryByShortcut, 30},
      {"between deliveries, a grid refresh pending", Moment::BetweenDeliveriesWithARefreshPending, 40},
      {"inside a delivery, by the button", Moment::InsideADeliveryByButton, 40},
  };
  bool first = true;
  for (const Try &t : tries) {
    SCOPED_TRACE(t.name);
    bool pressed = false;
    const int after = delivered + t.after;
    QMetaObject::Connection hook;
    if (t.moment != Moment::BetweenDeliveriesWithARefreshPending) {
      // Pressed as a delivery logs its arrival: inside its handling, before its row is committed.
      hook = QObject::connect(window->memLog, &QPlainTextEdit::textChanged, [&] {
        if (pressed || delivered < after) return;
        if (!window->memLog->document()->lastBlock().text().endsWith("Message received!")) return;
        pressed = true;
        if (t.moment == Moment::InsideADeliveryByShortcut) window->acStop->trigger();
        else window->btnStop->click();
      });
    }
    const auto unhook = qScopeGuard([&] { QObject::disconnect(hook); });
    // The start-up (START with AUTO) first, START pressed again later; a tick starts the consumer.
    if (first) startUp();
    else window->btnStartClick(nullptr);
    first = false;
    ASSERT_TRUE(window->AMQP->Connected()) << messages().join('\n').toStdString();
    tick();
    if (t.moment == Moment::BetweenDeliveriesWithARefreshPending) {
      // Short waits, so the check comes between deliveries rather than after the last: the
      // rebuild the last stored one asked for waits longer than that.
      QElapsedTimer waited;
      waited.start();
      while (delivered < after && waited.elapsed() < 30000) QTest::qWait(1);
      window->btnStopClick(nullptr);
      pressed = true;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return pressed; }, 30000)) << delivered << " delivered";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->AMQP->Connected() && visible(window->btnStart); }, 15000));
    const int storedAtStop = rowCount();
    QTest::qWait(1000); // a rebuild left asked for would run now
    EXPECT_TRUE(shown.isEmpty()) << dialogNumbers().join(',').toStdString() << ": "
                                 << (shown.isEmpty() ? std::string() : shown.last().msg.toStdString());
    shown.clear();
    EXPECT_GT(storedAtStop, 0);
    EXPECT_LT(storedAtStop, total);
    EXPECT_EQ(rowCount(), storedAtStop) << "rows stored after STOP";
    EXPECT_GE(window->grdLines->RowCount(), 2) << "the grid was cleared";
    EXPECT_TRUE(messages().filter("Error Occured").isEmpty())
        << messages().filter("Error Occured").join('\n').toStdString();
  }
  window->btnStartClick(nullptr);
  tick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowCount() == total; }, 60000)) << rowCount() << " rows";
  QTest::qWait(500);
  EXPECT_EQ(rowCount(), total) << "a row stored twice";
  QStringList expected;
  for (int i = 1; i <= total; ++i) expected << QStringLiteral("E2E-%1").arg(1000 + i);
  expected.sort();
  EXPECT_EQ(references(), expected);
  EXPECT_EQ(admin->MessageCount(queue), 0u);
  EXPECT_EQ(admin->MessageCount(dlq), 0u);
  EXPECT_TRUE(shown.isEmpty()) << dialogNumbers().join(',').toStdString();
}

// Another program's change to the day (a document number set, a row deleted) shows on the next
// tick, with a refused message's dialog left open and a day read in parts.
TEST_F(IntakeBrokerTest, AnotherProgramsChangeShowsOnTheNextTickUnderADialogLeftOpen) {
  startService();
  admin->PublishAll(queue, {valid(1), valid(2, R"(,"status":"Succeeded")"), valid(3)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowCount() == 3; }, 30000)) << messages().join('\n').toStdString();
  sql("store.db", QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                 "INSERT INTO DocQueues (CO, Branch, DTODate, TxnId, Status, DocNo) "
                                 "SELECT d.CO, d.Branch, d.DTODate, 1000 + i, 'Succeeded', '' FROM n, "
                                 "(SELECT CO, Branch, DTODate FROM DocQueues LIMIT 1) d")
                      .arg(2 * TfrmMAIN000::kGridReadRows));
  const int day = rowCount() - 1;

  // The grid holds the day's rows without E2E-1, and E2E-2's in the colour of a processed row.
  auto gridShowsTheChange = [&] {
    const TAdvStringGrid *g = window->grdLines->Grid();
    if (g->RowCount() - g->FixedRows != day) return false;
    bool processed = false;
    for (int r = g->FixedRows; r < g->RowCount(); ++r) {
      const QString reference = g->Cells(1, r);
      if (reference == "E2E-1") return false;
      if (reference == "E2E-2") processed = g->RowColor(r) == QColor(0xD9, 0xFF, 0xD9);
    }
    return processed;
  };
  watcher->setHolding(true);
  int ticksAtChange = -1, ticksUntilShown = -1;
  bool done = false;
  Every20ms operator_([&] {
    if (openErrorDialogs() == 0) return false;
    if (ticksAtChange < 0) {
      sql("store.db", "UPDATE DocQueues SET DocNo = 'INV-2' WHERE Reference = 'E2E-2'");
      sql("store.db", "DELETE FROM DocQueues WHERE Reference = 'E2E-1'");
      ticksAtChange = ticks;
      return false;
    }
    const bool shown = gridShowsTheChange();
    if (!shown && ticks - ticksAtChange <= 3) return false;
    if (shown) ticksUntilShown = ticks - ticksAtChange;
    done = true;
    watcher->setHolding(false);
    return true;
  });
  const auto release = qScopeGuard([&] { watcher->setHolding(false); });
  admin->Publish(queue, R"({"txnId":4,"timeStamp":"2025-07-17T10:00:00Z"})"); // fails its check

  ASSERT_TRUE(QTest::qWaitFor([&] { return done && openErrorDialogs() == 0; }, 60000));
  ASSERT_GE(ticksUntilShown, 0) << "not shown three ticks after the change; the grid's rows: "
                                << window->grdLines->Grid()->RowCount() << " of " << day << ", first "
                                << window->grdLines->Grid()->Cells(1, 1).toStdString() << ", ticks " << ticks << "\n"
                                << messages().join('\n').toStdString();
  EXPECT_LE(ticksUntilShown, 1);
  EXPECT_EQ(dialogNumbers(), QStringList{"000-012"});
  EXPECT_EQ(admin->MessageCount(dlq), 1u);
}

} // namespace
