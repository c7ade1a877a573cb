// Fuzzes the key reading of a message as the intake reads its bytes: decoded from UTF-8 (a bad
// sequence read as U+FFFD), parsed and compacted, refused when an object repeats a name, its
// keys read into a DocQueues row with the typed readers, and the row's INSERT statement generated.
#include "FuzzCommon.h"
#include "Json.h"
#include "qpDocQueues.h"

#include <QSet>
#include <QStringList>
#include <QtNumeric>
#include <type_traits>

namespace {

// An object anywhere in the value with two members of the same name; found apart from the
// parser's own check.
bool repeatsAName(const Json::Value &v) {
  if (v.isObject()) {
    QSet<QString> seen;
    for (int i = 0; i < v.size(); ++i) {
      if (seen.contains(v.keyAt(i))) return true;
      seen.insert(v.keyAt(i));
    }
  }
  for (int i = 0; i < v.size(); ++i)
    if (repeatsAName(v.at(i))) return true;
  return false;
}

template <typename T>
void readKey(const Json::Value *obj, const char *key, T &field, const T &def) {
  const bool got = Json::TryGetJSONValue(obj, QString::fromLatin1(key), field, def);
  // On failure the default stays; a real read is always finite.
  if (!got) FUZZ_CHECK(field == def);
  if constexpr (std::is_same_v<T, double>) FUZZ_CHECK(qIsFinite(field));
}

// The statement with every quoted literal reduced to '' and the count of literals: a value
// that escapes its quotes changes the skeleton.
QString skeleton(const QString &sql, int &literals) {
  QString out;
  literals = 0;
  bool inside = false;
  for (qsizetype i = 0; i < sql.size(); ++i) {
    const QChar c = sql[i];
    if (!inside) {
      if (c == u'\'') {
        inside = true;
        ++literals;
        out += QLatin1String("''");
      } else {
        out += c;
      }
    } else if (c == u'\'') {
      if (i + 1 < sql.size() && sql[i + 1] == u'\'') ++i; // doubled quote inside the value
      else inside = false;
    }
  }
  FUZZ_CHECK(!inside);
  return out;
}

const QString &expectedSkeleton() {
  static const QString s = [] {
    TDocQueues empty;
    empty.Prepare();
    int n = 0;
    return skeleton(empty.Build_SQL(TSQLDialect::SQLite), n);
  }();
  return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));

  // The body is its decoded text: well-formed UTF-16 (it survives a trip through UTF-8), and
  // parsing the bytes says what the general check says of that text.
  const QString text = Json::FromUtf8(body);
  FUZZ_CHECK(Json::FromUtf8(text.toUtf8()) == text);
  Json::Value any;
  QString anyCompact;
  const bool parses = Json::ParseCompact(body, any, anyCompact);
  FUZZ_CHECK(parses == Json::IsValid(text));
  FUZZ_CHECK(anyCompact == Json::Compact(text));

  // A body in which an object repeats a name is refused, and nothing of it is kept.
  Json::Value root;
  QString response = QStringLiteral("old");
  const bool taken = Json::ParseCompact(body, root, response, Json::Names::Unique);
  FUZZ_CHECK(taken == (parses && !repeatsAName(any)));
  if (!taken) {
    FUZZ_CHECK(root.isNull() && root.size() == 0 && response.isEmpty());
    return 0;
  }
  FUZZ_CHECK(response == anyCompact);
  if (!root.isObject()) return 0;

  TDocQueues q;
  q.Prepare();
  // What the intake takes from the service rather than from the message.
  q.zCO = QStringLiteral("01");
  q.zBranch = QStringLiteral("001");
  q.zDTODate = QStringLiteral("2025/07/17");
  q.zDTOTime = QStringLiteral("09:05:03");
  q.zDTOUser = QStringLiteral("SLV");
  q.zDTOMacID = QStringLiteral("00-11-22-33-44-55");
  q.zResponse = response;

  const Json::Value *obj = &root;
  readKey(obj, "txnId", q.zTxnId, 0);
  readKey(obj, "reference", q.zReference, QString());
  readKey(obj, "amount", q.zAmount, 0.0);
  readKey(obj, "feeAmount", q.zFeeAmount, 0.0);
  readKey(obj, "profitAmount", q.zProfitAmount, 0.0);
  readKey(obj, "timeStamp", q.zTimeStamp, QString());
  readKey(obj, "status", q.zStatus, QString());
  readKey(obj, "txnType", q.zTxnType, QString());
  readKey(obj, "createdByUser", q.zCreatedByUser, QString());
  readKey(obj, "organisationId", q.zOrganisationId, 0);
  readKey(obj, "shopCode", q.zShopCode, QString());
  readKey(obj, "orderId", q.zOrderId, 0);
  // A missing or non-object "debitAccount" leaves its fields at their defaults.
  const Json::Value *debit = root.find(QStringLiteral("debitAccount"));
  readKey(debit, "orgId", q.zDebOrgId, 0);
  readKey(debit, "orgName", q.zDebOrgName, QString());
  readKey(debit, "shopCode", q.zDebShopCode, QString());

  const QString result = q.GenerateSQL(TSQLDialect::SQLite);
  if (result == QLatin1String("0")) {
    FUZZ_CHECK(q.zReturnSQL.startsWith(QLatin1String("INSERT INTO")));
    FUZZ_CHECK(q.zTxnId != 0);
    int literals = 0;
    FUZZ_CHECK(skeleton(q.zReturnSQL, literals) == expectedSkeleton());
    FUZZ_CHECK(literals == 27);
  } else {
    // "<code> - <message>" from one of the nine checks, and no statement.
    const int dash = int(result.indexOf(QLatin1String(" - ")));
    FUZZ_CHECK(dash > 0);
    bool ok = false;
    const int code = result.left(dash).toInt(&ok);
    FUZZ_CHECK(ok && code >= 1 && code <= 9);
    FUZZ_CHECK(q.zReturnSQL.isEmpty());
  }
  return 0;
}
