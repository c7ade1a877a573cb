#include "DataModule.h"

#include "ADODB.h"
#include "Exception.h"
#include "Files.h"
#include "Memo.h"
#include "Platform.h"
#include "SysFuncGlobal.h"
#include "Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace DataModule {

namespace {
// Error logs and failed statements may hold names and values of the business: for the owner's
// eyes only, from the moment the file exists. A file left by an older run is narrowed too.
bool openPrivate(QFile &f, const QString &path, Files::Write how) {
  if (!Files::OpenForWriting(f, path, how, 0600)) return false;
  ::fchmod(f.handle(), 0600);
  return true;
}

QString quotedName(const QString &xDatabase) { return QLatin1Char('"') + xDatabase + QLatin1Char('"'); }

void showError(const QString &xUnit, const QString &xRoutine, const QString &xErrorNo) {
  sfg_ErrorDlg(xErrorNo, gErrorMsg + QStringLiteral("\r\n") + gErrorComment, xUnit, xRoutine);
}
} // namespace

// --- components ------------------------------------------------------------------------------

TADOConnection *NewConnection(QObject *xOwner, const QString &xName, const QString &xProvider) {
  auto *c = new TADOConnection(xOwner);
  c->setObjectName(xName);
  c->LoginPrompt = false;
  c->Provider = xProvider;
  return c;
}

TADOQuery *NewQuery(QObject *xOwner, TADOConnection *xConnection, const QString &xName, bool xParamCheck) {
  auto *q = new TADOQuery(xOwner);
  q->setObjectName(xName);
  q->SetConnection(xConnection);
  q->CommandTimeout = 0;
  q->ParamCheck = xParamCheck;
  return q;
}

QList<TADOQuery *> QueriesOf(const QList<QObject *> &xComponents) {
  QList<TADOQuery *> out;
  for (QObject *c : xComponents)
    if (auto *q = qobject_cast<TADOQuery *>(c)) out << q;
  return out;
}

// --- error log -------------------------------------------------------------------------------

void AppendErrorLog(const QString &xUnit, const QString &xProcedure, const QString &xMsg, std::int32_t xErrorCode) {
  try {
    if (Text::IsBlank(gLogPath)) return;
    const QDir dir(gLogPath);
    if (!Files::MakePrivatePath(dir.absolutePath())) return;
    QFile f;
    if (!openPrivate(f, dir.filePath(xUnit + QStringLiteral("_Error.log")), Files::Write::Append)) return;
    QByteArray out;
    if (f.size() == 0) out += QByteArray("\xEF\xBB\xBF", 3);
    const QString line = Platform::Now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" | ") +
                         xUnit + QLatin1Char('.') + xProcedure + QStringLiteral(" | ErrorCode: ") +
                         QString::number(xErrorCode) + QStringLiteral(" | ") + Text::EscapeControls(xMsg) +
                         QStringLiteral("\r\n");
    out += line.toUtf8();
    f.write(out);
    f.close();
  } catch (...) {
    // A lost log line must never disturb the caller.
  }
}

// --- connecting: the common and store modules -------------------------------------------------

void ConfigureConnection(TADOConnection *xConnection) {
  if (!xConnection) return;
  xConnection->CommandTimeout = 30;
  xConnection->ConnectionTimeout = 15;
  xConnection->IsolationLevel = TIsolationLevel::ReadCommitted;
  xConnection->Provider = QStringLiteral("SQLOLEDB");
}

void ReportConnectFailure(const QString &xUnit, const QString &xRoutine, const QString &xErrorNo, const QString &xMsg,
                          const QString &xComment, std::int32_t xLogCode) {
  gErrorMsg = xMsg;
  gErrorComment = xComment;
  AppendErrorLog(xUnit, xRoutine, gErrorMsg, xLogCode);
  showError(xUnit, xRoutine, xErrorNo);
}

