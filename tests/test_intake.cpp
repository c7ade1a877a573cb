// The message intake on the demo databases, without a broker: every reading rule of the message
// format, the row as stored (cuts, quoting, the compact escaped body, server date, DEB branch),
// and each refused case with its log line or dialog and how the delivery is settled.
#include "test_main000_env.h"

#include "AMQPClassic.h"
#include "Json.h"

#include <QSqlError>
#include <QSqlRecord>
#include <QTest>

namespace {

using Accept = TiotAMQPClassic::AcceptValues;

class IntakeTest : public ServiceWindowTest {
protected:
  void SetUp() override {
    ServiceWindowTest::SetUp();
    // No broker: an empty host fails the connect at once. The debtors' branch differs from the
    // login branch, so the row shows which one it took.
    sql("store.db", "UPDATE SYSParameter SET ParamValue = '' WHERE ModCode = 'SYS' AND ParamNo = 205");
    sql("store.db", "INSERT OR REPLACE INTO SysBRShare (CO, Branch, SHSTK, SHCRD, SHDEB, SHGLG, SHPUR, SHVIP)"
                    " VALUES ('DEMO', '001', '001', '001', 'DEB9', '001', '001', '001')");
    window->Arguments << QStringLiteral("AUTO");
    startUp();
    ASSERT_TRUE(shown.isEmpty()) << dialogNumbers().join(',').toStdString();
    ASSERT_TRUE(window->PollTimer->isActive());
    window->PollTimer->stop(); // ticks would only try the missing broker again
    ASSERT_EQ(gDebBranch, "DEB9");
    mark = messages().size();
  }

  struct Result {
    int accept = -1;
    QStringList log;    // messages logged by the delivery
    QStringList dialogs; // numbers of the dialogs it showed
    QString thrown;     // what left the intake, if anything
  };
  Result deliver(const QByteArray &body, bool redelivered = false) {
    Result r;
    shown.clear();
    mark = messages().size();
    r.accept = 99; // the intake must set it
    try {
      window->ReceiveMessage(body, redelivered, r.accept);
    } catch (const std::exception &e) {
      r.thrown = QString::fromUtf8(e.what());
    }
    r.log = messages().mid(mark);
    r.dialogs = dialogNumbers();
    return r;
  }

  // DocQueues rows, oldest first, column name -> value as text.
  QList<QMap<QString, QString>> rows() {
    QList<QMap<QString, QString>> out;
    {
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("intake-rows"));
      db.setDatabaseName(dataDir + "/store.db");
      EXPECT_TRUE(db.open());
      QSqlQuery q(db);
      EXPECT_TRUE(q.exec("SELECT * FROM DocQueues ORDER BY RecID"));
      while (q.next()) {
        QMap<QString, QString> row;
        const QSqlRecord rec = q.record();
        for (int i = 0; i < rec.count(); ++i) row.insert(rec.fieldName(i), q.value(i).toString());
        out << row;
      }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("intake-rows"));
    return out;
  }

  int mark = 0;
};

// A valid message with its keys in order; `extra` goes in before the closing brace.
QByteArray message(const QByteArray &extra = {}) {
  return R"({"txnId":1001,"reference":"REF-1","timeStamp":"2025-07-17T09:00:00Z")" +
         (extra.isEmpty() ? QByteArray() : "," + extra) + "}";
}

