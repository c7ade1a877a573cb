// Fuzzes the JSON check, the compaction, the value model and the typed readers.
#include "FuzzCommon.h"
#include "Json.h"

#include <QtNumeric>
#include <string>

namespace {

bool onlyPrintable(const QString &s) {
  for (const QChar c : s)
    if (c.unicode() < 32 || c.unicode() > 127) return false;
  return true;
}

// The compact form of a parsed tree, written independently of Json::Compact, which walks the
// text instead: the two must agree, so the tree holds what the text says.
void writeString(const QString &s, std::string &out) {
  static const char hex[] = "0123456789ABCDEF";
  out += '"';
  for (const QChar qc : s) {
    const char16_t c = qc.unicode();
    switch (c) {
    case u'"': out += "\\\""; break;
    case u'\\': out += "\\\\"; break;
    case u'/': out += "\\/"; break;
    case u'\b': out += "\\b"; break;
    case u'\t': out += "\\t"; break;
    case u'\n': out += "\\n"; break;
    case u'\f': out += "\\f"; break;
    case u'\r': out += "\\r"; break;
    default:
      if (c >= 32 && c <= 127) {
        out += char(c);
      } else {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
      }
    }
  }
  out += '"';
}

void writeTree(const Json::Value &v, std::string &out) {
  using K = Json::Value::Kind;
  switch (v.kind()) {
  case K::Null: out += "null"; break;
  case K::False: out += "false"; break;
  case K::True: out += "true"; break;
  case K::Number: out += v.text().toStdString(); break;
  case K::String: writeString(v.text(), out); break;
  case K::Array:
    out += '[';
    for (int i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      writeTree(v.at(i), out);
    }
    out += ']';
    break;
  case K::Object:
    out += '{';
    for (int i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      writeString(v.keyAt(i), out);
      out += ':';
      writeTree(v.at(i), out);
    }
    out += '}';
    break;
  }
}

// The readers on every node: never a crash, and what they promise about their results.
void readAll(const Json::Value &v) {
  qint32 i = 7;
  if (Json::ReadInteger(v, i)) FUZZ_CHECK(v.isNumber() || v.isString() || v.isBool());
  else FUZZ_CHECK(i == 7);
  double d = 7;
  if (Json::ReadReal(v, d)) FUZZ_CHECK(qIsFinite(d));
  QString t;
  if (Json::ReadText(v, t)) {
    if (v.isString() || v.isNumber()) FUZZ_CHECK(t == v.text());
  } else {
    FUZZ_CHECK(v.isNull() || v.isArray() || v.isObject());
  }
  if (v.isObject()) {
    for (int k = 0; k < v.size(); ++k) {
      const Json::Value *first = v.find(v.keyAt(k));
      FUZZ_CHECK(first != nullptr);
      QString s;
      const bool got = Json::TryGetJSONValue(&v, v.keyAt(k), s, QStringLiteral("dflt"));
      FUZZ_CHECK(got || s == QLatin1String("dflt"));
    }
  } else {
    FUZZ_CHECK(v.find(QString()) == nullptr);
  }
  for (int k = 0; k < v.size(); ++k) readAll(v.at(k));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString text = fuzz::textOf(data, size);

  const bool valid = Json::IsValid(text);
  const QString compact = Json::Compact(text);
  FUZZ_CHECK(compact.isEmpty() == !valid);
  FUZZ_CHECK(onlyPrintable(compact));

  Json::Value tree;
  FUZZ_CHECK(Json::Parse(text, tree) == valid);
  if (!valid) {
    FUZZ_CHECK(tree.isNull() && tree.size() == 0);
    return 0;
  }

  FUZZ_CHECK(Json::IsValid(compact));
  FUZZ_CHECK(Json::Compact(compact) == compact);
  std::string written;
  writeTree(tree, written);
  FUZZ_CHECK(QString::fromLatin1(written.data(), qsizetype(written.size())) == compact);

  Json::Value again;
  FUZZ_CHECK(Json::Parse(compact, again));
  readAll(tree);
  return 0;
}
