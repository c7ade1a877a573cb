// The consumer side of the service window without a broker: the connection events as the window
// and the log show them, the guard of a connection attempt, and a failed connect.
#include "test_main000_env.h"

#include "AMQPClassic.h"
#include "SysFuncSolvane.h"

namespace {

class ConsumerTest : public ServiceWindowTest {
protected:
  void SetUp() override {
    ServiceWindowTest::SetUp();
    // The password must never show.
    sql("store.db", "UPDATE SYSParameter SET ParamValue = 'pw-S3cret!' WHERE ModCode = 'SYS' AND ParamNo = 208");
    ASSERT_NO_FATAL_FAILURE(startWithoutBroker());
    mark = messages().size();
  }
  void TearDown() override {
    AMQPConnecting = false;
    ServiceWindowTest::TearDown();
  }
  QStringList loggedSince() const { return logged().mid(mark); }

  // Puts a row of today into DocQueues, to see whether the grid was rebuilt.
  void addTodayRow() {
    sql("store.db", "INSERT INTO DocQueues (CO, Branch, TxnId, Reference, DTODate)"
                    " VALUES ('DEMO', '001', 1, 'SEEN', '2025/07/17')");
  }

  int mark = 0;
};

TEST_F(ConsumerTest, ConnectionEventsShowInTheWindowAndTheLog) {
  TiotAMQPClassic *c = window->AMQP;
  emit c->OnConnectionStatus("Connecting to localhost:5671", 0, "");
  EXPECT_EQ(window->lblConnectionStatus->text(), "Connection Status: Connecting to localhost:5671");

  emit c->OnConnected(0, "OK");
  EXPECT_TRUE(visible(window->imgServerGreen));
  EXPECT_FALSE(visible(window->imgServerRed));

  emit c->OnLog(2, "Channel \"SOLVANE\" opened.", "Info");
  emit c->OnError(-1, "An unhandled error occurred in the MessageIn event handler: Invalid class typecast");

  emit c->OnDisconnected(0, "closed");
  EXPECT_TRUE(visible(window->imgServerRed));
  EXPECT_FALSE(visible(window->imgServerGreen));
  // The buttons of the stopped state, while the poll goes on.
  EXPECT_TRUE(visible(window->btnStart));
  EXPECT_FALSE(visible(window->btnStop));
  EXPECT_TRUE(visible(window->btnAbort));

  EXPECT_EQ(loggedSince(),
            (QStringList{" <- Connection Status: Connecting to localhost:5671", " <- Connected to server!",
                         " <- Channel \"SOLVANE\" opened.",
                         "! <- Error Occured : [-1] An unhandled error occurred in the MessageIn event handler: "
                         "Invalid class typecast",
                         " -> Disconnected from server!"}));
}

TEST_F(ConsumerTest, ATickDuringAConnectionAttemptOnlyWarns) {
  addTodayRow();
  AMQPConnecting = true;
  EXPECT_TRUE(window->FetchMessages());
  EXPECT_TRUE(window->ConnectToAMQP());
  EXPECT_TRUE(AMQPConnecting); // still the outer attempt's
  EXPECT_EQ(loggedSince(), (QStringList{"? -> [FetchMessages] Connection attempt already in progress.",
                                        "? -> [ConnectToAMQP] Connection already in progress."}));
  EXPECT_NE(window->grdLines->Cells(1, 1), "SEEN"); // no rebuild on that path
}

TEST_F(ConsumerTest, AFailedConnectIsLoggedAndEveryTickTriesAgain) {
  addTodayRow();
  EXPECT_FALSE(window->ConnectToAMQP());
  EXPECT_FALSE(AMQPConnecting);
  EXPECT_EQ(loggedSince(), (QStringList{" -> Connecting to rabbit message queuing services...",
                                        "! <- [ConnectToAMQP] Error connecting: 111: Invalid host or port."}));
  // The settings were taken from the parameter store at this attempt.
  EXPECT_EQ(window->AMQP->User(), gParam_SYS[207]);
  EXPECT_EQ(window->AMQP->Password(), "pw-S3cret!");
  EXPECT_TRUE(window->AMQP->SSLEnabled());

  mark = messages().size();
  window->PollTimerTimer(window->PollTimer); // a tick without a connection: connect only, then the grid
  EXPECT_EQ(loggedSince(), (QStringList{" -> Connecting to rabbit message queuing services...",
                                        "! <- [ConnectToAMQP] Error connecting: 111: Invalid host or port."}));
  EXPECT_EQ(window->grdLines->Cells(1, 1), "SEEN");
  EXPECT_FALSE(window->LogLines().join('\n').contains("S3cret"));
  EXPECT_TRUE(shown.isEmpty()) << dialogNumbers().join(',').toStdString();
}

// The broker settings are read at each attempt, never kept from an earlier one.
TEST_F(ConsumerTest, EachAttemptReadsTheCurrentSettings) {
  gParam_SYS[207] = "other-user";
  gParam_SYS[208] = "other-pw";
  window->ConnectToAMQP();
  EXPECT_EQ(window->AMQP->User(), "other-user");
  EXPECT_EQ(window->AMQP->Password(), "other-pw");
}

} // namespace