TEST_F(IntakeTest, AFullMessageIsStoredAsOneRowWithEveryColumn) {
  const QByteArray body = R"({
    "txnId": 123456,
    "reference": "PAY-0001",
    "amount": 250.75,
    "feeAmount": 2.5,
    "profitAmount": 1.25,
    "timeStamp": "2025-07-17T08:59:12.345Z",
    "status": "Succeeded",
    "txnType": "Payment",
    "createdByUser": "till7@shop",
    "organisationId": 77,
    "shopCode": "SH-01",
    "orderId": 9001,
    "debitAccount": {"orgId": 12, "orgName": "Acme Ltd", "shopCode": "DS-9"},
    "unknownKey": [1, 2, {"x": null}]
  })";
  const Result r = deliver(body);

  EXPECT_EQ(r.accept, Accept::acceptAck);
  EXPECT_EQ(r.log, QStringList{"Message received!"});
  EXPECT_TRUE(r.dialogs.isEmpty()) << r.dialogs.join(',').toStdString();
  const auto all = rows();
  ASSERT_EQ(all.size(), 1);
  const QMap<QString, QString> expected = {
      {"CO", "DEMO"},
      {"Branch", "DEB9"},
      {"TxnId", "123456"},
      {"Reference", "PAY-0001"},
      {"Amount", "250.75"},
      {"FeeAmount", "2.5"},
      {"ProfitAmount", "1.25"},
      {"TimeStamp", "2025-07-17T08:59:12.345Z"},
      {"Status", "Succeeded"},
      {"TxnType", "Payment"},
      {"CreatedByUser", "till7@shop"},
      {"OrderId", "9001"},
      {"OrganisationId", "77"},
      {"ShopCode", "SH-01"},
      {"DebOrgId", "12"},
      {"DebOrgName", "Acme Ltd"},
      {"DebShopCode", "DS-9"},
      {"Response", R"({"txnId":123456,"reference":"PAY-0001","amount":250.75,"feeAmount":2.5,"profitAmount":1.25,)"
                   R"("timeStamp":"2025-07-17T08:59:12.345Z","status":"Succeeded","txnType":"Payment",)"
                   R"("createdByUser":"till7@shop","organisationId":77,"shopCode":"SH-01","orderId":9001,)"
                   R"("debitAccount":{"orgId":12,"orgName":"Acme Ltd","shopCode":"DS-9"},)"
                   R"("unknownKey":[1,2,{"x":null}]})"},
      {"TxTp", ""},
      {"TillNo", ""},
      {"DocNo", ""},
      {"Account", ""},
      {"SourceBranch", ""},
      {"DTODate", "2025/07/17"},
      {"DTOTime", "09:05:03"},
      {"DTOUser", "VANTIK"},
      {"DTOMacID", gPCName.left(20)},
  };
  for (auto it = expected.begin(); it != expected.end(); ++it)
    EXPECT_EQ(all[0].value(it.key()), it.value()) << it.key().toStdString();
  // The grid is rebuilt with the new row a little later, not before the acknowledgement.
  EXPECT_NE(window->grdLines->Cells(1, 1), "PAY-0001");
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->grdLines->Cells(1, 1) == "PAY-0001"; }, 5000));
}

// Many stored messages in a row ask for one rebuild, which shows all of them; a rebuild started
// directly (START, the poll tick) serves a request still waiting.
TEST_F(IntakeTest, StoredMessagesInABurstMergeIntoOneRebuildThatShowsThemAll) {
  int rebuilds = 0;
  QObject::connect(window->grdLines->model(), &QAbstractItemModel::dataChanged, window.get(), [&] { ++rebuilds; });
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "then a tick" : "waited for");
    rebuilds = 0;
    sql("store.db", "DELETE FROM DocQueues");
    for (int i = 1; i <= 5; ++i) {
      const Result r = deliver(message(QStringLiteral(R"("orderId":%1)").arg(i).toUtf8()));
      ASSERT_EQ(r.accept, Accept::acceptAck);
    }
    EXPECT_EQ(rebuilds, 0) << "the grid was rebuilt before the burst ended";
    if (direct) window->BuildGrid();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rebuilds > 0; }, 5000));
    QTest::qWait(1000); // nothing more comes
    EXPECT_EQ(rebuilds, 1);
    ASSERT_EQ(window->grdLines->RowCount(), 6);
    for (int r = 1; r <= 5; ++r) EXPECT_EQ(window->grdLines->Cells(9, r), QString::number(6 - r)) << "row " << r;
  }
}

// A rebuild asked for by stored messages that cannot read the server date reports it as the
// message handler reports its errors: after the date's own dialog, one error line.
TEST_F(IntakeTest, AMergedRebuildThatCannotReadTheServerDateLogsItAsTheMessageHandlerDoes) {
  ASSERT_EQ(deliver(message()).accept, Accept::acceptAck);
  const QString before = window->grdLines->Cells(1, 1);
  mark = messages().size();
  cmn->CloseDB_Common();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty() && messages().size() > mark; }, 5000));
  EXPECT_EQ(dialogNumbers(), QStringList{"SFG-007"});
  EXPECT_EQ(logged().mid(mark), QStringList{"! <- Error Occured : [-1] An unhandled error occurred in the MessageIn "
                                            "event handler: 'Not Found' is not a valid date"});
  EXPECT_EQ(window->grdLines->Cells(1, 1), before);
}

