#pragma once
// The common-database module: the suite's common database from the machine configuration
// file, kept alive by a timer, with queries that other units borrow by name (replace the
// text, open, read, close). Everything runs on the UI thread.
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>

#include "ADODB.h"
#include "TickTimer.h"

class TcData : public QObject {
  Q_OBJECT
public:
  // Creates the components closed, the keep-alive timer running. The first module created
  // becomes the global cData and lends qcQuery1 and qcLoadQuery1 to the error catalogue and the
  // server date (sfg_LendCommonQueries), until it is destroyed.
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
  // 300000 ms, runs HeartbeatTimerTimer; a tick still inside one of its reconnect dialogs does
  // not hold back the next (TickTimer.h).
  TTickTimer *HeartbeatTimer;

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
  QList<QObject *> m_components; // layout order
};

extern TcData *cData;
