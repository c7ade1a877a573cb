#pragma once
// The JSON layer: checking, compacting and reading message bodies.
//
// Parsing takes the text as UTF-8 and accepts exactly one RFC 8259 value that fills the text
// (white space around it allowed), nested at most MaxDepth levels. Objects keep their members
// in input order with duplicate names, numbers keep their text as written, and strings are
// decoded to UTF-16 code units, lone surrogate escapes included. A text that holds an unpaired
// surrogate code unit has no UTF-8 form and never parses.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <vector>

namespace Json {

constexpr int MaxDepth = 512;

class Value {
public:
  enum class Kind { Null, False, True, Number, String, Array, Object };

  Kind kind() const { return m_kind; }
  bool isNull() const { return m_kind == Kind::Null; }
  bool isBool() const { return m_kind == Kind::False || m_kind == Kind::True; }
  bool isNumber() const { return m_kind == Kind::Number; }
  bool isString() const { return m_kind == Kind::String; }
  bool isArray() const { return m_kind == Kind::Array; }
  bool isObject() const { return m_kind == Kind::Object; }

  // String: the decoded text. Number: the text as written. Otherwise empty.
  const QString &text() const { return m_text; }

  // Elements of an array or members of an object, in input order; 0 for anything else.
  int size() const { return int(m_items.size()); }
  const Value &at(int i) const { return m_items[size_t(i)]; }
  // Name of member i of an object (undefined for arrays).
  const QString &keyAt(int i) const { return m_keys[size_t(i)]; }

  // The value of the first member named exactly `key`; nullptr when there is none or this
  // is not an object.
  const Value *find(const QString &key) const;

private:
  friend class TreeBuilder;
  Kind m_kind = Kind::Null;
  QString m_text;
  std::vector<QString> m_keys; // objects only, parallel to m_items
  std::vector<Value> m_items;
};

// True when the text parses.
bool IsValid(const QString &json);
// The parsed value written back without white space, strings by the escape table (only
// characters 32 to 127 in the result); empty when the text does not parse.
QString Compact(const QString &json);
// Parses the text into `out`; on failure returns false and leaves `out` null.
bool Parse(const QString &json, Value &out);
// UTF-8 bytes as text, each maximal ill-formed subsequence replaced by one U+FFFD (the Unicode
// standard's practice: a character cut short is one replacement, not one per byte). A leading
// byte-order mark stays a character, as any other U+FEFF.
QString FromUtf8(const QByteArray &utf8);

// Parses UTF-8 text, read as FromUtf8 reads it, once into both its value and its compact form
// (as Compact gives it). On failure returns false with `out` null and `compact` empty.
bool ParseCompact(const QByteArray &utf8, Value &out, QString &compact);

// Reading a value into a typed field (null is the caller's concern: every reader refuses it).
// Integer: a number, or a string holding an optional sign and decimal digits, that is whole
// and within the 32-bit signed range; true gives 1, false 0.
bool ReadInteger(const Value &v, qint32 &out);
// Real: a number, or a string holding a number with "." as decimal separator (optional sign
// and exponent), finite as a double; true gives 1, false 0.
bool ReadReal(const Value &v, double &out);
// Text: a string's decoded text, a number's text as written, "true" or "false".
bool ReadText(const Value &v, QString &out);

// Reads member `xPath` (first of that exact name) of `xObj` into `xValue`. `xValue` is first
// set to `xDefault`; returns false, with the default kept, when `xObj` is absent or not an
// object, the member is missing or null, or its value cannot be read as the field's kind.
bool TryGetJSONValue(const Value *xObj, const QString &xPath, qint32 &xValue, qint32 xDefault);
bool TryGetJSONValue(const Value *xObj, const QString &xPath, double &xValue, double xDefault);
bool TryGetJSONValue(const Value *xObj, const QString &xPath, QString &xValue, const QString &xDefault);

} // namespace Json
