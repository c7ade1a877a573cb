#include "Json.h"

#include "Text.h"

#include <QtNumeric>
#include <simdjson.h>

#include <string>
#include <string_view>
#include <utility>

namespace Json {

namespace {

namespace od = simdjson::ondemand;

// What a walk over a parsed text reports, in document order.
class Sink {
public:
  virtual ~Sink() = default;
  virtual void beginObject() {}
  virtual void key(const QString &) {}
  virtual void endObject() {}
  virtual void beginArray() {}
  virtual void endArray() {}
  virtual void comma() {}
  virtual void string(const QString &) {}
  virtual void number(std::string_view) {}
  virtual void literal(Value::Kind) {}
};

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && isJsonSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// RFC 8259 number: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool isJsonNumber(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i >= n) return false;
  if (s[i] == '0') {
    ++i;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < n && isDigit(s[i])) ++i;
  } else {
    return false;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (i >= n || !isDigit(s[i])) return false;
    while (i < n && isDigit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !isDigit(s[i])) return false;
    while (i < n && isDigit(s[i])) ++i;
  }
  return i == n;
}

// UTF-16 to UTF-8 with simdjson's padding behind the text. An unpaired surrogate has no
// UTF-8 form; rather than let it turn silently into "?" the text is refused. So is a text
// beyond what simdjson can index, before anything is allocated for it.
bool toPaddedUtf8(const QString &text, std::string &buf, size_t &len) {
  const char16_t *p = reinterpret_cast<const char16_t *>(text.utf16());
  const qsizetype n = text.size();
  len = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = p[i];
    if (c < 0x80) {
      len += 1;
    } else if (c < 0x800) {
      len += 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (c >= 0xDC00 || i + 1 >= n || p[i + 1] < 0xDC00 || p[i + 1] > 0xDFFF) return false;
      ++i;
      len += 4;
    } else {
      len += 3;
    }
  }
  if (len > simdjson::SIMDJSON_MAXSIZE_BYTES) return false;
  buf.assign(len + simdjson::SIMDJSON_PADDING, '\0');
  char *out = buf.data();
  for (qsizetype i = 0; i < n; ++i) {
    char32_t c = p[i];
    if (c < 0x80) {
      *out++ = char(c);
    } else if (c < 0x800) {
      *out++ = char(0xC0 | (c >> 6));
      *out++ = char(0x80 | (c & 0x3F));
    } else if (c >= 0xD800 && c <= 0xDBFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(p[++i]) - 0xDC00);
      *out++ = char(0xF0 | (c >> 18));
      *out++ = char(0x80 | ((c >> 12) & 0x3F));
      *out++ = char(0x80 | ((c >> 6) & 0x3F));
      *out++ = char(0x80 | (c & 0x3F));
    } else {
      *out++ = char(0xE0 | (c >> 12));
      *out++ = char(0x80 | ((c >> 6) & 0x3F));
      *out++ = char(0x80 | (c & 0x3F));
    }
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isContinuation(const char *p, const char *end) {
  return p < end && (static_cast<unsigned char>(*p) & 0xC0) == 0x80;
}

