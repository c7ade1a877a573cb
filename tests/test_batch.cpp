// The pending SQL batch: appending, and running it in one transaction on the demo databases,
// with the rollback, the failed-SQL file and the dialog of a batch that fails anywhere.
#include "DataCFG.h"
#include "DataMST.h"
#include "DataModuleFixture.h"
#include "DataTIL.h"

#include <functional>

namespace {

// Fixture for the batch tests: each test starts with both the store and the common demo
// connections open, and a failed connect stops the test in SetUp before its body runs.
class Batch : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    ASSERT_TRUE(connectStore());
    ASSERT_TRUE(connectCommon());
  }
  // Builds one INSERT into DocQueues with the reference quoted for SQLite, so text holding quotes,
  // line breaks or semicolons lands in a single literal; the tests compare saved files against
  // this same text.
  QString insertQueue(const QString &reference) {
    return "INSERT INTO DocQueues ([CO], [Branch], [Reference]) VALUES ('DEMO', '001', " +
           sfg_Quoted(reference, TSQLDialect::SQLite) + ")";
  }
  // Counts DocQueues rows in store.db matching where, which is pasted in as given, so callers
  // quote their own literals with sfg_Quoted; the default counts every row.
  int rows(const QString &where = "1=1") {
    return sql("store.db", "SELECT COUNT(*) FROM DocQueues WHERE " + where).toInt();
  }
  // File a failed store batch leaves behind; the tests read it byte for byte, each statement
  // followed by " ;\r\n".
  QString solvaneFile() const { return gEXEPath + "SQL/SQLError-Solvane.TXT"; }
};

// Seeds a leftover line so the table shows when it survives: an empty function appends to it,
// "nEw" clears first, so the NEW match ignores case, and "NEWS" appends, so the match is on the
// whole word and not a prefix.
TEST_F(Batch, AddSQLStartsAnewOnlyForNEWInAnyCase) {
  gSQL->Lines = QStringList{"old ;"};
  struct Step {
    const char *sql, *function;
    QStringList after;
  };
  const Step steps[] = {
      {"A", "", {"old ;", "A ;"}},
      {"B", "nEw", {"B ;"}},
      {"C", "NEWS", {"B ;", "C ;"}},
      {"D\r\nE ;F", "x", {"B ;", "C ;", "D\r\nE ;F ;"}}, // one line, whatever it holds
  };
  // Steps run in order and each builds on the list the one before left, so the expected lists are
  // cumulative.
  for (const Step &s : steps) {
    EXPECT_TRUE(sfg_AddSQL(s.sql, s.function));
    EXPECT_EQ(gSQL->Lines, s.after) << s.sql;
  }
}

TEST_F(Batch, SecondStatementFailingLeavesNeitherRowAndSavesTheBatch) {
  const int before = rows();
  sfg_AddSQL(insertQueue("first"), "NEW");
  sfg_AddSQL("INSERT INTO NoSuchTable (X) VALUES (1)", "");
  gErrorLogMsg = "pending";

  // Batch 1 is gSQL; the false result covers the whole batch, and the unchanged row count below
  // shows the first, valid INSERT was rolled back too.
  EXPECT_FALSE(store->slv_ExecSQL(1));

  EXPECT_EQ(rows(), before);
  // The batch list is emptied even on failure; its text then survives only in the saved file.
  EXPECT_TRUE(gSQL->Lines.isEmpty());
  EXPECT_EQ(readFile(solvaneFile()),
            (insertQueue("first") + " ;\r\nINSERT INTO NoSuchTable (X) VALUES (1) ;\r\n").toUtf8());
  // One dialog for the whole batch, numbered 900001 and naming the store module and routine; its
  // message starts with the batch number in brackets and carries the driver's error text.
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].no, "900001");
  EXPECT_EQ(shown[0].prg, "DataSLV");
  EXPECT_EQ(shown[0].routine, "slv_ExecSQL");
  EXPECT_TRUE(shown[0].msg.startsWith("\rSQL Error on Command[1] : \r")) << shown[0].msg.toStdString();
  EXPECT_TRUE(shown[0].msg.contains("NoSuchTable")) << shown[0].msg.toStdString();
  EXPECT_TRUE(gErrorMsg.isEmpty());
  EXPECT_FALSE(QFile::exists(logPath("DataSLV"))); // batches never write the error log

  // The connection is usable again: no transaction was left open.
  sfg_AddSQL(insertQueue("after"), "NEW");
  EXPECT_TRUE(store->slv_ExecSQL(1));
  EXPECT_EQ(rows(), before + 1);
}

