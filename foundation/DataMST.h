#pragma once
// The master database module, addressed by its caller. Nothing in the service calls it; it
// stays closed.
#include <QObject>
#include <QString>

class TADOConnection;
class TADOQuery;

class TmData : public QObject {
  Q_OBJECT
public:
  // The first module created becomes the global mData.
  explicit TmData(QObject *owner = nullptr);
  ~TmData() override;

  // Components in layout order, all on MasterDB.
  TADOConnection *MasterDB;
  TADOQuery *msQuery1, *msQuery2, *msQuery3, *msLoadQuery1, *msUpdSQL;

  // A refusal of the settings raises to the caller; a connect failure shows "999999".
  bool ConnectDB_MST(const QString &xDBConnector, const QString &xHost, const QString &xDBase,
                     const QString &xUser, const QString &xPswd);
  bool Disconnect_MST();
  // Runs gSQL in one transaction; failed-SQL file SQL/SQLError-master.TXT.
  bool mst_ExecSQL();
};

extern TmData *mData;