// One stored row per body: each reading rule, the defaults, the cuts and the quoting.
TEST_F(IntakeTest, EachReadingRuleGivesItsColumnValue) {
  const QString long150 = QString(150, QLatin1Char('r'));
  struct Case {
    const char *name;
    QByteArray body;
    QMap<QString, QString> expect;
  };
  const QList<Case> cases = {
      {"only the three tested keys", message(),
       {{"TxnId", "1001"}, {"Amount", "0"}, {"FeeAmount", "0"}, {"ProfitAmount", "0"}, {"Status", ""},
        {"TxnType", ""}, {"CreatedByUser", ""}, {"OrderId", "0"}, {"OrganisationId", "0"}, {"ShopCode", ""},
        {"DebOrgId", "0"}, {"DebOrgName", ""}, {"DebShopCode", ""}}},
      {"whole number as a string", R"({"txnId":"42","reference":"R","timeStamp":"t","orderId":"-7"})",
       {{"TxnId", "42"}, {"OrderId", "-7"}}},
      {"decimal number as a string", message(R"("amount":"12.75","feeAmount":"-3","profitAmount":"1e2")"),
       {{"Amount", "12.75"}, {"FeeAmount", "-3"}, {"ProfitAmount", "100"}}},
      {"comma decimal is not a number", message(R"("amount":"12,5")"), {{"Amount", "0"}}},
      {"number as text keeps its writing", R"({"txnId":5,"reference":12345.50,"timeStamp":1e3})",
       {{"Reference", "12345.50"}, {"TimeStamp", "1e3"}}},
      {"true and false", message(R"("status":true,"txnType":false,"organisationId":true,"amount":true,"feeAmount":false)"),
       {{"Status", "true"}, {"TxnType", "false"}, {"OrganisationId", "1"}, {"Amount", "1"}, {"FeeAmount", "0"}}},
      {"null gives the default", message(R"("status":null,"orderId":null,"amount":null)"),
       {{"Status", ""}, {"OrderId", "0"}, {"Amount", "0"}}},
      {"unreadable integers", message(R"("orderId":1.5,"organisationId":"abc","debitAccount":{"orgId":2147483648})"),
       {{"OrderId", "0"}, {"OrganisationId", "0"}, {"DebOrgId", "0"}}},
      {"integer range ends", message(R"("orderId":-2147483648,"organisationId":2147483647)"),
       {{"OrderId", "-2147483648"}, {"OrganisationId", "2147483647"}}},
      {"arrays and objects leave text defaults", message(R"("shopCode":["a"],"status":{"s":1},"amount":[1])"),
       {{"ShopCode", ""}, {"Status", ""}, {"Amount", "0"}}},
      {"names match exactly", R"({"txnId":1,"reference":"first","TimeStamp":"x","timeStamp":"t"})",
       {{"TxnId", "1"}, {"Reference", "first"}, {"TimeStamp", "t"},
        {"Response", R"({"txnId":1,"reference":"first","TimeStamp":"x","timeStamp":"t"})"}}},
      {"the same name in different objects", message(R"("orgId":5,"debitAccount":{"orgId":6},"x":[{"orgId":7}])"),
       {{"DebOrgId", "6"}}},
      // a repeated name: the first member counts, Response keeps every member
      {"the first of a repeated name counts",
       R"({"txnId":1,"txnId":2,"reference":"first","amount":1.00,"amount":1000000.00,"reference":"second",)"
       R"("timeStamp":"t"})",
       {{"TxnId", "1"}, {"Reference", "first"}, {"Amount", "1"},
        {"Response", R"({"txnId":1,"txnId":2,"reference":"first","amount":1.00,"amount":1000000.00,)"
                     R"("reference":"second","timeStamp":"t"})"}}},
      {"a first member null or unreadable gives the default, not the second",
       message(R"("status":null,"status":"S","orderId":1.5,"orderId":7,"feeAmount":"x","feeAmount":2)"),
       {{"Status", ""}, {"OrderId", "0"}, {"FeeAmount", "0"}}},
      {"a repeated name in debitAccount",
       message(R"("debitAccount":{"orgId":1,"orgName":"A","orgName":"B","orgId":2})"),
       {{"DebOrgId", "1"}, {"DebOrgName", "A"}}},
      {"a repeated debitAccount: the first object counts",
       message(R"("debitAccount":{"orgId":1},"debitAccount":{"orgId":2,"orgName":"B"})"),
       {{"DebOrgId", "1"}, {"DebOrgName", ""}}},
      {"a repeated name in an object nothing reads", message(R"("lines":[{"n":1},{"n":2,"n":3}])"),
       {{"TxnId", "1001"},
        {"Response", R"({"txnId":1001,"reference":"REF-1","timeStamp":"2025-07-17T09:00:00Z",)"
                     R"("lines":[{"n":1},{"n":2,"n":3}]})"}}},
      {"names the same once decoded, the escaped one first", message(R"("\u0061mount":5,"amount":6)"),
       {{"Amount", "5"},
        {"Response", R"({"txnId":1001,"reference":"REF-1","timeStamp":"2025-07-17T09:00:00Z",)"
                     R"("amount":5,"amount":6})"}}},
      {"names the same once decoded, the plain one first", message(R"("amount":5,"\u0061mount":6)"), {{"Amount", "5"}}},
      {"names the same once bad bytes are read", message("\"k\xff\":1,\"k\xfe\":2,\"txnType\":\"T\""),
       {{"TxnType", "T"},
        {"Response", R"({"txnId":1001,"reference":"REF-1","timeStamp":"2025-07-17T09:00:00Z",)"
                     R"("k\uFFFD":1,"k\uFFFD":2,"txnType":"T"})"}}},
      {"debitAccount null", message(R"("debitAccount":null)"), {{"DebOrgId", "0"}, {"DebOrgName", ""}}},
      {"debitAccount as text", message(R"("debitAccount":"Acme")"), {{"DebOrgName", ""}, {"DebShopCode", ""}}},
      {"debitAccount as array", message(R"("debitAccount":[{"orgId":1}])"), {{"DebOrgId", "0"}}},
      {"debitAccount keys read only inside it", message(R"("orgName":"outer","debitAccount":{"orgId":"9"})"),
       {{"DebOrgId", "9"}, {"DebOrgName", ""}}},
      {"quotes in every text",
       message(R"("status":"it's","txnType":"a'b","createdByUser":"O'Brien","shopCode":"'","debitAccount":{"orgName":"Bob's","shopCode":"''"})"),
       {{"Reference", "REF-1"}, {"Status", "it's"}, {"TxnType", "a'b"}, {"CreatedByUser", "O'Brien"},
        {"ShopCode", "'"}, {"DebOrgName", "Bob's"}, {"DebShopCode", "''"}}},
      {"non-ASCII letters decoded in columns, escaped in Response",
       R"({"txnId":3,"reference":"Zo\u00eb","timeStamp":"t","debitAccount":{"orgName":"Café Ünïcode €"}})",
       {{"Reference", QString::fromUtf8("Zoë")}, {"DebOrgName", QString::fromUtf8("Café Ünïcode €")},
        {"Response", R"({"txnId":3,"reference":"Zo\u00EB","timeStamp":"t","debitAccount":{"orgName":"Caf\u00E9 \u00DCn\u00EFcode \u20AC"}})"}}},
      {"bytes that are not UTF-8 read as U+FFFD, one for each bad sequence",
       "{\"txnId\":11,\"reference\":\"R\xffX\",\"timeStamp\":\"t\",\"debitAccount\":{\"orgName\":\"Caf\xe9 \xe2\x82!\"}}",
       {{"TxnId", "11"}, {"Reference", QString::fromUtf16(u"R\uFFFDX")},
        {"DebOrgName", QString::fromUtf16(u"Caf\uFFFD \uFFFD!")},
        {"Response", R"({"txnId":11,"reference":"R\uFFFDX","timeStamp":"t","debitAccount":{"orgName":"Caf\uFFFD \uFFFD!"}})"}}},
      {"layout removed, controls and slashes escaped",
       "{ \"txnId\" : 4 ,\n\t\"reference\" : \"a/b\\\\c\\\"d\\te\" , \"timeStamp\":\"t\", \"x\": \"\\u0001\\u007f\" }\r\n",
       {{"Reference", "a/b\\c\"d\te"}, {"Response", R"({"txnId":4,"reference":"a\/b\\c\"d\te","timeStamp":"t","x":"\u0001)"
                                                   "\x7f" R"("})"}}},
      {"texts cut to their columns",
       R"({"txnId":6,"reference":")" + long150.toUtf8() + R"(","timeStamp":")" + QByteArray(40, 'T') +
           R"(","status":"Succeeded-Twice","txnType":")" + QByteArray(25, 'y') + R"("})",
       {{"Reference", long150.left(100)}, {"TimeStamp", QString(35, 'T')}, {"Status", "Succeeded-"},
        {"TxnType", QString(20, 'y')}}},
      {"a quote at the cut", R"({"txnId":7,"reference":"R","timeStamp":"t","status":"123456789'x"})",
       {{"Status", "123456789'"}}},
  };
  int stored = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = deliver(c.body);
    EXPECT_EQ(r.accept, Accept::acceptAck);
    EXPECT_TRUE(r.dialogs.isEmpty()) << r.dialogs.join(',').toStdString();
    EXPECT_TRUE(r.thrown.isEmpty()) << r.thrown.toStdString();
    const auto all = rows();
    ASSERT_EQ(all.size(), ++stored);
    const auto &row = all.last();
    for (auto it = c.expect.begin(); it != c.expect.end(); ++it)
      EXPECT_EQ(row.value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(row.value("Branch"), "DEB9");
    // Response only ever holds characters 32 to 127 and reads back as the same JSON.
    const QString response = row.value("Response");
    for (QChar ch : response) EXPECT_TRUE(ch.unicode() >= 32 && ch.unicode() <= 127) << int(ch.unicode());
    EXPECT_EQ(response, Json::Compact(Json::FromUtf8(c.body)));
  }
}