TEST_F(Batch, AFailingBatchReplacesTheEarlierFile) {
  sfg_AddSQL("INSERT INTO Missing1 (X) VALUES (1)", "NEW");
  // The first failure writes Missing1's text; the second run must overwrite rather than append, so
  // the file ends holding only Missing2.
  EXPECT_FALSE(store->slv_ExecSQL(1));
  // Even a file someone left readable to all becomes the owner's only.
  QFile::setPermissions(solvaneFile(), QFile::permissions(solvaneFile()) | QFile::ReadOther);
  sfg_AddSQL("INSERT INTO Missing2 (X) VALUES (2)", "NEW");
  EXPECT_FALSE(store->slv_ExecSQL(1));
  EXPECT_EQ(readFile(solvaneFile()), QByteArray("INSERT INTO Missing2 (X) VALUES (2) ;\r\n"));
  EXPECT_TRUE(OwnerOnly(solvaneFile()));
}

TEST_F(Batch, StatementsRunOneByOneNeverResplitOnLineBreaksOrSemicolons) {
  // Holds CRLF, LF and semicolons inside one literal; if the batch were joined and split again on
  // any of them, the INSERT would break into invalid pieces and the run would fail.
  const QString tricky = "line one\r\nline two ;\nend ;";
  sfg_AddSQL(insertQueue(tricky), "NEW");
  sfg_AddSQL(insertQueue("second"), "");
  gErrorLogMsg = "pending";
  EXPECT_TRUE(store->slv_ExecSQL(1));
  // Exactly one row carries the tricky reference unchanged, matched through the same quoting.
  EXPECT_EQ(rows("Reference = " + sfg_Quoted(tricky, TSQLDialect::SQLite)), 1);
  EXPECT_EQ(rows("Reference = 'second'"), 1);
  // For the store module a committed batch clears gErrorLogMsg, unlike the common, till and master
  // modules further down, which leave it pending.
  EXPECT_TRUE(gErrorLogMsg.isEmpty());
  EXPECT_TRUE(shown.isEmpty());
}

TEST_F(Batch, EmptyBatchesRunNothing) {
  gErrorMsg = "kept?";
  gErrorLogMsg = "pending";
  // An empty batch 1 returns true and clears gErrorMsg though nothing runs, while gErrorLogMsg is
  // left alone.
  EXPECT_TRUE(store->slv_ExecSQL(1));
  EXPECT_EQ(gErrorMsg, "");
  EXPECT_EQ(gErrorLogMsg, "pending"); // nothing was committed

  gErrorMsg = "kept";
  // The common module with an empty batch also returns true but leaves gErrorMsg as it was, unlike
  // the store module above.
  EXPECT_TRUE(cmn->cmn_ExecSQL());
  EXPECT_EQ(gErrorMsg, "kept");

  // Batch 2 is gSQL2: empty, so gSQL keeps its lines.
  sfg_AddSQL(insertQueue("waiting"), "NEW");
  EXPECT_TRUE(store->slv_ExecSQL(2));
  EXPECT_EQ(gSQL->Lines.size(), 1);
  // No row with that reference shows the queued gSQL line never ran.
  EXPECT_EQ(rows("Reference = 'waiting'"), 0);
  EXPECT_TRUE(shown.isEmpty());
}

TEST_F(Batch, SecondBatchShowsItsNumber) {
  // The line is set directly with its " ;" already in place, as sfg_AddSQL leaves lines; a failure
  // of batch 2 clears gSQL2 and puts 2 in the Command header.
  gSQL2->Lines = QStringList{"UPDATE Nowhere SET X = 1 ;"};
  EXPECT_FALSE(store->slv_ExecSQL(2));
  EXPECT_TRUE(gSQL2->Lines.isEmpty());
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown[0].msg.startsWith("\rSQL Error on Command[2] : \r")) << shown[0].msg.toStdString();
}

TEST_F(Batch, AFailedCommitIsAFailedBatch) {
  // A deferred constraint is checked only at commit.
  store->Solvane->Execute({"PRAGMA foreign_keys = ON",
                           "CREATE TABLE Parent (Id INTEGER PRIMARY KEY)",
                           "CREATE TABLE Child (Id INTEGER, ParentId INTEGER REFERENCES Parent(Id) "
                           "DEFERRABLE INITIALLY DEFERRED)"});
  // ParentId 42 has no Parent row, yet the INSERT itself succeeds, so the false result below can
  // come only from the commit.
  sfg_AddSQL("INSERT INTO Child (Id, ParentId) VALUES (1, 42)", "NEW");

  EXPECT_FALSE(store->slv_ExecSQL(1));

  // After the failed commit the child row is gone and no transaction stays open, so a commit
  // failure gets the same rollback, file and dialog as a failing statement.
  EXPECT_EQ(sql("store.db", "SELECT COUNT(*) FROM Child").toInt(), 0);
  EXPECT_FALSE(store->Solvane->InTransaction());
  EXPECT_EQ(readFile(solvaneFile()), QByteArray("INSERT INTO Child (Id, ParentId) VALUES (1, 42) ;\r\n"));
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].no, "900001");
  EXPECT_TRUE(shown[0].msg.contains("FOREIGN KEY")) << shown[0].msg.toStdString();
}

