#pragma once
// The store-database module: the store database named by the service definition (Solvane)
// and a second, remote connection (RemoteDB), each with queries that other units borrow by
// name. Everything runs on the UI thread.
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>

#include "DataModule.h"

class TADOConnection;
class TADOQuery;

class TgData : public QObject {
  Q_OBJECT
public:
  // Creates the components closed. The first module created becomes the global gData (and
  // stops being it when destroyed).
  explicit TgData(QObject *owner = nullptr);
  ~TgData() override;

  // Components in layout order; all children of the module.
  TADOConnection *Solvane;
  TADOQuery *vLoadQuery1, *vLoadQuery2; // login and parameter loaders
  TADOQuery *vQuery1, *vQuery2, *vQuery3, *vQuery4, *vQuery5, *vQuery6, *vQuery7, *vQuery8;
  TADOQuery *vQuery9, *vQuery10, *vQuery11, *vQuery12, *vQuery13, *vQuery14, *vQuery15;
  TADOQuery *vUpdSQL;      // slv_ExecSQL
  TADOQuery *vUpdTemplate;
  TADOQuery *qryImages;

  TADOConnection *RemoteDB;
  TADOQuery *remLoadQuery1;
  TADOQuery *remQuery1, *remQuery2, *remQuery3, *remQuery4, *remQuery5, *remQuery6;
  TADOQuery *remQuery7, *remQuery8, *remQuery9, *remQuery10, *remQuery11, *remQuery12;
  TADOQuery *remQryTrig;
  TADOQuery *remQueryImages;
  TADOQuery *remUpdSQL;    // rem_ExecSQL

  // One attempt; reports every failure itself (dialog + log line). Sets gDBConnector.
  bool ConnectDB_SLV(const QString &xDBConnector, const QString &xHost, const QString &xDBase,
                     const QString &xUser, const QString &xPswd);
  // Close every open query of the module (both connections); failures are logged.
  void Close_Query_SLV();
  void Close_Query_Remote();
  // Close the queries and the connection when it is open; failures are logged only.
  void CloseDB_SLV();
  void CloseDB_Remote();
  void ConfigureConnection(TADOConnection *xConnection);
  // Appends one line to LOGS/DataSLV_Error.log; never fails.
  void LogError(const QString &xProcedure, const QString &xMsg, std::int32_t xErrorCode);
  bool Disconnect_SLV();
  bool ReconnectDB_SLV(const QString &xHost, const QString &xDBase, const QString &xUser,
                       const QString &xPswd);
  bool ConnectDB_Remote(const QString &xDBConnector, const QString &xHost, const QString &xDBase,
                        const QString &xUser, const QString &xPswd);
  // Run the pending batch (1: gSQL, else gSQL2) in one transaction; a failure shows "900001".
  bool slv_ExecSQL(int xMemoNo);
  // slv_ExecSQL in two steps, for a caller that must act on the outcome before the operator
  // sees the failure: the run (no dialog; gErrorMsg holds the failure) ...
  DataModule::TBatchResult slv_RunSQL(int xMemoNo);
  // ... and the dialog "900001" of a failed run.
  void slv_ReportSQL(int xMemoNo, const DataModule::TBatchResult &xResult);
  bool rem_ExecSQL(int xMemoNo);

  // The queries in layout order (what the close walks visit).
  QList<TADOQuery *> Queries() const;

private:
  void closeQueries(const QString &xProcedure);
  QList<QObject *> m_components; // layout order
};

extern TgData *gData;