// Decodes the string whose content starts at `p` (just after its opening quote) into UTF-16
// code units. simdjson refuses lone surrogate escapes, which RFC 8259 allows, so this is ours.
// Stops at the closing quote, whose address goes to `close`; false on a bad escape, a raw
// control character or a missing closing quote before `end`.
bool decodeString(const char *p, const char *end, const char *&close, QString &out) {
  out.resize(0);
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      close = p;
      return true;
    }
    if (c < 0x20) return false;
    if (c == '\\') {
      if (p + 1 >= end) return false;
      switch (p[1]) {
      case '"': out += QChar(u'"'); break;
      case '\\': out += QChar(u'\\'); break;
      case '/': out += QChar(u'/'); break;
      case 'b': out += QChar(u'\b'); break;
      case 'f': out += QChar(u'\f'); break;
      case 'n': out += QChar(u'\n'); break;
      case 'r': out += QChar(u'\r'); break;
      case 't': out += QChar(u'\t'); break;
      case 'u': {
        if (end - p < 6) return false;
        int unit = 0;
        for (int k = 2; k < 6; ++k) {
          const int h = hexValue(p[k]);
          if (h < 0) return false;
          unit = unit * 16 + h;
        }
        out += QChar(char16_t(unit));
        p += 6;
        continue;
      }
      default:
        return false;
      }
      p += 2;
      continue;
    }
    if (c < 0x80) {
      out += QChar(char16_t(c));
      ++p;
      continue;
    }
    // Multi-byte UTF-8: the text came from our own encoder, but stay strict anyway.
    char32_t cp;
    int extra;
    if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
    else return false;
    for (int k = 1; k <= extra; ++k) {
      if (!isContinuation(p + k, end)) return false;
      cp = (cp << 6) | (static_cast<unsigned char>(p[k]) & 0x3F);
    }
    p += 1 + extra;
    if (cp >= 0x10000) {
      if (cp > 0x10FFFF) return false;
      out += QChar(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
      out += QChar(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out += QChar(char16_t(cp));
    }
  }
  return false;
}

// Walks one simdjson On Demand document, checking what On Demand leaves unchecked (scalar
// tokens, string content, nesting depth, trailing text) and reporting it to a sink.
class Walker {
public:
  Walker(const char *begin, size_t len, Sink &sink) : m_end(begin + len), m_sink(sink) {}

  bool walk(od::document &doc) {
    od::json_type type;
    if (doc.type().get(type)) return false;
    if (type == od::json_type::object || type == od::json_type::array) {
      bool ok;
      if (type == od::json_type::object) {
        od::object obj;
        ok = !doc.get_object().get(obj) && walkObject(obj, 1);
      } else {
        od::array arr;
        ok = !doc.get_array().get(arr) && walkArray(arr, 1);
      }
      if (!ok) return false;
      // A location still inside the text means a token follows the root value.
      const char *loc;
      return doc.current_location().get(loc) != simdjson::SUCCESS;
    }
    std::string_view token;
    if (doc.raw_json_token().get(token)) return false;
    // A root scalar's token runs to the next token or the end: only the end is allowed.
    if (token.data() + token.size() != m_end) return false;
    return scalar(type, token);
  }

private:
  bool walkValue(od::value &v, int depth) {
    od::json_type type;
    if (v.type().get(type)) return false;
    if (type == od::json_type::object) {
      od::object obj;
      return !v.get_object().get(obj) && walkObject(obj, depth + 1);
    }
    if (type == od::json_type::array) {
      od::array arr;
      return !v.get_array().get(arr) && walkArray(arr, depth + 1);
    }
    const std::string_view token = v.raw_json_token();
    if (type == od::json_type::string) {
      // Consume it: left for On Demand to skip, a string followed by ":" would be taken for a
      // key and whatever follows would be skipped unchecked.
      od::raw_json_string consumed;
      if (v.get_raw_json_string().get(consumed)) return false;
    }
    return scalar(type, token);
  }

  bool walkObject(od::object &obj, int depth) {
    if (depth > MaxDepth) return false;
    m_sink.beginObject();
    bool first = true;
    for (auto item : obj) {
      od::field field;
      if (std::move(item).get(field)) return false;
      if (!first) m_sink.comma();
      first = false;
      const char *close = nullptr;
      if (!decodeString(field.key().raw(), m_end, close, m_text)) return false;
      m_sink.key(m_text);
      if (!walkValue(field.value(), depth)) return false;
    }
    m_sink.endObject();
    return true;
  }

  bool walkArray(od::array &arr, int depth) {
    if (depth > MaxDepth) return false;
    m_sink.beginArray();
    bool first = true;
    for (auto item : arr) {
      od::value v;
      if (std::move(item).get(v)) return false;
      if (!first) m_sink.comma();
      first = false;
      if (!walkValue(v, depth)) return false;
    }
    m_sink.endArray();
    return true;
  }

