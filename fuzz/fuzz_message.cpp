// Fuzzes the key reading of a message as the intake reads its bytes: decoded from UTF-8 (a bad
// sequence read as U+FFFD), parsed and compacted (repeated member names and all), its keys read
// into a DocQueues row with the typed readers, and the row's INSERT statement generated.
#include "FuzzCommon.h"
#include "Json.h"
#include "qpDocQueues.h"

#include <QStringList>
#include <QtNumeric>
#include <type_traits>

namespace {

// The first member of that name, found by walking the members in order apart from find.
const Json::Value *firstMember(const Json::Value *obj, const QString &key) {
  if (!obj || !obj->isObject()) return nullptr;
  for (int i = 0; i < obj->size(); ++i)
    if (obj->keyAt(i) == key) return &obj->at(i);
  return nullptr;
}

bool readAs(const Json::Value &v, qint32 &out) { return Json::ReadInteger(v, out); }
bool readAs(const Json::Value &v, double &out) { return Json::ReadReal(v, out); }
bool readAs(const Json::Value &v, QString &out) { return Json::ReadText(v, out); }

template <typename T>
void readKey(const Json::Value *obj, const char *key, T &field, const T &def) {
  const bool got = Json::TryGetJSONValue(obj, QString::fromLatin1(key), field, def);
  // On failure the default stays; a real read is always finite.
  if (!got) FUZZ_CHECK(field == def);
  if constexpr (std::is_same_v<T, double>) FUZZ_CHECK(qIsFinite(field));
  // The field holds what the first member of the name gives, whatever members follow it.
  const Json::Value *first = firstMember(obj, QString::fromLatin1(key));
  T value{};
  const bool readable = first && !first->isNull() && readAs(*first, value);
  FUZZ_CHECK(got == readable);
  if (got) FUZZ_CHECK(field == value);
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
  // parsing the bytes says what the general check says of that text, repeated names or not.
  const QString text = Json::FromUtf8(body);
  FUZZ_CHECK(Json::FromUtf8(text.toUtf8()) == text);
  Json::Value root;
  QString response = QStringLiteral("old");
  const bool parses = Json::ParseCompact(body, root, response);
  FUZZ_CHECK(parses == Json::IsValid(text));
  // Response is the whole body compacted, every member of a repeated name kept.
  FUZZ_CHECK(response == Json::Compact(text));
  if (!parses) {
    FUZZ_CHECK(root.isNull() && root.size() == 0);
    return 0;
  }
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
  FUZZ_CHECK(debit == firstMember(&root, QStringLiteral("debitAccount")));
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