TEST_F(IntakeTest, MessageFieldsOfTheLastMessageAreAllSetAnew) {
  deliver(message(R"("status":"Failed","debitAccount":{"orgId":5,"orgName":"N","shopCode":"S"})"));
  ASSERT_EQ(window->sDebOrgId, 5);
  deliver(message());
  EXPECT_EQ(window->sDebOrgId, 0);
  EXPECT_EQ(window->sDebOrgName, "");
  EXPECT_EQ(window->sDebShopCode, "");
  EXPECT_EQ(window->sStatus, "");
  const auto all = rows();
  ASSERT_EQ(all.size(), 2);
  EXPECT_EQ(all[1].value("DebOrgId"), "0");
  EXPECT_EQ(all[1].value("DebShopCode"), "");
}

TEST_F(IntakeTest, AMegabyteBodyIsStoredWhole) {
  const QByteArray filler(1024 * 1024, 'x');
  const Result r = deliver(message(R"("note":")" + filler + R"(")"));
  EXPECT_EQ(r.accept, Accept::acceptAck);
  const auto all = rows();
  ASSERT_EQ(all.size(), 1);
  EXPECT_EQ(all[0].value("Response").size(), message(R"("note":")" + filler + R"(")").size());
}

// What can never be stored is rejected without requeue (the broker dead-letters it), whatever
// the way it is refused; nothing is written.
TEST_F(IntakeTest, RefusedBodiesAreRejectedWithTheirLineOrDialog) {
  const QString typecast = "Invalid class typecast";
  QByteArray deep;
  for (int i = 0; i < 600; ++i) deep += "[";
  for (int i = 0; i < 600; ++i) deep += "]";
  struct Case {
    const char *name;
    QByteArray body;
    QStringList log;      // after "Message received!"
    QStringList dialogs;
    QString thrown;
    QString dialogText;   // message of the one dialog
  };
  const QString refusedLine = "Invalid response received";
  const QList<Case> cases = {
      {"empty body", "", {refusedLine}, {}, {}, {}},
      {"plain words", "payment received", {refusedLine}, {}, {}, {}},
      {"cut short", R"({"txnId":1,"reference":)", {refusedLine}, {}, {}, {}},
      {"two values", R"({} {})", {refusedLine}, {}, {}, {}},
      {"not UTF-8 outside a string", "{\"txnId\":1,\"reference\":\"R\",\"timeStamp\":\"t\"}\xff", {refusedLine}, {}, {},
       {}},
      {"nested too deep", deep, {refusedLine}, {}, {}, {}},
      {"array", R"([{"txnId":1}])", {}, {}, typecast, {}},
      {"string", R"("text")", {}, {}, typecast, {}},
      {"number", "42", {}, {}, typecast, {}},
      {"true", "true", {}, {}, typecast, {}},
      {"null", "null", {}, {}, typecast, {}},
      {"empty object", "{}", {}, {"000-012"}, {}, "Error creating queue: \"Reference: \".\r5 - TimeStamp is Blank"},
      {"fraction in txnId", R"({"txnId":1.5,"reference":"R","timeStamp":"t"})", {}, {"000-012"}, {},
       "Error creating queue: \"Reference: R\".\r4 - Transaction #Id is Blank"},
      {"blank reference kept uncut in the dialog", R"({"txnId":1,"reference":"   ","timeStamp":"t"})", {},
       {"000-012"}, {}, "Error creating queue: \"Reference:    \".\r3 - Reference is Blank"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = deliver(c.body);
    EXPECT_EQ(r.accept, Accept::acceptReject);
    EXPECT_EQ(r.log, QStringList{"Message received!"} + c.log);
    EXPECT_EQ(r.dialogs, c.dialogs);
    EXPECT_EQ(r.thrown, c.thrown);
    if (!c.dialogText.isEmpty() && !shown.isEmpty()) {
      EXPECT_EQ(shown[0].msg, c.dialogText);
      EXPECT_EQ(shown[0].prg, "MAIN000");
      EXPECT_EQ(shown[0].routine, "WriteDocQueues");
    }
  }
  EXPECT_TRUE(rows().isEmpty());
}

// A statement the store refuses for its values (a constraint) is the message's own fault: it
// goes to the dead letters at once, and the intake goes on.
TEST_F(IntakeTest, AStatementRefusedForItsValuesIsRejected) {
  sql("store.db", "CREATE TRIGGER block_docqueues BEFORE INSERT ON DocQueues"
                  " BEGIN SELECT RAISE(ABORT, 'store refuses rows'); END");
  const Result first = deliver(message());
  EXPECT_EQ(first.accept, Accept::acceptReject);
  EXPECT_EQ(first.dialogs, QStringList{"900001"});
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown[0].msg.contains("store refuses rows")) << shown[0].msg.toStdString();
  EXPECT_FALSE(window->IntakePaused());

  // The pending batch was emptied by the failures: the next row goes alone.
  sql("store.db", "DROP TRIGGER block_docqueues");
  const Result later = deliver(message(), true);
  EXPECT_EQ(later.accept, Accept::acceptAck);
  EXPECT_EQ(rows().size(), 1);
}

