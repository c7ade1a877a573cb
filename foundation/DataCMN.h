#pragma once
#include <functional>
// The common-database module: the suite's common database from the machine configuration
// file, kept alive by a timer, with queries that other units borrow by name (replace the
// text, open, read, close). Everything runs on the UI thread.
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <exception>

#include "ADODB.h"

class TMemo;

class TcData : public QObject {
  Q_OBJECT
public:
  // Creates the components closed, the keep-alive timer running. The first module created
  // becomes the global cData (and stops being it when destroyed).
  explicit TcData(QObject *owner = nullptr);
  ~TcData() override;

  // Components in layout order; all children of the module, all queries on SolvaneCommon.
  TADOConnection *SolvaneCommon;
  TADOQuery *qcQuery1;     // error catalogue lookup
  TADOQuery *qcQuery2;
  TADOQuery *qcQuery3;
  TADOQuery *qcLoadQuery1; // server date, program title, catalogues, version gate
  TADOQuery *qcUpdSQL;     // keep-alive and cmn_ExecSQL
  TADOQuery *qcUpdTemplate;
  TADOQuery *qcImages;
  TADOQuery *qryServices;  // service definition, left open for START
  QTimer *HeartbeatTimer;  // 300000 ms, runs HeartbeatTimerTimer

  // Connects from the [Common] settings (gCmnConnector, gCmnHost, ...). Up to three attempts
  // after provider failures, 1000 ms apart; reports every failure itself (dialog + log line).
  bool ConnectDB_Common();
  // Closes every open query of the module; a failure is logged and the walk goes on.
  void Close_Query_Common();
  // Stops the keep-alive, closes the queries and the connection. Lets exceptions through.
  void CloseDB_Common();
  // Keep-alive tick: a trivial statement; on failure ConnectDB_Common.
  void HeartbeatTimerTimer(QObject *Sender = nullptr);
  void ConfigureConnection(TADOConnection *xConnection);
  // Appends one line to LOGS/DataCMN_Error.log; never fails.
  void LogError(const QString &xProcedure, const QString &xMsg, std::int32_t xErrorCode);
  bool Disconnect_Common();
  bool ReConnect_Common();
  // Runs the pending batch gSQL in one transaction on SolvaneCommon.
  bool cmn_ExecSQL();

  // The queries in layout order (what the close walk visits).
  QList<TADOQuery *> Queries() const;

private:
  void connectFailure(const QString &xErrorNo, const QString &xMsg, const QString &xComment,
                      std::int32_t xLogCode);
  QList<QObject *> m_components; // layout order
};

extern TcData *cData;

// What the data modules share: error-log lines, failure texts and the batch runner.
namespace DataModule {
// Appends "yyyy-mm-dd hh:nn:ss | <unit>.<routine> | ErrorCode: <code> | <message>" CR LF to
// gLogPath/<unit>_Error.log (UTF-8, byte-order mark at the start of a new file). A line that
// cannot be written is lost silently.
void AppendErrorLog(const QString &xUnit, const QString &xProcedure, const QString &xMsg,
                    std::int32_t xErrorCode);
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
// The queries among a module's components, in layout order.
QList<TADOQuery *> QueriesOf(const QList<QObject *> &xComponents);
// Time-outs, isolation and default provider set before each attempt of a retrying connect.
void ConfigureConnection(TADOConnection *xConnection);
// Sets the last error, logs it and shows it: the common path of every failed connect.
void ReportConnectFailure(const QString &xUnit, const QString &xRoutine, const QString &xErrorNo, const QString &xMsg,
                          const QString &xComment, std::int32_t xLogCode);
// Closes xConnection when open. On failure sets the last error, logs code 1004 and shows xErrorNo.
bool Disconnect(const QString &xUnit, const QString &xRoutine, const QString &xErrorNo, TADOConnection *xConnection);
// Up to three attempts, each closing xConnection, configuring it, assigning xBuild() and opening it;
// 1000 and 2000 ms pauses between them. A failed attempt is logged under xRoutine; after the third
// the last error is set and xErrorNo shown. A refusal of xBuild leaves the operation.
bool Reconnect(const QString &xUnit, const QString &xRoutine, const QString &xErrorNo, TADOConnection *xConnection,
               const std::function<QString()> &xBuild);
// Closes xConnection with its queries (xCloseQueries) when open; a failure is only logged.
void CloseDatabase(const QString &xUnit, const QString &xRoutine, const QString &xFailureText,
                   TADOConnection *xConnection, const std::function<void()> &xCloseQueries);
// Closes every open query; a query that fails to close is logged under xRoutine and the walk goes on.
void CloseQueries(const QString &xUnit, const QString &xRoutine, const QList<TADOQuery *> &xQueries);
} // namespace DataModule
