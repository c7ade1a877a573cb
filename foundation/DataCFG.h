#pragma once
// The control and configuration databases, addressed by their callers. Nothing in the service
// calls them; they stay closed. Failures are shown in message boxes, not the error dialog.
#include <QObject>
#include <QString>

class TADOConnection;
class TADOQuery;

class TcfgData : public QObject {
  Q_OBJECT
public:
  // The first module created becomes the global cfgData.
  explicit TcfgData(QObject *owner = nullptr);
  ~TcfgData() override;

  // Components in layout order.
  TADOConnection *ControlDB;
  TADOQuery *conQuery1, *conQuery2, *conQuery3, *conLoadQuery1, *conUpdSQL;
  TADOConnection *ConfigDB;
  TADOQuery *cfgQuery1, *cfgQuery2, *cfgQuery3, *cfgLoadQuery1, *cfgUpdSQL;

  bool ConnectDB_CON(const QString &xDBConnector, const QString &xHost, const QString &xDBase,
                     const QString &xUser, const QString &xPswd);
  bool ConnectDB_CFG(const QString &xDBConnector, const QString &xHost, const QString &xDBase,
                     const QString &xUser, const QString &xPswd);
  // Run the pending batch (1: gSQL, else gSQL2); both save failures to SQL/SQLError-Config.TXT.
  bool con_ExecSQL(int xMemoNo);
  bool cfg_ExecSQL(int xMemoNo);
};

extern TcfgData *cfgData;