// Failures that are not the message's own send it back to the queue however often it came:
// the store's connection closed, the store locked past its busy time-out, the server date
// unreadable. Nothing is stored meanwhile, nothing leaves the intake, and it is stored once the
// fault is gone.
TEST_F(IntakeTest, AClosedStoreConnectionRequeuesEvenARedelivery) {
  gData->Solvane->Close();
  for (bool redelivered : {false, true}) {
    SCOPED_TRACE(redelivered);
    const Result r = deliver(message(), redelivered);
    EXPECT_EQ(r.accept, Accept::acceptRejectRequeue);
    EXPECT_EQ(r.dialogs, QStringList{"900001"});
    EXPECT_EQ(r.thrown, QString());
  }
  EXPECT_TRUE(rows().isEmpty());
  ASSERT_TRUE(gData->ConnectDB_SLV(window->sSlvDBConnector, window->sSlvHost, window->sSlvDBase, window->sSlvUser,
                                   window->sSlvPswd));
  EXPECT_EQ(deliver(message(), true).accept, Accept::acceptAck);
  EXPECT_EQ(rows().size(), 1);
}

TEST_F(IntakeTest, AStoreLockedPastItsBusyTimeOutRequeuesEvenARedelivery) {
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("intake-locker"));
    db.setDatabaseName(dataDir + "/store.db");
    ASSERT_TRUE(db.open());
    QSqlQuery lock(db);
    ASSERT_TRUE(lock.exec("BEGIN EXCLUSIVE")) << lock.lastError().text().toStdString();
    const Result r = deliver(message(), true);
    EXPECT_EQ(r.accept, Accept::acceptRejectRequeue);
    EXPECT_EQ(r.dialogs, QStringList{"900001"});
    EXPECT_EQ(r.thrown, QString());
    ASSERT_TRUE(lock.exec("ROLLBACK"));
  }
  QSqlDatabase::removeDatabase(QStringLiteral("intake-locker"));
  EXPECT_TRUE(rows().isEmpty());
  EXPECT_EQ(deliver(message(), true).accept, Accept::acceptAck);
  EXPECT_EQ(rows().size(), 1);
}