  // `token` starts at the scalar and may carry the white space that follows it.
  bool scalar(od::json_type type, std::string_view token) {
    token = trimRight(token);
    switch (type) {
    case od::json_type::string: {
      if (token.size() < 2 || token.front() != '"') return false;
      const char *close = nullptr;
      if (!decodeString(token.data() + 1, m_end, close, m_text)) return false;
      if (close != token.data() + token.size() - 1) return false;
      m_sink.string(m_text);
      return true;
    }
    case od::json_type::number:
      if (!isJsonNumber(token)) return false;
      m_sink.number(token);
      return true;
    case od::json_type::boolean:
      if (token == "true") { m_sink.literal(Value::Kind::True); return true; }
      if (token == "false") { m_sink.literal(Value::Kind::False); return true; }
      return false;
    case od::json_type::null:
      if (token != "null") return false;
      m_sink.literal(Value::Kind::Null);
      return true;
    default:
      return false;
    }
  }

  const char *m_end;
  Sink &m_sink;
  QString m_text; // reused buffer for decoded strings
};

bool runPadded(std::string &buf, size_t len, Sink &sink) {
  od::parser parser;
  od::document doc;
  if (parser.iterate(buf.data(), len, buf.size()).get(doc)) return false;
  Walker walker(buf.data(), len, sink);
  return walker.walk(doc);
}

bool run(const QString &json, Sink &sink) {
  std::string buf;
  size_t len = 0;
  if (!toPaddedUtf8(json, buf, len)) return false;
  return runPadded(buf, len, sink);
}

// The same for text that is well-formed UTF-8 already.
bool run(const QByteArray &utf8, Sink &sink) {
  const size_t len = size_t(utf8.size());
  if (len > simdjson::SIMDJSON_MAXSIZE_BYTES) return false;
  std::string buf;
  buf.reserve(len + simdjson::SIMDJSON_PADDING);
  buf.assign(utf8.constData(), len);
  buf.append(simdjson::SIMDJSON_PADDING, '\0');
  return runPadded(buf, len, sink);
}

class CompactWriter : public Sink {
public:
  explicit CompactWriter(size_t reserve) { m_out.reserve(reserve); }
  QString result() const { return QString::fromLatin1(m_out.data(), qsizetype(m_out.size())); }

  void beginObject() override { m_out += '{'; }
  void key(const QString &k) override { writeString(k); m_out += ':'; }
  void endObject() override { m_out += '}'; }
  void beginArray() override { m_out += '['; }
  void endArray() override { m_out += ']'; }
  void comma() override { m_out += ','; }
  void string(const QString &s) override { writeString(s); }
  void number(std::string_view n) override { m_out.append(n.data(), n.size()); }
  void literal(Value::Kind k) override {
    m_out += k == Value::Kind::True ? "true" : k == Value::Kind::False ? "false" : "null";
  }

private:
  void writeString(const QString &s) {
    static const char hex[] = "0123456789ABCDEF";
    m_out += '"';
    for (const QChar qc : s) {
      const char16_t c = qc.unicode();
      switch (c) {
      case u'"': m_out += "\\\""; continue;
      case u'\\': m_out += "\\\\"; continue;
      case u'/': m_out += "\\/"; continue;
      case u'\b': m_out += "\\b"; continue;
      case u'\t': m_out += "\\t"; continue;
      case u'\n': m_out += "\\n"; continue;
      case u'\f': m_out += "\\f"; continue;
      case u'\r': m_out += "\\r"; continue;
      default: break;
      }
      if (c >= 32 && c <= 127) {
        m_out += char(c);
      } else {
        const char esc[6] = {'\\', 'u', hex[(c >> 12) & 0xF], hex[(c >> 8) & 0xF], hex[(c >> 4) & 0xF], hex[c & 0xF]};
        m_out.append(esc, 6);
      }
    }
    m_out += '"';
  }

  std::string m_out;
};

} // namespace

// Builds the value model; a friend of Value.
class TreeBuilder : public Sink {
public:
  explicit TreeBuilder(Value &root) : m_root(root) {}