void ReportProviderFailure(const QString &xUnit, const QString &xRoutine, const QString &xErrorNo,
                           const QString &xDatabase, const EOleException &e) {
  ReportConnectFailure(xUnit, xRoutine, xErrorNo,
                       QStringLiteral("Failed to connect to database ") + quotedName(xDatabase) + QStringLiteral(": ") +
                           e.Message(),
                       QStringLiteral("Please check your network connection, SQL Server configuration, or contact "
                                      "your database administrator."),
                       e.ErrorCode());
}

void ReportUnexpectedFailure(const QString &xUnit, const QString &xRoutine, const QString &xErrorNo,
                             const QString &xDatabase, const std::exception &e) {
  ReportConnectFailure(xUnit, xRoutine, xErrorNo,
                       QStringLiteral("Unexpected error connecting to database ") + quotedName(xDatabase) +
                           QStringLiteral(": ") + ExceptionText(e),
                       QStringLiteral("Please contact your database administrator for assistance."), 0);
}

void ReportNotConnected(const QString &xUnit, const QString &xRoutine, const QString &xErrorNo,
                        const QString &xDatabase) {
  ReportConnectFailure(xUnit, xRoutine, xErrorNo,
                       QStringLiteral("Failed to connect to database ") + quotedName(xDatabase) + QLatin1Char('.'),
                       QStringLiteral("Please verify the SQL Server driver, host address, or credentials in the Setup "
                                      "Module or Machine Registration Utility."),
                       1003);
}

bool Reconnect(const QString &xUnit, const QString &xRoutine, const QString &xErrorNo, TADOConnection *xConnection,
               const std::function<QString()> &xBuild, const QString &xAttemptFailed, const QString &xGaveUp) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    try {
      xConnection->SetConnected(false);
      xConnection->Close();
      ConfigureConnection(xConnection);
      xConnection->ConnectionString = xBuild();
      xConnection->SetConnected(true);
      return true;
    } catch (const EOleException &e) {
      AppendErrorLog(xUnit, xRoutine, xAttemptFailed.arg(attempt) + e.Message(), e.ErrorCode());
      if (attempt < 3) {
        Platform::Sleep(attempt * 1000);
        continue;
      }
      gErrorMsg = xGaveUp + e.Message();
      gErrorComment = QStringLiteral("Please check your network connection or contact your database administrator.");
      showError(xUnit, xRoutine, xErrorNo);
      return false;
    }
  }
  return false;
}

bool Disconnect(const QString &xUnit, const QString &xRoutine, const QString &xErrorNo, TADOConnection *xConnection) {
  gErrorMsg.clear();
  gErrorComment.clear();
  try {
    if (xConnection->Connected()) {
      xConnection->SetConnected(false);
      xConnection->Close();
    }
    return true;
  } catch (const std::exception &e) {
    gErrorMsg = QStringLiteral("Failed to disconnect from the database: ") + ExceptionText(e);
    gErrorComment = QStringLiteral(
        "The application may still function, but please contact your administrator if issues persist.");
    AppendErrorLog(xUnit, xRoutine, gErrorMsg, 1004);
    showError(xUnit, xRoutine, xErrorNo);
    return false;
  }
}

// --- connecting: the till, master, control and configuration modules --------------------------

bool ConnectOnce(TADOConnection *xConnection, const std::function<QString()> &xBuild, const QString &xWhat,
                 const QString &xNotOpen, const std::function<void(const QString &xText)> &xReport) {
  gErrorMsg.clear();
  try {
    xConnection->SetConnected(false);
    xConnection->Close();
    xConnection->ConnectionString = xBuild();
    xConnection->SetConnected(true);
  } catch (const std::exception &e) {
    const QString msg = ExceptionText(e);
    gErrorMsg = xWhat + QStringLiteral(" Database Connection Error:\r") + msg;
    xReport(QStringLiteral("Database Connection Error:\r") + msg);
    return false;
  }
  if (!xConnection->Connected()) {
    gErrorMsg = xNotOpen;
    return false;
  }
  return true;
}

