#include "qpDocQueues.h"

#include "SQLLiteral.h"
#include "Text.h"

#include <QStringList>

#include <cmath>

namespace {

// The first n code units. A pair split by the cut would leave half a character behind, so
// its high half goes too.
QString cut(const QString &s, int n) {
  if (s.size() <= n) return s;
  QString r = s.left(n);
  if (!r.isEmpty() && r.back().isHighSurrogate() && s.at(n).isLowSurrogate()) r.chop(1);
  return r;
}

// General format, at most 15 significant digits, "." whatever the locale; -0 is written 0.
// The few doubles next to the largest round up past it at 15 digits and would be stored as
// infinity: they keep the 17 digits that read back as themselves.
QString realText(double v) {
  if (v == 0) return QStringLiteral("0");
  const QString text = QString::number(v, 'g', 15);
  if (!std::isfinite(text.toDouble())) return QString::number(v, 'g', 17);
  return text;
}

} // namespace

void TDocQueues::Prepare() { InitVars(); }

void TDocQueues::InitVars() {
  for (QString *s : {&zCO, &zBranch, &zReference, &zTimeStamp, &zStatus, &zTxnType, &zCreatedByUser,
                     &zShopCode, &zDebOrgName, &zDebShopCode, &zResponse, &zTxTp, &zTillNo, &zDocNo,
                     &zAccount, &zSourceBranch, &zDTODate, &zDTOTime, &zDTOUser, &zDTOMacID, &zReturnSQL})
    s->clear();
  zAmount = zFeeAmount = zProfitAmount = 0;
  zTxnId = zOrderId = zOrganisationId = zDebOrgId = 0;
}

bool TDocQueues::ValidateData() {
  struct Check {
    bool failed;
    const char *code;
    const char *message;
  };
  const Check checks[] = {
      {Text::IsBlank(zCO), "1", "Company Code is Blank"},
      {Text::IsBlank(zBranch), "2", "Branch Code is Blank"},
      {Text::IsBlank(zReference), "3", "Reference is Blank"},
      {zTxnId == 0, "4", "Transaction #Id is Blank"},
      {Text::IsBlank(zTimeStamp), "5", "TimeStamp is Blank"},
      {Text::IsBlank(zDTODate), "6", "TimeStamp : Date is Blank"},
      {Text::IsBlank(zDTOTime), "7", "TimeStamp : Time is Blank"},
      {Text::IsBlank(zDTOUser), "8", "TimeStamp : User Code is Blank"},
      {Text::IsBlank(zDTOMacID), "9", "TimeStamp : MacAddress is Blank"},
  };
  bool result = true;
  for (const Check &c : checks) {
    if (!c.failed) continue;
    zErrorCode = QLatin1String(c.code);
    zErrorMessage = QLatin1String(c.message);
    result = false;
  }
  return result;
}

QString TDocQueues::Build_SQL(TSQLDialect xDialect) const {
  const QStringList values = {
      cut(zCO, 10),
      cut(zBranch, 10),
      QString::number(zTxnId),
      cut(zReference, 100),
      realText(zAmount),
      realText(zFeeAmount),
      realText(zProfitAmount),
      cut(zTimeStamp, 35),
      cut(zStatus, 10),
      cut(zTxnType, 20),
      cut(zCreatedByUser, 255),
      QString::number(zOrderId),
      QString::number(zOrganisationId),
      cut(zShopCode, 255),
      QString::number(zDebOrgId),
      cut(zDebOrgName, 255),
      cut(zDebShopCode, 255),
      zResponse,
      cut(zTxTp, 6),
      cut(zTillNo, 5),
      cut(zDocNo, 15),
      cut(zAccount, 20),
      cut(zSourceBranch, 10),
      cut(zDTODate, 10),
      cut(zDTOTime, 8),
      cut(zDTOUser, 10),
      cut(zDTOMacID, 20),
  };
  QString sql = QStringLiteral(
      "INSERT INTO DocQueues ( "
      "[CO], [Branch], [TxnId], [Reference], [Amount], [FeeAmount], [ProfitAmount], "
      "[TimeStamp], [Status], [TxnType], [CreatedByUser], [OrderId], "
      "[OrganisationId], [ShopCode], [DebOrgId], [DebOrgName], [DebShopCode], "
      "[Response], [TxTp], [TillNo], [DocNo], [Account], [SourceBranch], "
      "[DTODate], [DTOTime], [DTOUser], [DTOMacID]"
      " ) VALUES ( ");
  for (int i = 0; i < values.size(); ++i) {
    sql += SQLQuoted(values[i], xDialect);
    sql += i + 1 < values.size() ? QLatin1Char(',') : QLatin1Char(')');
  }
  return sql;
}

QString TDocQueues::GenerateSQL(TSQLDialect xDialect) {
  zErrorCode = QStringLiteral("0");
  zErrorMessage.clear();
  if (!ValidateData()) return zErrorCode + QLatin1String(" - ") + zErrorMessage;
  zReturnSQL = Build_SQL(xDialect);
  return QStringLiteral("0");
}