  void beginObject() override { open(Value::Kind::Object); }
  void key(const QString &k) override { m_key = k; }
  void endObject() override { m_open.pop_back(); }
  void beginArray() override { open(Value::Kind::Array); }
  void endArray() override { m_open.pop_back(); }
  void string(const QString &s) override {
    Value &v = place();
    v.m_kind = Value::Kind::String;
    v.m_text = s;
  }
  void number(std::string_view n) override {
    Value &v = place();
    v.m_kind = Value::Kind::Number;
    v.m_text = QString::fromLatin1(n.data(), qsizetype(n.size()));
  }
  void literal(Value::Kind k) override { place().m_kind = k; }

private:
  // The open containers are each the last item of their parent, which gains no item until
  // they close, so the pointers stay valid.
  void open(Value::Kind k) {
    Value &v = place();
    v.m_kind = k;
    m_open.push_back(&v);
  }
  Value &place() {
    if (m_open.empty()) return m_root;
    Value *parent = m_open.back();
    if (parent->m_kind == Value::Kind::Object) parent->m_keys.push_back(m_key);
    parent->m_items.emplace_back();
    return parent->m_items.back();
  }

  Value &m_root;
  std::vector<Value *> m_open;
  QString m_key;
};

const Value *Value::find(const QString &key) const {
  if (m_kind != Kind::Object) return nullptr;
  for (size_t i = 0; i < m_keys.size(); ++i)
    if (m_keys[i] == key) return &m_items[i];
  return nullptr;
}

bool IsValid(const QString &json) {
  Sink none;
  return run(json, none);
}

QString Compact(const QString &json) {
  CompactWriter writer(size_t(json.size()));
  if (!run(json, writer)) return QString();
  return writer.result();
}

namespace {
// Feeds one walk to two sinks.
class TeeSink : public Sink {
public:
  TeeSink(Sink &a, Sink &b) : m_a(a), m_b(b) {}
  void beginObject() override { m_a.beginObject(); m_b.beginObject(); }
  void key(const QString &k) override { m_a.key(k); m_b.key(k); }
  void endObject() override { m_a.endObject(); m_b.endObject(); }
  void beginArray() override { m_a.beginArray(); m_b.beginArray(); }
  void endArray() override { m_a.endArray(); m_b.endArray(); }
  void comma() override { m_a.comma(); m_b.comma(); }
  void string(const QString &s) override { m_a.string(s); m_b.string(s); }
  void number(std::string_view n) override { m_a.number(n); m_b.number(n); }
  void literal(Value::Kind k) override { m_a.literal(k); m_b.literal(k); }

private:
  Sink &m_a, &m_b;
};
} // namespace

QString FromUtf8(const QByteArray &utf8) {
  const auto *in = reinterpret_cast<const unsigned char *>(utf8.constData());
  const qsizetype n = utf8.size();
  QString text(n, Qt::Uninitialized); // never more code units than bytes
  char16_t *const begin = reinterpret_cast<char16_t *>(text.data());
  char16_t *out = begin;
  qsizetype i = 0;
  while (i < n) {
    const unsigned char lead = in[i];
    if (lead < 0x80) {
      *out++ = lead;
      ++i;
      continue;
    }
    // The well-formed sequences: the second byte's range depends on the lead (no overlong
    // forms, no surrogates, nothing beyond U+10FFFF), the others are 80 to BF.
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      cp = lead & 0x0F;
      if (lead == 0xE0) lo = 0xA0;
      else if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      cp = lead & 0x07;
      if (lead == 0xF0) lo = 0x90;
      else if (lead == 0xF4) hi = 0x8F;
    } else {
      *out++ = 0xFFFD;
      ++i;
      continue;
    }
    int got = 0;
    ++i;
    while (got < need && i < n && in[i] >= lo && in[i] <= hi) {
      cp = (cp << 6) | (in[i] & 0x3F);
      ++i;
      ++got;
      lo = 0x80;
      hi = 0xBF;
    }
    // A sequence cut short is one replacement; the byte that cut it starts anew.
    if (got < need) {
      *out++ = 0xFFFD;
    } else if (cp >= 0x10000) {
      *out++ = char16_t(0xD800 + ((cp - 0x10000) >> 10));
      *out++ = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      *out++ = char16_t(cp);
    }
  }
  text.truncate(out - begin);
  return text;
}