bool DisconnectPlain(const QString &xUnit, const QString &xRoutine, const QString &xFailure,
                     TADOConnection *xConnection) {
  gErrorMsg.clear();
  try {
    xConnection->SetConnected(false);
    xConnection->Close();
    return true;
  } catch (const std::exception &e) {
    gErrorMsg = xFailure + ExceptionText(e);
    sfg_ErrorDlg(QStringLiteral("999999"), gErrorMsg, xUnit, xRoutine);
    return false;
  }
}

// --- closing ---------------------------------------------------------------------------------

void CloseDatabase(const QString &xUnit, const QString &xRoutine, const QString &xFailureText,
                   TADOConnection *xConnection, const std::function<void()> &xCloseQueries) {
  try {
    if (xConnection->Connected()) {
      xCloseQueries();
      xConnection->SetConnected(false);
      xConnection->Close();
    }
  } catch (const std::exception &e) {
    AppendErrorLog(xUnit, xRoutine, xFailureText + ExceptionText(e), 0);
  }
}

void CloseQueries(const QString &xUnit, const QString &xRoutine, const QList<TADOQuery *> &xQueries) {
  for (TADOQuery *q : xQueries) {
    if (!q->Active()) continue;
    try {
      q->Close();
    } catch (const std::exception &e) {
      AppendErrorLog(xUnit, xRoutine,
                     QStringLiteral("Failed to close query ") + q->objectName() + QStringLiteral(": ") +
                         ExceptionText(e),
                     0);
    }
  }
}

// --- the pending batch -----------------------------------------------------------------------

TBatchResult RunBatch(TMemo *xBatch, TADOConnection *xConnection, TADOQuery *xQuery, const QString &xSQLFile) {
  TBatchResult result;
  if (!xBatch || xBatch->Lines.isEmpty()) return result;
  const QStringList lines = xBatch->Lines;
  xBatch->Lines.clear();

  // Each line is a statement that sfg_AddSQL closed with " ;"; the statements go one by one.
  QStringList statements;
  statements.reserve(lines.size());
  for (const QString &line : lines)
    statements << (line.endsWith(QLatin1String(" ;")) ? line.left(line.size() - 2) : line);

  try {
    xConnection->BeginTrans();
    xQuery->Close();
    xQuery->SQL.Clear();
    xQuery->ExecBatch(statements);
    xConnection->CommitTrans(); // a commit that fails is a failed batch
    return result;
  } catch (const std::exception &e) {
    result.Failure = ExceptionText(e);
    if (auto *ole = dynamic_cast<const EOleException *>(&e)) result.Fault = ole->Fault();
    else result.Fault = xConnection->Connected() ? TDBFault::Other : TDBFault::Connection;
  } catch (...) {
    result.Failure = QStringLiteral("Unknown error while running the batch.");
    result.Fault = TDBFault::Other;
  }
  result.Ok = false;

  if (xConnection->Connected() && xConnection->InTransaction()) {
    try {
      xConnection->RollbackTrans();
    } catch (...) {
      // Closing the connection would drop the transaction; the failure is reported below.
    }
  }

  // The batch text as sent, one line per statement line; a file that cannot be written does
  // not hide the failure itself.
  QString text;
  for (const QString &line : lines) text += line + QStringLiteral("\r\n");
  Files::MakePrivatePath(QFileInfo(xSQLFile).absolutePath());
  QFile f;
  if (openPrivate(f, xSQLFile, Files::Write::Truncate)) {
    f.write(text.toUtf8());
    f.close();
  }
  return result;
}

bool ExecBatch(TMemo *xBatch, TADOConnection *xConnection, TADOQuery *xQuery, const QString &xSQLFile,
               const QString &xErrorNo, const QString &xUnit, const QString &xRoutine, bool xKeepFailure) {
  const TBatchResult r = RunBatch(xBatch, xConnection, xQuery, xSQLFile);
  if (r.Ok) return true;
  if (xKeepFailure) gErrorMsg = r.Failure;
  sfg_ErrorDlg(xErrorNo, QStringLiteral("SQL Error on Command : \r") + r.Failure, xUnit, xRoutine);
  return false;
}

} // namespace DataModule
