#pragma once
// What the data modules share: making their components, connecting, closing, the error log,
// the connect-failure reports and the batch runner. Everything runs on the UI thread.
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>

#include "ADODB.h"

class TMemo;

namespace DataModule {

// --- components ------------------------------------------------------------------------------
// A connection of a module's layout: login prompt off, the given provider.
TADOConnection *NewConnection(QObject *xOwner, const QString &xName, const QString &xProvider);
// A query of a module's layout on xConnection: command time-out 0 (no limit); the parameter
// check off unless asked for, so a colon in the text is never taken for a parameter.
TADOQuery *NewQuery(QObject *xOwner, TADOConnection *xConnection, const QString &xName, bool xParamCheck = false);
// The queries among a module's components, in layout order.
QList<TADOQuery *> QueriesOf(const QList<QObject *> &xComponents);

// --- error log -------------------------------------------------------------------------------
// Appends "yyyy-mm-dd hh:nn:ss | <unit>.<routine> | ErrorCode: <code> | <message>" CR LF to
// gLogPath/<unit>_Error.log (UTF-8, byte-order mark at the start of a new file). A line that
// cannot be written is lost silently.
void AppendErrorLog(const QString &xUnit, const QString &xProcedure, const QString &xMsg,
                    std::int32_t xErrorCode);

// --- connecting: the common and store modules -------------------------------------------------
// Time-outs, isolation and default provider set before each attempt of a retrying connect.
void ConfigureConnection(TADOConnection *xConnection);
// Sets the last error, logs it and shows it: the common path of every failed connect.
void ReportConnectFailure(const QString &xUnit, const QString &xRoutine, const QString &xErrorNo, const QString &xMsg,
                          const QString &xComment, std::int32_t xLogCode);
// The three failures that the common and store connects share, xDatabase being the name of the
// database: a provider failure (logged with its code), any other exception (code 0), or no
// exception and still no connection (code 1003).
void ReportProviderFailure(const QString &xUnit, const QString &xRoutine, const QString &xErrorNo,
                           const QString &xDatabase, const EOleException &e);
void ReportUnexpectedFailure(const QString &xUnit, const QString &xRoutine, const QString &xErrorNo,
                             const QString &xDatabase, const std::exception &e);
void ReportNotConnected(const QString &xUnit, const QString &xRoutine, const QString &xErrorNo,
                        const QString &xDatabase);
// Up to three attempts, each closing xConnection, configuring it, assigning xBuild() and opening it;
// 1000 and 2000 ms pauses between them. A provider failure is logged under xRoutine as
// xAttemptFailed (with %1 the attempt) and its message; after the third the last error is
// xGaveUp and the message, and xErrorNo is shown. Any other exception (a refusal of xBuild
// among them) leaves the operation.
bool Reconnect(const QString &xUnit, const QString &xRoutine, const QString &xErrorNo, TADOConnection *xConnection,
               const std::function<QString()> &xBuild,
               const QString &xAttemptFailed = QStringLiteral("Reconnection attempt %1 failed: "),
               const QString &xGaveUp = QStringLiteral("Failed to reconnect to database after 3 attempts: "));
// Closes xConnection when open. On failure sets the last error, logs code 1004 and shows xErrorNo.
bool Disconnect(const QString &xUnit, const QString &xRoutine, const QString &xErrorNo, TADOConnection *xConnection);

// --- connecting: the till, master, control and configuration modules --------------------------
// One attempt, without pause, log line or comment. Clears gErrorMsg; then, as one protected
// step, sets xConnection not connected and closes it, assigns xBuild() and connects. An
// exception sets gErrorMsg to xWhat + " Database Connection Error:\r" + its message and hands
// "Database Connection Error:\r" + the message to xReport; no exception but no connection
// sets gErrorMsg to xNotOpen, unreported. True when connected.
bool ConnectOnce(TADOConnection *xConnection, const std::function<QString()> &xBuild, const QString &xWhat,
                 const QString &xNotOpen, const std::function<void(const QString &xText)> &xReport);
// Clears gErrorMsg, sets xConnection not connected and closes it, open or not. On failure sets
// gErrorMsg to xFailure + the message and shows it as error "999999"; no comment, no log line.
bool DisconnectPlain(const QString &xUnit, const QString &xRoutine, const QString &xFailure,
                     TADOConnection *xConnection);

// --- closing ---------------------------------------------------------------------------------
// Closes xConnection with its queries (xCloseQueries) when open; a failure is only logged.
void CloseDatabase(const QString &xUnit, const QString &xRoutine, const QString &xFailureText,
                   TADOConnection *xConnection, const std::function<void()> &xCloseQueries);
// Closes every open query; a query that fails to close is logged under xRoutine and the walk goes on.
void CloseQueries(const QString &xUnit, const QString &xRoutine, const QList<TADOQuery *> &xQueries);

// --- the pending batch -----------------------------------------------------------------------
// What a batch run came to: committed (or nothing to run), or failed with the failure's
// message and whose fault it was. Each run returns its own: a batch run while another's
// dialog is open cannot change what the first one learnt.
struct TBatchResult {
  bool Ok = true;
  QString Failure;
  TDBFault Fault = TDBFault::None;
};
// Takes the lines of xBatch (emptying it) and runs them one by one in one transaction on
// xConnection through xQuery. Ok when committed or when there was nothing to run. On any
// failure after taking the batch: rolls back an open transaction and writes the batch text to
// xSQLFile (replacing it).
TBatchResult RunBatch(TMemo *xBatch, TADOConnection *xConnection, TADOQuery *xQuery, const QString &xSQLFile);
// RunBatch, and for a failed run the error dialog xErrorNo with "SQL Error on Command : \r" and
// the failure, under xUnit and xRoutine. With xKeepFailure the failure is also the last error
// while the dialog is up (the dialog empties it).
bool ExecBatch(TMemo *xBatch, TADOConnection *xConnection, TADOQuery *xQuery, const QString &xSQLFile,
               const QString &xErrorNo, const QString &xUnit, const QString &xRoutine, bool xKeepFailure);

} // namespace DataModule
