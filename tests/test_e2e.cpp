// The main road end to end: the program's start-up with "AUTO" on the demo databases against
// the broker of scripts/broker-start (TLS on localhost:5671), messages published to the
// service's queue. The built slvPay where no dialog is expected; otherwise the same start-up in
// this process, whose dialogs are closed (or held open) as an operator would.
#include "e2e_env.h"

namespace {

TEST_F(EndToEndTest, ValidMessagesAreStoredOnceAndRefusedOnesAreDeadLettered) {
  startService();
  const QByteArray notJson = "not json at all", array = R"([{"txnId":9}])", notUtf8 = "{\"txnId\":1,\"x\":\xC3\x28}",
                   incomplete = "{}";
  const QList<QByteArray> bodies = {
      valid(1, R"(,"status":"Succeeded","debitAccount":{"orgId":"4","orgName":"Caf\u00e9 O'Neil"})"),
      notJson,
      valid(2),
      array,
      notUtf8,
      incomplete,
      valid(3, R"(,"reference":"dup-ignored","orderId":2.5)"),
  };
  admin->PublishAll(queue, bodies);

  ASSERT_TRUE(QTest::qWaitFor([&] { return rowCount() == 3 && admin->MessageCount(dlq) == 4; }, 20000))
      << rowCount() << " rows, " << admin->MessageCount(dlq) << " dead letters\n"
      << messages().join('\n').toStdString();
  QTest::qWait(500); // anything redelivered would arrive now
  EXPECT_EQ(logCount("Message received!"), bodies.size());
  EXPECT_EQ(rowCount(), 3);
  EXPECT_EQ(references(), (QStringList{"E2E-1", "E2E-2", "E2E-3"}));
  EXPECT_EQ(admin->MessageCount(queue), 0u);
  QList<QByteArray> refused{notJson, array, notUtf8, incomplete};
  std::sort(refused.begin(), refused.end());
  EXPECT_EQ(drain(dlq), refused);

  // The row as written: the debtors' branch, today's server date, the compact escaped body.
  EXPECT_EQ(count(QStringLiteral("TxnId = 1 AND Branch = '%1' AND DTODate = '%2' AND DebOrgId = 4"
                                 " AND DebOrgName = 'Caf\u00e9 O''Neil' AND Amount = 10.5")
                      .arg(gDebBranch, QDate::currentDate().toString("yyyy/MM/dd")))
                .toInt(),
            1);
  EXPECT_EQ(count(R"(TxnId = 1 AND Response LIKE '%"orgName":"Caf\u00E9 O''Neil"%')").toInt(), 1);
  EXPECT_EQ(count("TxnId = 3 AND OrderId = 0").toInt(), 1);

  // What the operator saw of the refused ones.
  EXPECT_EQ(dialogNumbers(), QStringList{"000-012"});
  EXPECT_EQ(logCount("Invalid response received"), 2);
  EXPECT_EQ(logCount("Error Occured : [-1] An unhandled error occurred in the MessageIn event handler: "
                     "Invalid class typecast"),
            1);
  EXPECT_EQ(messages().filter(QRegularExpression(R"(^Error Occured : \[112\] )")).size(), 1);
  // The grid shows today's rows of the debtors' branch.
  EXPECT_EQ(window->grdLines->RowCount(), 4);
}

// The built program, started as the operator starts it, with no dialog expected.
TEST_F(EndToEndTest, TheProgramStoresWhatItIsSent) {
  ASSERT_TRUE(QFile::copy(QStringLiteral(SLVPAY_BINARY_DIR "/service/slvPay"), exeDir + "/slvPay"));
  QFile(exeDir + "/slvPay").setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QList<QByteArray> bodies = {valid(11), "<xml/>", valid(12, R"(,"status":"Succeeded")"), "[]",
                                    valid(13, R"(,"createdByUser":"\u00c5sa","txnId":14)")};
  admin->PublishAll(queue, bodies); // waiting before the program starts

  QProcess program;
  program.setProgram(exeDir + "/slvPay");
  program.setArguments({"slvPay-DEMO", "DEMO", "001", "AUTO"});
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start();
  ASSERT_TRUE(program.waitForStarted());
  // START connects, the first tick (5 s) starts the consumer.
  const bool done = QTest::qWaitFor([&] { return rowCount() == 3 && admin->MessageCount(dlq) == 2; }, 25000);
  QTest::qWait(1000); // each acknowledgement follows its commit; let the last one reach the broker
  const bool running = program.state() == QProcess::Running;
  program.kill();
  program.waitForFinished();
  ASSERT_TRUE(done) << rowCount() << " rows, " << admin->MessageCount(dlq) << " dead letters";
  EXPECT_TRUE(running);
  EXPECT_EQ(references(), (QStringList{"E2E-11", "E2E-12", "E2E-13"}));
  EXPECT_EQ(count("TxnId = 13 AND CreatedByUser = '\u00c5sa'").toInt(), 1);
  EXPECT_EQ(admin->MessageCount(queue), 0u);
  EXPECT_EQ(drain(dlq), (QList<QByteArray>{"<xml/>", "[]"})); // sorted
}

// A full store is not the messages' fault: they go back to the queue, the intake pauses (one try
// per poll tick), nothing is dead-lettered, and all are stored once there is room again.
TEST_F(EndToEndTest, MessagesMeetingAFullStoreAreStoredOnceThereIsRoom) {
  startService();
  // The store may not grow past the pages it has (on the service's own connection).
  gData->Solvane->Execute({"PRAGMA max_page_count = 1"});
  const QByteArray filler = R"(,"note":")" + QByteArray(20000, 'n') + R"(")";
  admin->PublishAll(queue, {valid(21, filler), valid(22, filler), valid(23, filler)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->IntakePaused(); }, 10000)) << messages().join('\n').toStdString();
  EXPECT_TRUE(window->lblConnectionStatus->text().startsWith("Intake paused: the store database cannot take the row"))
      << window->lblConnectionStatus->text().toStdString();
  QTest::qWait(6000); // a tick tries once more and pauses again
  EXPECT_EQ(rowCount(), 0);
  EXPECT_EQ(admin->MessageCount(dlq), 0u);
  EXPECT_TRUE(dialogNumbers().contains("900001"));

  gData->Solvane->Execute({"PRAGMA max_page_count = 1073741823"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowCount() == 3; }, 20000)) << messages().join('\n').toStdString();
  EXPECT_EQ(references(), (QStringList{"E2E-21", "E2E-22", "E2E-23"}));
  EXPECT_FALSE(window->IntakePaused());
  EXPECT_EQ(admin->MessageCount(queue), 0u);
  EXPECT_EQ(admin->MessageCount(dlq), 0u);
  // One try per tick: the failures stay few however long the store was full.
  EXPECT_LE(logCount("Message received!"), 3 + 4);
}