TEST_F(Batch, ABatchOnAClosedConnectionFailsWithItsDialogAndFile) {
  store->CloseDB_SLV();
  QDir(gEXEPath + "SQL").removeRecursively(); // the folder is made again for the file
  sfg_AddSQL(insertQueue("nowhere"), "NEW");
  // With the store connection closed the batch still fails like any other: cleared, saved to its
  // file and shown once.
  EXPECT_FALSE(store->slv_ExecSQL(1));
  EXPECT_TRUE(gSQL->Lines.isEmpty());
  EXPECT_EQ(readFile(solvaneFile()), (insertQueue("nowhere") + " ;\r\n").toUtf8());
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].no, "900001");
}

TEST_F(Batch, CommonBatchHasItsOwnNumberFileAndRoutine) {
  // The first UPDATE is valid and the second names a missing column, so after rollback the version
  // keeps its demo value 1.00.00.
  sfg_AddSQL("UPDATE qcVersions SET [Version] = '9.99.99' WHERE [PgmName] = 'slvPay'", "NEW");
  sfg_AddSQL("UPDATE qcVersions SET [Nope] = 1", "");
  gErrorLogMsg = "pending";
  EXPECT_FALSE(cmn->cmn_ExecSQL());
  EXPECT_EQ(sql("common.db", "SELECT Version FROM qcVersions WHERE PgmName = 'slvPay'").toString(), "1.00.00");
  ASSERT_EQ(shown.size(), 1);
  // Common batches use 900002, DataCMN and CommonSQL, and their header carries no batch number
  // since cmn_ExecSQL takes none; their text goes to SQLError-Common.TXT.
  EXPECT_EQ(shown[0].no, "900002");
  EXPECT_EQ(shown[0].prg, "DataCMN");
  EXPECT_EQ(shown[0].routine, "CommonSQL");
  EXPECT_TRUE(shown[0].msg.startsWith("\rSQL Error on Command : \r")) << shown[0].msg.toStdString();
  EXPECT_TRUE(readFile(gEXEPath + "SQL/SQLError-Common.TXT").contains("[Nope]"));
  EXPECT_EQ(gErrorLogMsg, ""); // the dialog showed it

  sfg_AddSQL("UPDATE qcVersions SET [Version] = '9.99.99' WHERE [PgmName] = 'slvPay'", "NEW");
  gErrorLogMsg = "pending";
  // A committed common batch leaves gErrorLogMsg untouched.
  EXPECT_TRUE(cmn->cmn_ExecSQL());
  EXPECT_EQ(gErrorLogMsg, "pending");
  EXPECT_EQ(sql("common.db", "SELECT Version FROM qcVersions WHERE PgmName = 'slvPay'").toString(), "9.99.99");
}

TEST_F(Batch, ConfigurationBatchesShareOneFailedSQLFile) {
  TcfgData cfg;
  // The control connection goes to store.db and the configuration connection to common.db; both
  // DELETEs below are expected to fail.
  ASSERT_TRUE(cfg.ConnectDB_CON("SQLITE", dataDir, "store.db", "", ""));
  ASSERT_TRUE(cfg.ConnectDB_CFG("SQLITE", dataDir, "common.db", "", ""));
  sfg_AddSQL("DELETE FROM Control1", "NEW");
  EXPECT_FALSE(cfg.con_ExecSQL(1));
  sfg_AddSQL("DELETE FROM Config2", "NEW");
  EXPECT_FALSE(cfg.cfg_ExecSQL(1));
  // Both modules write SQLError-Config.TXT, so the second failure replaced the first one's text.
  EXPECT_EQ(readFile(gEXEPath + "SQL/SQLError-Config.TXT"), QByteArray("DELETE FROM Config2 ;\r\n"));
  ASSERT_EQ(shown.size(), 2);
  // These dialogs start with the database name instead of a Command header, and the configuration
  // one is a QMessageBox rather than the numbered dialog.
  EXPECT_TRUE(shown[0].msg.startsWith("SQL Error on ControlDB\r")) << shown[0].msg.toStdString();
  EXPECT_TRUE(shown[1].msg.startsWith("SQL Error on ConfigDB\r")) << shown[1].msg.toStdString();
  EXPECT_EQ(shown[1].kind, "QMessageBox");
}

