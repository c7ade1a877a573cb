// The server date from the common database's clock, and the error catalogue with the "&"
// numbers of the error dialog, on the demo common database.
#include "DataModuleFixture.h"
#include "Exception.h"

namespace {

class CommonReads : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    ASSERT_TRUE(connectCommon());
  }
};

TEST_F(CommonReads, ServerDateWithOffsets) {
  struct Case {
    QDate today;
    int add;
    const char *expected;
  };
  const Case cases[] = {
      {QDate(2025, 3, 5), 0, "2025/03/05"},   {QDate(2025, 3, 5), 30, "2025/04/04"},
      {QDate(2024, 12, 31), 1, "2025/01/01"}, {QDate(2025, 1, 1), -1, "2024/12/31"},
      {QDate(2024, 2, 28), 1, "2024/02/29"},
  };
  for (const Case &c : cases) {
    clock.set(QDateTime(c.today, QTime(23, 59, 59)));
    EXPECT_EQ(sfg_Date(c.add), c.expected) << c.today.toString(Qt::ISODate).toStdString() << " + " << c.add;
  }
  EXPECT_EQ(sfg_GetServerDate(), "2024/02/28");
  EXPECT_FALSE(cmn->qcLoadQuery1->Active());
  EXPECT_TRUE(shown.isEmpty());
}

TEST_F(CommonReads, UnreadableServerDateShowsItsDialogAndDateConversionFails) {
  cmn->CloseDB_Common();
  EXPECT_EQ(sfg_GetServerDate(), "Not Found");
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].no, "SFG-007");
  EXPECT_EQ(shown[0].prg, "SysFuncGlobal");
  EXPECT_EQ(shown[0].routine, "sfg_GetServerDate");
  EXPECT_TRUE(shown[0].msg.startsWith("\rError reading GetServerDate\r\r")) << shown[0].msg.toStdString();
  EXPECT_GT(shown[0].msg.size(), QString("\rError reading GetServerDate\r\r").size());

  try {
    sfg_Date(0);
    ADD_FAILURE() << "nothing thrown";
  } catch (const Exception &e) {
    EXPECT_EQ(e.Message(), "'Not Found' is not a valid date");
  }
  EXPECT_EQ(shown.size(), 2);
}

TEST_F(CommonReads, CatalogueLookupBySuiteAndNumber) {
  EXPECT_TRUE(sfg_GetErrorMessage(12));
  EXPECT_EQ(gErrorMsg, "The accounting period is closed.");
  EXPECT_EQ(gErrorComment, "Open the period or post into an open one.");

  gErrorMsg = gErrorComment = "stale";
  EXPECT_FALSE(sfg_GetErrorMessage(999));
  EXPECT_EQ(gErrorMsg, "");
  EXPECT_EQ(gErrorComment, "");
  EXPECT_FALSE(cmn->qcQuery1->Active());

  gSuite = "O'Brien"; // quoted, so the lookup runs and finds nothing
  EXPECT_FALSE(sfg_GetErrorMessage(12));
  EXPECT_TRUE(shown.isEmpty());
}

TEST_F(CommonReads, CatalogueNumbersInTheErrorDialog) {
  struct Case {
    const char *no;
    const char *expectedMsg, *expectedComment;
    bool comments;
  };
  const Case cases[] = {
      {"&012", "\rThe accounting period is closed.", "\rOpen the period or post into an open one.", true},
      {"&999", "\rgiven", "\r", false},
      {"&1x", "\rgiven", "\r", false}, // not a number: shown as given
      {"012", "\rgiven", "\rcurrent", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.no);
    shown.clear();
    gErrorComment = "current";
    sfg_ErrorDlg(c.no, "given", "MAIN000", "Test");
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].no, c.no); // as passed, "&" and zeros included
    EXPECT_EQ(shown[0].msg, c.expectedMsg);
    EXPECT_EQ(shown[0].comment, c.expectedComment);
    EXPECT_EQ(shown[0].commentsVisible, c.comments);
    EXPECT_TRUE(gErrorMsg.isEmpty());
    EXPECT_TRUE(gErrorComment.isEmpty());
  }
}

TEST_F(CommonReads, FailedCatalogueReadShowsANestedDialogFirst) {
  cmn->CloseDB_Common();
  sfg_ErrorDlg("&12", "given", "MAIN000", "Test");
  ASSERT_EQ(shown.size(), 2);
  EXPECT_EQ(shown[0].no, "999999");
  EXPECT_EQ(shown[0].prg, "ADODB");
  EXPECT_EQ(shown[0].routine, "");
  EXPECT_TRUE(shown[0].msg.startsWith("\rSQL Error on Table: qcErrorMessages :-\r")) << shown[0].msg.toStdString();
  EXPECT_EQ(shown[1].no, "&12");
  EXPECT_EQ(shown[1].msg, "\rgiven");
  EXPECT_FALSE(shown[1].commentsVisible);
}

TEST_F(CommonReads, FailedCatalogueReadClosesTheQueryOfTheModuleThatIsThereAfterItsDialog) {
  cmn->CloseDB_Common();
  // While the read's dialog is open, a nested handler replaces the common module and leaves
  // the new module's catalogue query open.
  bool replaced = false;
  watcher->setInspector([&](QWidget *, const ModalRecord &) {
    if (!replaced) {
      replaced = true;
      cmn.reset();
      cmn = std::make_unique<TcData>();
      EXPECT_EQ(cData, cmn.get());
      EXPECT_TRUE(cmn->ConnectDB_Common());
      cmn->qcQuery1->SQL.SetText("SELECT 1 AS One");
      cmn->qcQuery1->Open();
    }
    return true;
  });
  EXPECT_FALSE(sfg_GetErrorMessage(12));
  ASSERT_TRUE(replaced);
  EXPECT_FALSE(cmn->qcQuery1->Active());
}

} // namespace