// Nobody closes the dialogs: valid messages among refused ones are stored as they come, in the
// order they were sent; the open dialogs stay within their bound and the failures beyond it are
// logged; each refused message is dead-lettered once.
TEST_F(EndToEndTest, AnUnattendedStreamStoresEveryValidMessageWhileDialogsStayOpen) {
  startService();
  watcher->setHolding(true);
  QList<QByteArray> bodies;
  int valids = 0, refused = 0;
  for (int i = 0; i < 45; ++i) {
    if (i % 3 == 1) {
      bodies << QByteArray(R"({"txnId":)") + QByteArray::number(500 + i) + "}"; // no reference: 000-012
      ++refused;
    } else {
      bodies << valid(100 + i);
      ++valids;
    }
  }
  bodies << "not json";
  admin->PublishAll(queue, bodies);

  // Checked from inside whatever dialog loop is running.
  int most = 0, storedWhileHeld = -1, deadWhileHeld = -1;
  QElapsedTimer t;
  t.start();
  Every20ms operator_([&] {
    most = qMax(most, openErrorDialogs());
    const bool all = rowCount() == valids && admin->MessageCount(dlq) == quint32(refused + 1);
    if (!all && t.elapsed() < 20000) return false;
    storedWhileHeld = rowCount();
    deadWhileHeld = int(admin->MessageCount(dlq));
    watcher->setHolding(false);
    return true;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return storedWhileHeld >= 0 && openErrorDialogs() == 0; }, 40000));
  EXPECT_EQ(storedWhileHeld, valids) << messages().join('\n').toStdString();
  EXPECT_EQ(deadWhileHeld, refused + 1);
  EXPECT_EQ(most, kMaxOpenErrorDialogs);
  EXPECT_EQ(messages().filter(QRegularExpression(R"(^Error 000-012 not shown \(10 error dialogs open, \d+ not)"))
                .size(),
            refused - kMaxOpenErrorDialogs);
  // Delivery order is storing order.
  QStringList expected;
  for (int i = 0; i < 45; ++i)
    if (i % 3 != 1) expected << QStringLiteral("E2E-%1").arg(100 + i);
  EXPECT_EQ(referencesInStoringOrder(), expected);
  QTest::qWait(500);
  EXPECT_EQ(admin->MessageCount(queue), 0u);
  EXPECT_EQ(admin->MessageCount(dlq), quint32(refused + 1));
  EXPECT_FALSE(window->Closed());
}