TEST_F(Batch, TillAndMasterBatchesEachWithTheirFileDialogAndLastError) {
  TtData til;
  TmData mst;
  // ConnectDB_TIL takes no arguments and reads its settings from the gLoc globals, so they are set
  // first.
  gLocConnector = "SQLITE";
  gLocHost = dataDir;
  gLocDBName = "store.db";
  gLocUser.clear();
  gLocPswd.clear();
  ASSERT_TRUE(til.ConnectDB_TIL());
  ASSERT_TRUE(mst.ConnectDB_MST("SQLITE", dataDir, "store.db", "", ""));
  // Removing the SQL folder lets the listing below show that each module adds exactly its own
  // file.
  QDir(gEXEPath + "SQL").removeRecursively();

  // One table drives both modules; the two flags record where till and master differ: whether an
  // empty run clears gErrorMsg, and what lastError the dialog sees.
  const struct {
    QString module;
    std::function<bool()> exec;
    TADOConnection *connection;
    QString file, prg, routine;
    bool clearsErrorOnEntry;
    bool errorWhileDialogShows; // gErrorMsg holds the failure during the dialog
  } cases[] = {
      {"till", [&] { return til.til_ExecSQL(); }, til.SolvaneTILL, "SQLError-TIL.TXT", "DataTIL", "til_ExecSQL", false,
       false},
      {"master", [&] { return mst.mst_ExecSQL(); }, mst.MasterDB, "SQLError-master.TXT", "DataMST", "mst_ExecSQL", true,
       true},
  };
  // Files accumulate across cases: after till the folder holds its file, after master both.
  QStringList files;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.module.toStdString());
    shown.clear();

    // Nothing to run: True, no transaction, nothing shown.
    gSQL->Lines.clear();
    gErrorMsg = "held";
    EXPECT_TRUE(c.exec());
    EXPECT_EQ(gErrorMsg, c.clearsErrorOnEntry ? "" : "held");
    EXPECT_FALSE(c.connection->InTransaction());
    EXPECT_TRUE(shown.isEmpty());

    // The second statement fails: neither row, the batch gone, its text in the module's file.
    const int before = rows();
    sfg_AddSQL(insertQueue(c.module + " first"), "NEW");
    sfg_AddSQL("INSERT INTO NoSuchTable (X) VALUES (1)", "");
    gErrorMsg = "held";
    EXPECT_FALSE(c.exec());
    EXPECT_EQ(rows(), before);
    EXPECT_TRUE(gSQL->Lines.isEmpty());
    EXPECT_FALSE(c.connection->InTransaction());
    files << c.file;
    // With QDir::Name the comparison is case-sensitive, so "SQLError-TIL.TXT" sorts before
    // "SQLError-master.TXT", matching the order the cases append.
    EXPECT_EQ(QDir(gEXEPath + "SQL").entryList(QDir::Files, QDir::Name), files);
    EXPECT_EQ(readFile(gEXEPath + "SQL/" + c.file),
              (insertQueue(c.module + " first") + " ;\r\nINSERT INTO NoSuchTable (X) VALUES (1) ;\r\n").toUtf8());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].kind, "TfrmCMN001");
    EXPECT_EQ(shown[0].no, "900001");
    EXPECT_EQ(shown[0].prg, c.prg);
    EXPECT_EQ(shown[0].routine, c.routine);
    const QString head = "\rSQL Error on Command : \r";
    ASSERT_TRUE(shown[0].msg.startsWith(head)) << shown[0].msg.toStdString();
    // The text after the header is the driver failure; master's dialog sees it as lastError,
    // till's still sees the untouched "held".
    const QString failure = shown[0].msg.mid(head.size());
    EXPECT_TRUE(failure.contains("NoSuchTable")) << failure.toStdString();
    EXPECT_EQ(shown[0].lastError, c.errorWhileDialogShows ? failure : QString("held"));
    EXPECT_EQ(gErrorMsg, ""); // the dialog cleared it
    EXPECT_FALSE(QFile::exists(logPath(c.prg.toLatin1().constData()))); // batches never write the error log

    // A good batch commits and leaves the one-time log message for the next dialog.
    sfg_AddSQL(insertQueue(c.module + " after"), "NEW");
    gErrorLogMsg = "pending";
    EXPECT_TRUE(c.exec());
    EXPECT_EQ(rows("Reference = " + sfg_Quoted(c.module + " after", TSQLDialect::SQLite)), 1);
    EXPECT_EQ(gErrorLogMsg, "pending");
    EXPECT_TRUE(gSQL->Lines.isEmpty());
  }
}

} // namespace
