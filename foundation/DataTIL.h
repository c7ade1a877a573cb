#pragma once
// The till (local) database module, addressed by the [Local] settings of the machine
// configuration file. Nothing in the service calls it; it stays closed.
#include <QObject>
#include <QString>

class TADOConnection;
class TADOQuery;

class TtData : public QObject {
  Q_OBJECT
public:
  // The first module created becomes the global tData.
  explicit TtData(QObject *owner = nullptr);
  ~TtData() override;

  // Components in layout order, all on SolvaneTILL.
  TADOConnection *SolvaneTILL;
  TADOQuery *tQuery1, *tQuery2, *tQuery3, *tQuery4, *tLoadQuery1;
  TADOQuery *tUpdSQL;
  TADOQuery *tQuery5, *tQuery6, *tQuery7, *tQuery8, *tQuery9, *tQuery10, *tQuery11, *tQuery12;
  TADOQuery *tLoadQuery2;

  // Connects from gLocConnector, gLocHost, ... (the string is kept in gLocString). A refusal
  // of the settings raises to the caller; a connect failure shows "999991" and gives False.
  bool ConnectDB_TIL();
  bool Disconnect_TIL();
  // Closes tUpdSQL, tLoadQuery1 and tQuery1..tQuery12 (not tLoadQuery2).
  void Close_Query_TIL();
  void CloseDB_TIL();
  // Runs gSQL in one transaction; failed-SQL file SQL/SQLError-TIL.TXT.
  bool til_ExecSQL();
};

extern TtData *tData;