TEST_F(IntakeTest, AnUnreadableServerDateRequeuesEvenARedeliveryAfterItsDialog) {
  cData->SolvaneCommon->Close();
  for (bool redelivered : {false, true}) {
    SCOPED_TRACE(redelivered);
    const Result r = deliver(message(), redelivered);
    EXPECT_EQ(r.accept, Accept::acceptRejectRequeue);
    EXPECT_EQ(r.dialogs, QStringList{"SFG-007"});
    EXPECT_EQ(r.thrown, QString());
    ASSERT_EQ(r.log.size(), 2);
    EXPECT_TRUE(r.log[1].startsWith("Intake paused: the server date cannot be read.")) << r.log[1].toStdString();
    EXPECT_TRUE(window->IntakePaused());
  }
  EXPECT_TRUE(rows().isEmpty());
  ASSERT_TRUE(cData->ConnectDB_Common());
  EXPECT_EQ(deliver(message(), true).accept, Accept::acceptAck);
  EXPECT_EQ(rows().size(), 1);
}

// A redelivery whose row was committed before (its acknowledgement lost) is acknowledged
// without a second row; a message sent twice by the payment service is stored twice.
TEST_F(IntakeTest, ARedeliveryOfAStoredMessageIsNotStoredAgain) {
  ASSERT_EQ(deliver(message()).accept, Accept::acceptAck);
  const Result redelivered = deliver(message(), true);
  EXPECT_EQ(redelivered.accept, Accept::acceptAck);
  EXPECT_EQ(redelivered.log, (QStringList{"Message received!", "Message already stored: \"Reference: REF-1\"."}));
  EXPECT_EQ(rows().size(), 1);

  ASSERT_EQ(deliver(message()).accept, Accept::acceptAck);
  EXPECT_EQ(rows().size(), 2);
  // Another body with the same id is another message.
  ASSERT_EQ(deliver(message(R"("status":"Refunded")"), true).accept, Accept::acceptAck);
  EXPECT_EQ(rows().size(), 3);
}