bool ParseCompact(const QByteArray &utf8, Value &out, QString &compact) {
  Value parsed;
  TreeBuilder builder(parsed);
  CompactWriter writer(size_t(utf8.size()));
  TeeSink both(builder, writer);
  // Bytes that are not UTF-8 are parsed as the text they decode to.
  const bool ok = simdjson::validate_utf8(utf8.constData(), size_t(utf8.size())) ? run(utf8, both)
                                                                                 : run(FromUtf8(utf8), both);
  if (!ok) {
    out = Value();
    compact.clear();
    return false;
  }
  out = std::move(parsed);
  compact = writer.result();
  return true;
}

bool Parse(const QString &json, Value &out) {
  Value parsed;
  TreeBuilder builder(parsed);
  if (!run(json, builder)) {
    out = Value();
    return false;
  }
  out = std::move(parsed);
  return true;
}

namespace {

// Optional sign (a "+" only when allowed) and decimal digits, within the 32-bit signed range.
bool parseWhole(const QString &s, bool allowPlus, qint32 &out) {
  if (!allowPlus && s.startsWith(u'+')) return false;
  return Text::DecimalToInt(s, out);
}

// Optional sign, digits with an optional "." part (digits on at least one side), optional
// exponent. No blanks, no locale separators, no "inf" or "nan".
bool isDecimalText(const QString &s) {
  qsizetype i = 0;
  const qsizetype n = s.size();
  auto digits = [&]() {
    const qsizetype start = i;
    while (i < n && s[i] >= u'0' && s[i] <= u'9') ++i;
    return i - start;
  };
  if (i < n && (s[i] == u'+' || s[i] == u'-')) ++i;
  qsizetype mantissa = digits();
  if (i < n && s[i] == u'.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < n && (s[i] == u'e' || s[i] == u'E')) {
    ++i;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) ++i;
    if (digits() == 0) return false;
  }
  return i == n;
}

bool toFiniteDouble(const QString &s, double &out) {
  bool ok = false;
  const double d = s.toDouble(&ok); // C locale, whatever the user's locale
  if (!ok || !qIsFinite(d)) return false;
  out = d;
  return true;
}

template <typename T, typename R>
bool tryGet(const Value *obj, const QString &key, T &value, const T &def, R read) {
  value = def;
  if (!obj) return false;
  const Value *v = obj->find(key);
  if (!v || v->isNull()) return false;
  T read_value{};
  if (!read(*v, read_value)) return false;
  value = std::move(read_value);
  return true;
}

} // namespace

bool ReadInteger(const Value &v, qint32 &out) {
  switch (v.kind()) {
  case Value::Kind::Number: return parseWhole(v.text(), false, out);
  case Value::Kind::String: return parseWhole(v.text(), true, out);
  case Value::Kind::True: out = 1; return true;
  case Value::Kind::False: out = 0; return true;
  default: return false;
  }
}

bool ReadReal(const Value &v, double &out) {
  switch (v.kind()) {
  case Value::Kind::Number: return toFiniteDouble(v.text(), out);
  case Value::Kind::String: return isDecimalText(v.text()) && toFiniteDouble(v.text(), out);
  case Value::Kind::True: out = 1; return true;
  case Value::Kind::False: out = 0; return true;
  default: return false;
  }
}

bool ReadText(const Value &v, QString &out) {
  switch (v.kind()) {
  case Value::Kind::Number:
  case Value::Kind::String: out = v.text(); return true;
  case Value::Kind::True: out = QStringLiteral("true"); return true;
  case Value::Kind::False: out = QStringLiteral("false"); return true;
  default: return false;
  }
}

bool TryGetJSONValue(const Value *xObj, const QString &xPath, qint32 &xValue, qint32 xDefault) {
  return tryGet(xObj, xPath, xValue, xDefault, ReadInteger);
}

bool TryGetJSONValue(const Value *xObj, const QString &xPath, double &xValue, double xDefault) {
  return tryGet(xObj, xPath, xValue, xDefault, ReadReal);
}

bool TryGetJSONValue(const Value *xObj, const QString &xPath, QString &xValue, const QString &xDefault) {
  return tryGet(xObj, xPath, xValue, xDefault, ReadText);
}

} // namespace Json