// Every tick starts a consumer with a new tag; past the bound the oldest is cancelled. The broker
// stopped and started again: two ticks bring the service back, and it goes on storing.
TEST_F(EndToEndTest, ConsumersStayBoundedAndTheServiceComesBackAfterABrokerRestart) {
  startService();
  const QStringList first = window->AMQP->ConsumerTags("SOLVANE");
  QSet<QString> tags(first.begin(), first.end());
  for (int i = 0; i < 4; ++i) {
    tick();
    const QStringList now = window->AMQP->ConsumerTags("SOLVANE");
    ASSERT_FALSE(now.isEmpty());
    EXPECT_FALSE(tags.contains(now.last())) << now.last().toStdString();
    EXPECT_TRUE(QRegularExpression(R"(^consumerTag_\d{17}$)").match(now.last()).hasMatch());
    tags.insert(now.last());
    EXPECT_LE(now.size(), TfrmMAIN000::kMaxConsumers);
  }
  EXPECT_EQ(window->AMQP->ConsumerTags("SOLVANE").size(), TfrmMAIN000::kMaxConsumers);
  EXPECT_EQ(admin->ConsumerCount(queue), quint32(TfrmMAIN000::kMaxConsumers));
  admin->Publish(queue, valid(41));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowCount() == 1; }, 10000));

  const QString ctl = envValue("SLVPAY_BROKER_CTL");
  admin->Close();
  ASSERT_EQ(QProcess::execute(ctl, {"stop_app"}), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window->AMQP->Connected(); }, 15000));
  EXPECT_TRUE(visible(window->imgServerRed));
  EXPECT_TRUE(visible(window->btnStart)); // the window shows START while the service polls on
  QTest::qWait(5500);                      // a tick or two finds no broker
  ASSERT_EQ(QProcess::execute(ctl, {"start_app"}), 0);

  const int ticksAtStart = ticks;
  admin->Open();
  admin->Publish(queue, valid(42));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowCount() == 2; }, 20000)) << messages().join('\n').toStdString();
  EXPECT_LE(ticks - ticksAtStart, 2);
  EXPECT_TRUE(visible(window->imgServerGreen));
  EXPECT_FALSE(messages().filter("[ConnectToAMQP] Error connecting: ").isEmpty());
  EXPECT_LE(admin->ConsumerCount(queue), quint32(TfrmMAIN000::kMaxConsumers));
  EXPECT_EQ(references(), (QStringList{"E2E-41", "E2E-42"}));
}

// A queue the broker does not know: each tick logs the failure, drops the connection, pauses and
// connects again.
TEST_F(EndToEndTest, AMissingQueueFailsEachConsumerStartAndReconnects) {
  setParam(209, "slvpay.no-such-queue");
  startUp();
  ASSERT_TRUE(window->AMQP->Connected());
  pauses.asked.clear();
  const int mark = messages().size();
  EXPECT_FALSE(window->FetchMessages());
  const QStringList log = messages().mid(mark);
  ASSERT_FALSE(log.isEmpty());
  EXPECT_EQ(log.filter(QRegularExpression(R"(^\[FetchMessages\] Error consuming messages: 404: )")).size(), 1)
      << log.join('\n').toStdString();
  EXPECT_EQ(pauses.asked, QList<int>{5000});
  EXPECT_TRUE(log.contains("Disconnected from server!"));
  EXPECT_EQ(log.last(), "Connected to rabbit message queuing services.");
  EXPECT_TRUE(window->AMQP->Connected());
  EXPECT_TRUE(shown.isEmpty()) << dialogNumbers().join(',').toStdString();
}

} // namespace