TEST_F(IntakeTest, TryGetJSONValueKeepsTheDefaultWhenNothingIsRead) {
  Json::Value doc;
  ASSERT_TRUE(Json::Parse(R"({"n":"17","t":null,"x":[1]})", doc));
  qint32 i = 5;
  QString s = "old";
  double d = 9;
  EXPECT_TRUE(window->TryGetJSONValue(&doc, "n", i, -1));
  EXPECT_EQ(i, 17);
  EXPECT_FALSE(window->TryGetJSONValue(&doc, "t", s, "dflt"));
  EXPECT_EQ(s, "dflt");
  EXPECT_FALSE(window->TryGetJSONValue(&doc, "x", d, 2.5));
  EXPECT_EQ(d, 2.5);
  EXPECT_FALSE(window->TryGetJSONValue(nullptr, "n", i, 3));
  EXPECT_EQ(i, 3);
  EXPECT_TRUE(window->TryGetJSONValue(&doc, "n", s, ""));
  EXPECT_EQ(s, "17");
}

// While the window closes, a delivery is neither stored nor settled: the broker takes it back
// when the connection ends with the process.
TEST_F(IntakeTest, ADeliveryDuringTheCloseIsLeftUnsettled) {
  int accept = 0;
  bool ran = false;
  QTimer::singleShot(0, window.get(), [&] {
    // Inside a handler the close waits; the delivery comes meanwhile.
    window->close();
    window->AMQPMessageIn(window->AMQP, "SOLVANE", "consumerTag_1", 1, false, "", "q", 0, accept);
    ran = true;
  });
  window->btnStopClick(nullptr); // STOP dispatches: the timer above runs inside it
  ASSERT_TRUE(ran);
  EXPECT_EQ(accept, Accept::acceptNone);
  EXPECT_TRUE(rows().isEmpty());
}

} // namespace
