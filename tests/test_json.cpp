// The JSON layer: what parses, the compact form, the value model and the typed readers.
#include "Json.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace {

QString u(const char *utf8) { return QString::fromUtf8(utf8); }

QString nested(int depth, const QString &open, const QString &inner, const QString &close) {
  return open.repeated(depth) + inner + close.repeated(depth);
}

struct ValidityCase {
  const char *json;
  bool valid;
};

TEST(JsonParse, AcceptsOneValueFillingTheText) {
  const ValidityCase cases[] = {
      // values of every kind, as the whole text
      {"{}", true},
      {"[]", true},
      {"{\"a\":1}\n", true},
      {" \t\r\n{\"a\":1} \t\r\n", true},
      {"\"text\"", true},
      {"0", true},
      {"-0.5e+10", true},
      {"1E400", true},
      {"123456789012345678901234567890", true},
      {"true", true},
      {"false", true},
      {"null", true},
      {"[1,\"a\",null,true,false,{},[]]", true},
      {"{\"a\":1,\"a\":2}", true},
      {"{\"\":0}", true},
      {"\"\\uD800\"", true},
      {"\"\\udc00x\\ud800\"", true},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\"", true},
      {"\"\x7f\"", true},
      // nothing, or more than one value
      {"", false},
      {" \n ", false},
      {"{\"a\":1} x", false},
      {"{\"a\":1}}", false},
      {"[1]]", false},
      {"{} {}", false},
      {"[1],[2]", false},
      {"[1]x", false},
      {"1 2", false},
      {"\"a\"b", false},
      {"\"a\" \"b\"", false},
      {"{\"a\":1}\x0b", false},   // vertical tab is not JSON white space
      {"{\"a\":1}\x0c", false},   // nor is form feed
      {"{}\xC2\xA0", false},      // no-break space
      // broken structure
      {"{\"a\":1", false},
      {"{\"a\":}", false},
      {"{\"a\" 1}", false},
      {"{\"a\":1,}", false},
      {"{,}", false},
      {"{1:2}", false},
      {"{\"a\":1 \"b\":2}", false},
      {"[1,]", false},
      {"[,1]", false},
      {"[1 2]", false},
      {"[1,[2]", false},
      {"[[1],2", false},
      {"{\"a\":[}", false},
      {"{\"a\":1]", false},
      {"{\"k\":\"k\":[{}]4}}", false},
      {"{\"k\":\"v\":1}", false},
      {"[\"k\":1]", false},
      {"[\"k\":[1,2]]", false},
      {"{\"a\":[1,\"b\":{\"c\" 1}]}", false},
      // bad scalars
      {"01", false},
      {"1.", false},
      {".5", false},
      {"+1", false},
      {"-", false},
      {"1e", false},
      {"1e+", false},
      {"0x10", false},
      {"[1x]", false},
      {"NaN", false},
      {"Infinity", false},
      {"tru", false},
      {"True", false},
      {"nul", false},
      {"nulls", false},
      {"[truex]", false},
      {"'a'", false},
      // bad strings
      {"\"abc", false},
      {"\"a\\qb\"", false},
      {"\"\\u12G4\"", false},
      {"\"\\u12\"", false},
      {"\"\\", false},
      {"\"a\tb\"", false},
      {"\"a\nb\"", false},
      {"{\"a\x01\":1}", false},
      {"{\"a\\x\":1}", false},
  };
  for (const ValidityCase &c : cases) {
    const QString json = u(c.json);
    EXPECT_EQ(Json::IsValid(json), c.valid) << c.json;
    EXPECT_EQ(Json::Compact(json).isEmpty(), !c.valid) << c.json;
    Json::Value v;
    EXPECT_EQ(Json::Parse(json, v), c.valid) << c.json;
  }
}

TEST(JsonParse, NestingStopsAt512Levels) {
  EXPECT_TRUE(Json::IsValid(nested(512, "[", "", "]")));
  EXPECT_FALSE(Json::IsValid(nested(513, "[", "", "]")));
  EXPECT_TRUE(Json::IsValid(nested(512, "{\"a\":", "1", "}")));
  EXPECT_FALSE(Json::IsValid(nested(513, "{\"a\":", "1", "}")));
  EXPECT_TRUE(Json::IsValid(nested(256, "[{\"k\":", "null", "}]")));
  EXPECT_FALSE(Json::IsValid(QStringLiteral("[") + nested(256, "[{\"k\":", "null", "}]") + "]"));

  const QString deepest = nested(512, "[", "\"x\"", "]");
  EXPECT_EQ(Json::Compact(deepest), deepest);
  Json::Value v;
  ASSERT_TRUE(Json::Parse(deepest, v));
  const Json::Value *p = &v;
  for (int i = 0; i < 512; ++i) {
    ASSERT_TRUE(p->isArray());
    ASSERT_EQ(p->size(), 1);
    p = &p->at(0);
  }
  EXPECT_EQ(p->text(), QStringLiteral("x"));
}

TEST(JsonParse, HostileInputFailsWithoutCrashing) {
  const int n = 200000;
  EXPECT_FALSE(Json::IsValid(nested(n, "[", "", "]")));
  EXPECT_FALSE(Json::IsValid(QStringLiteral("[").repeated(n)));
  EXPECT_FALSE(Json::IsValid(nested(n, "{\"a\":", "1", "}")));
  EXPECT_TRUE(Json::Compact(nested(n, "[", "", "]")).isEmpty());
  Json::Value v;
  EXPECT_FALSE(Json::Parse(nested(n, "[", "", "]"), v));
  EXPECT_TRUE(v.isNull());
  EXPECT_FALSE(Json::IsValid(QStringLiteral("\"") + QStringLiteral("\\").repeated(n)));
  EXPECT_FALSE(Json::IsValid(QStringLiteral("\"\\u")));
  EXPECT_FALSE(Json::IsValid(QString(1, QChar(0))));
  EXPECT_FALSE(Json::IsValid(QStringLiteral("[1]") + QChar(0)));
  EXPECT_FALSE(Json::IsValid(QStringLiteral("[\"a") + QChar(0) + QStringLiteral("\"]")));
  EXPECT_FALSE(Json::IsValid(QChar(0) + QStringLiteral("[1]")));
  EXPECT_FALSE(Json::IsValid(QChar(char16_t(0xFEFF)) + QStringLiteral("{}"))); // byte order mark

  // A big but sound body goes through whole.
  const QString big = QStringLiteral("[\"") + QString(4 * 1024 * 1024, QLatin1Char('a')) + QStringLiteral("\"]");
  EXPECT_EQ(Json::Compact(big), big);
}

TEST(JsonParse, UnpairedSurrogateInTheTextIsRefused) {
  // Such a text has no UTF-8 form; it must not turn into some other character silently.
  const QChar high(char16_t(0xD800)), low(char16_t(0xDC00));
  const QString cases[] = {
      QStringLiteral("[\"a") + high + QStringLiteral("\"]"),
      QStringLiteral("[\"") + low + QStringLiteral("a\"]"),
      QStringLiteral("[\"") + low + high + QStringLiteral("\"]"),
      QStringLiteral("[\"a\"]") + high,
  };
  for (const QString &json : cases) {
    EXPECT_FALSE(Json::IsValid(json));
    EXPECT_TRUE(Json::Compact(json).isEmpty());
  }
  // A proper pair is one character and is written as its two code units.
  EXPECT_EQ(Json::Compact(QStringLiteral("[\"") + high + low + QStringLiteral("\"]")),
            QStringLiteral("[\"\\uD800\\uDC00\"]"));
}

struct CompactCase {
  const char *json;
  const char *compact;
};

TEST(JsonCompact, WritesTokensWithoutLayout) {
  const CompactCase cases[] = {
      {"{\n  \"a\" : 1,\n  \"b\" : [ 1 , 2 ] ,\n\t\"c\" : { }\n}\n", "{\"a\":1,\"b\":[1,2],\"c\":{}}"},
      {"  [ true , false , null ]  ", "[true,false,null]"},
      // numbers as written
      {"[1.50, -0, 1E+2, 1e-7, 0.10, 1E400, 123456789012345678901234567890]",
       "[1.50,-0,1E+2,1e-7,0.10,1E400,123456789012345678901234567890]"},
      // members keep their order and their duplicates
      {"{\"z\":1,\"a\":2,\"z\":3}", "{\"z\":1,\"a\":2,\"z\":3}"},
      // root scalars
      {" 1.50 ", "1.50"},
      {"\"x\"\n", "\"x\""},
      {"null", "null"},
      // keys are strings like any other
      {"{\"a/b\\u00e9\":1}", "{\"a\\/b\\u00E9\":1}"},
      // escapes are decoded first, so the output does not depend on the input's form
      {"[\"/\", \"\\/\", \"\\u002F\"]", "[\"\\/\",\"\\/\",\"\\/\"]"},
      {"[\"\\u0041\\u0020\\u007E\"]", "[\"A ~\"]"},
      {"[\"é\", \"\\u00e9\", \"\\u00E9\"]", "[\"\\u00E9\",\"\\u00E9\",\"\\u00E9\"]"},
      {"[\"😀\", \"\\ud83d\\ude00\"]", "[\"\\uD83D\\uDE00\",\"\\uD83D\\uDE00\"]"},
      // lone surrogate escapes are allowed and kept
      {"[\"\\ud800\", \"\\uDFFFx\"]", "[\"\\uD800\",\"\\uDFFFx\"]"},
  };
  for (const CompactCase &c : cases) EXPECT_EQ(Json::Compact(u(c.json)), u(c.compact)) << c.json;
}

TEST(JsonCompact, EscapeTable) {
  struct Row {
    char16_t unit;
    const char *written;
  };
  const Row rows[] = {
      {0, "\\u0000"},   {1, "\\u0001"},   {7, "\\u0007"},   {8, "\\b"},       {9, "\\t"},
      {10, "\\n"},      {11, "\\u000B"},  {12, "\\f"},      {13, "\\r"},      {14, "\\u000E"},
      {27, "\\u001B"},  {31, "\\u001F"},  {32, " "},        {33, "!"},        {34, "\\\""},
      {39, "'"},        {47, "\\/"},      {65, "A"},        {92, "\\\\"},     {126, "~"},
      {127, "\x7f"},    {128, "\\u0080"}, {160, "\\u00A0"}, {233, "\\u00E9"}, {0x20AC, "\\u20AC"},
      {0xABCD, "\\uABCD"}, {0xFEFF, "\\uFEFF"}, {0xFFFF, "\\uFFFF"},
  };
  for (const Row &r : rows) {
    const QString expected = QStringLiteral("[\"") + u(r.written) + QStringLiteral("\"]");
    // The unit given as a \u escape in the input...
    const QString escaped = QStringLiteral("[\"\\u%1\"]").arg(int(r.unit), 4, 16, QLatin1Char('0'));
    EXPECT_EQ(Json::Compact(escaped), expected) << int(r.unit);
    // ...and, where JSON allows it, raw.
    if (r.unit >= 32 && r.unit != 34 && r.unit != 92) {
      const QString raw = QStringLiteral("[\"") + QChar(r.unit) + QStringLiteral("\"]");
      EXPECT_EQ(Json::Compact(raw), expected) << int(r.unit);
    }
  }
}

TEST(JsonCompact, ResultIsPrintableAsciiAndStable) {
  QString s;
  for (char16_t c = 1; c < 0x300; ++c)
    if (c != u'"' && c != u'\\' && c >= 32) s += QChar(c);
  const QString json = QStringLiteral("{\"k\u00e9y\": [\"") + s +
                       QStringLiteral("\\u0000\\u001f\\\"\\\\\\ud800\", 1.0, {\"\": [null]}], \"k\u00e9y\": \"\U0001F600\"}");
  const QString once = Json::Compact(json);
  ASSERT_FALSE(once.isEmpty());
  for (const QChar c : once) ASSERT_TRUE(c.unicode() >= 32 && c.unicode() <= 127) << int(c.unicode());
  EXPECT_EQ(Json::Compact(once), once);

  // The compact form reads back as the same values.
  Json::Value a, b;
  ASSERT_TRUE(Json::Parse(json, a));
  ASSERT_TRUE(Json::Parse(once, b));
  ASSERT_EQ(b.size(), 2);
  EXPECT_EQ(b.at(0).at(0).text(), a.at(0).at(0).text());
  EXPECT_EQ(b.at(1).text(), QString::fromUtf8("\xF0\x9F\x98\x80"));
}

TEST(JsonValue, KeepsOrderDuplicatesAndNumberText) {
  Json::Value v;
  ASSERT_TRUE(Json::Parse(u("{\"b\":1.50,\"a\":\"x\\u00e9\\n\",\"b\":2,\"n\":null,\"t\":true,\"f\":false,"
                            "\"arr\":[1,[2]],\"o\":{\"k\":\"v\"},\"B\":3}"),
                          v));
  ASSERT_TRUE(v.isObject());
  ASSERT_EQ(v.size(), 9);
  const char *keys[] = {"b", "a", "b", "n", "t", "f", "arr", "o", "B"};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(v.keyAt(i), u(keys[i]));

  EXPECT_EQ(v.at(0).kind(), Json::Value::Kind::Number);
  EXPECT_EQ(v.at(0).text(), QStringLiteral("1.50"));
  EXPECT_EQ(v.at(1).text(), u("x\xC3\xA9\n"));
  EXPECT_TRUE(v.at(3).isNull());
  EXPECT_EQ(v.at(4).kind(), Json::Value::Kind::True);
  EXPECT_EQ(v.at(5).kind(), Json::Value::Kind::False);
  EXPECT_EQ(v.at(6).size(), 2);
  EXPECT_EQ(v.at(6).at(1).at(0).text(), QStringLiteral("2"));

  // Lookup: exact name, first occurrence, objects only.
  ASSERT_NE(v.find(QStringLiteral("b")), nullptr);
  EXPECT_EQ(v.find(QStringLiteral("b"))->text(), QStringLiteral("1.50"));
  EXPECT_EQ(v.find(QStringLiteral("B"))->text(), QStringLiteral("3"));
  EXPECT_EQ(v.find(QStringLiteral("missing")), nullptr);
  EXPECT_EQ(v.find(QStringLiteral("o"))->find(QStringLiteral("k"))->text(), QStringLiteral("v"));
  EXPECT_EQ(v.find(QStringLiteral("arr"))->find(QStringLiteral("0")), nullptr);
  EXPECT_EQ(v.find(QStringLiteral("a"))->find(QStringLiteral("a")), nullptr);

  // Escaped and raw spellings of a key are the same key.
  ASSERT_TRUE(Json::Parse(u("{\"\\u0074xnId\":7}"), v));
  EXPECT_EQ(v.find(QStringLiteral("txnId"))->text(), QStringLiteral("7"));

  // A failed parse leaves nothing of an earlier value behind.
  EXPECT_FALSE(Json::Parse(QStringLiteral("{\"a\":"), v));
  EXPECT_TRUE(v.isNull());
  EXPECT_EQ(v.size(), 0);
}

TEST(JsonFromUtf8, EachIllFormedSequenceBecomesOneReplacement) {
  struct Case {
    QByteArray bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {QByteArray("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", u"Caf\u00E9 \u20AC \xD83D\xDE00"},
      {"\xEF\xBB\xBF{}", u"\uFEFF{}"}, // a byte-order mark is a character like any other
      // the example of the Unicode standard's table 3-8
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
      {"R\xFFX", u"R\uFFFDX"},
      {"R\xFF\xFEX", u"R\uFFFD\uFFFDX"},
      // cut short: one replacement for the part that was there, at the end too
      {"\xE2\x82X", u"\uFFFDX"},
      {"\xF0\x9F\x98X", u"\uFFFDX"},
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\xC3", u"\uFFFD"},
      {"\xC3\xC3\xA9", u"\uFFFD\u00E9"},
      // forms that are never well-formed: one replacement per byte
      {"\xC0\x80", u"\uFFFD\uFFFD"},
      {"\xC1\xBF", u"\uFFFD\uFFFD"},
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},           // a surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // beyond U+10FFFF
      {"\xF5\x80", u"\uFFFD\uFFFD"},
      {"\x80\xBF", u"\uFFFD\uFFFD"},
      // the ends of the ranges
      {"\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000"},
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
  };
  for (const Case &c : cases) {
    // Code units as they are (fromUtf16 would drop a leading byte-order mark).
    const QString expected(reinterpret_cast<const QChar *>(c.text.data()), qsizetype(c.text.size()));
    EXPECT_EQ(Json::FromUtf8(c.bytes), expected) << c.bytes.toHex(' ').toStdString();
  }
}

// The intake's parse of a body: bytes that are not UTF-8 are read as their decoded text.
TEST(JsonParseCompact, BytesThatAreNotUtf8AreParsedAsTheirDecodedText) {
  struct Case {
    QByteArray body;
    const char *compact; // nullptr: refused
  };
  const Case cases[] = {
      {"{\"txnId\":11,\"reference\":\"R\xFFX\"}", R"({"txnId":11,"reference":"R\uFFFDX"})"},
      {"{\"orgName\":\"Caf\xE9\",\"k\xE2\x82\":[\"\xF0\x9F\x98\"]}", R"({"orgName":"Caf\uFFFD","k\uFFFD":["\uFFFD"]})"},
      {"[\"\xED\xA0\x80\"]", R"(["\uFFFD\uFFFD\uFFFD"])"},
      {"\xFF", nullptr},
      {"{\"a\":1}\xFF", nullptr},
      {"{\"a\":\xFF}", nullptr},
      {"\xEF\xBB\xBF{}", nullptr},
      {"{\"a\":\"\xC3\xA9\"}", R"({"a":"\u00E9"})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body.toHex(' ').toStdString());
    Json::Value v;
    QString compact = QStringLiteral("old");
    EXPECT_EQ(Json::ParseCompact(c.body, v, compact), c.compact != nullptr);
    EXPECT_EQ(compact, c.compact ? u(c.compact) : QString());
    // The same as the general check gives for the decoded text.
    EXPECT_EQ(compact, Json::Compact(Json::FromUtf8(c.body)));
    if (!c.compact) {
      EXPECT_TRUE(v.isNull());
    }
  }
  Json::Value v;
  QString compact;
  ASSERT_TRUE(Json::ParseCompact("{\"reference\":\"R\xFFX\"}", v, compact));
  EXPECT_EQ(v.find(QStringLiteral("reference"))->text(), QString::fromUtf16(u"R\uFFFDX"));
}

// In every object of `v`, each member's name finds the first member of that name. Returns how
// many members repeat the name of an earlier one of their object.
int checkFirstFound(const Json::Value &v) {
  int later = 0;
  if (v.isObject()) {
    for (int i = 0; i < v.size(); ++i) {
      int first = 0;
      while (v.keyAt(first) != v.keyAt(i)) ++first;
      EXPECT_EQ(v.find(v.keyAt(i)), &v.at(first)) << v.keyAt(i).toStdString() << " at " << i;
      later += first != i;
    }
  }
  for (int i = 0; i < v.size(); ++i) later += checkFirstFound(v.at(i));
  return later;
}

// Repeated names are JSON: every member is kept, in order and in the compact text, and a name
// finds its first member, in any object at any depth, once the names are decoded.
TEST(JsonParseCompact, RepeatedNamesAreKeptAndTheFirstMemberIsFound) {
  QByteArray many = "{";
  for (int i = 0; i < 100; ++i)
    many += QByteArray(i ? "," : "") + "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i);
  const QByteArray manyUnique = many + "}", manyRepeated = many + ",\"k37\":0}";
  const QByteArray deepest = QByteArray("{\"a\":").repeated(511) + "{\"x\":1,\"x\":2}" + QByteArray("}").repeated(511);
  struct Case {
    QByteArray body;
    int later;                  // members that repeat an earlier name of their object
    const char *name = nullptr; // at the top level: the name and its first member's text
    const char *first = nullptr;
  };
  const Case cases[] = {
      {R"({"txnId":9013,"reference":"DUP-first","amount":1.00,"amount":1000000.00,"reference":"DUP-second"})", 2,
       "amount", "1.00"},
      {R"({"txnId":1,"x":0,"txnId":2})", 1, "txnId", "1"},
      {R"({"a":1,"a":1})", 1},
      {R"({"":1,"":2})", 1, "", "1"},
      {R"({"a":null,"a":2})", 1}, // the first is null: no later member stands in for it
      {R"({"t":"x","debitAccount":{"orgId":1,"orgName":"A","orgId":2}})", 1},
      {R"({"d":{"k":1},"d":{"k":2,"k":3}})", 2},
      {R"({"list":[{"a":1},{"b":1,"b":2}]})", 1},
      {R"([[{"a":{"b":null,"b":null}}]])", 1},
      {deepest, 1},
      {manyRepeated, 1, "k37", "37"},
      // the same name once decoded, whichever spelling comes first
      {R"({"a":1,"\u0061":2})", 1, "a", "1"},
      {R"({"\u0061":1,"a":2})", 1, "a", "1"},
      {R"({"\/":1,"/":2})", 1, "/", "1"},
      {R"({"\u00e9":1,"\u00E9":2,"x":0})", 1, "\xC3\xA9", "1"},
      {"{\"\xC3\xA9\":1,\"\\u00e9\":2}", 1, "\xC3\xA9", "1"},
      {"{\"\xF0\x9F\x98\x80\":1,\"\\ud83d\\ude00\":2}", 1, "\xF0\x9F\x98\x80", "1"},
      {"{\"\xFF\":1,\"\xFE\":2}", 1, "\xEF\xBF\xBD", "1"}, // both read as U+FFFD
      // different names, or the same name in different objects
      {R"({"a":1,"A":2,"a ":3," a":4})", 0, "A", "2"},
      {R"([{"a":1},{"a":2}])", 0},
      {R"({"a":{"a":{"a":1}}})", 0},
      {R"({"x":{"a":1},"y":{"a":2},"a":3})", 0, "a", "3"},
      {R"({"a":"a","b":["a","a"]})", 0},
      {R"({"\u00e9":1,"e\u0301":2})", 0}, // no normalisation: two names to any reader
      {R"({"\ud800":1,"\udc00":2})", 0},
      {manyUnique, 0, "k99", "99"},
      {"[]", 0},
      {"7", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body.left(80).toStdString());
    Json::Value v;
    QString compact;
    ASSERT_TRUE(Json::ParseCompact(c.body, v, compact));
    EXPECT_EQ(checkFirstFound(v), c.later);
    if (c.name) {
      ASSERT_NE(v.find(u(c.name)), nullptr);
      EXPECT_EQ(v.find(u(c.name))->text(), u(c.first));
    }
    // The compact text holds every member: it reads back as the same tree.
    EXPECT_EQ(compact, Json::Compact(Json::FromUtf8(c.body)));
    Json::Value again;
    ASSERT_TRUE(Json::Parse(compact, again));
    EXPECT_EQ(checkFirstFound(again), c.later);
    EXPECT_EQ(Json::Compact(compact), compact);
  }
  Json::Value v;
  QString compact;
  ASSERT_TRUE(Json::ParseCompact(R"({"a":1,"\u0061":2,"b":{"c":3,"c":4}})", v, compact));
  EXPECT_EQ(compact, R"({"a":1,"a":2,"b":{"c":3,"c":4}})");
  ASSERT_EQ(v.size(), 3);
  EXPECT_EQ(v.at(1).text(), "2");
  EXPECT_EQ(v.find("b")->find("c")->text(), "3");
}

// One value read by each of the three readers; NO marks a refusal.
constexpr const char *NO = nullptr;

struct ReadCase {
  const char *json;
  const char *asInteger;
  const char *asReal;
  const char *asText;
};

TEST(JsonRead, TypedReadersFollowTheMessageRules) {
  const ReadCase cases[] = {
      {"42", "42", "42", "42"},
      {"-0", "0", "0", "-0"},
      {"2147483647", "2147483647", "2147483647", "2147483647"},
      {"-2147483648", "-2147483648", "-2147483648", "-2147483648"},
      {"2147483648", NO, "2147483648", "2147483648"},
      {"-2147483649", NO, "-2147483649", "-2147483649"},
      {"99999999999999999999", NO, "1e+20", "99999999999999999999"},
      {"1.5", NO, "1.5", "1.5"},
      {"1.0", NO, "1", "1.0"},
      {"1e2", NO, "100", "1e2"},
      {"1.50", NO, "1.5", "1.50"},
      {"1E400", NO, NO, "1E400"},
      {"\"42\"", "42", "42", "42"},
      {"\"+42\"", "42", "42", "+42"},
      {"\"-7\"", "-7", "-7", "-7"},
      {"\"007\"", "7", "7", "007"},
      {"\"00000000000000000000001\"", "1", "1", "00000000000000000000001"},
      {"\"2147483648\"", NO, "2147483648", "2147483648"},
      {"\"12.5\"", NO, "12.5", "12.5"},
      {"\"-0.25e1\"", NO, "-2.5", "-0.25e1"},
      {"\".5\"", NO, "0.5", ".5"},
      {"\"5.\"", NO, "5", "5."},
      {"\"12,5\"", NO, NO, "12,5"},
      {"\"1,250.00\"", NO, NO, "1,250.00"},
      {"\" 42\"", NO, NO, " 42"},
      {"\"42 \"", NO, NO, "42 "},
      {"\"\"", NO, NO, ""},
      {"\"-\"", NO, NO, "-"},
      {"\".\"", NO, NO, "."},
      {"\"1e\"", NO, NO, "1e"},
      {"\"0x1A\"", NO, NO, "0x1A"},
      {"\"inf\"", NO, NO, "inf"},
      {"\"nan\"", NO, NO, "nan"},
      {"\"1e999\"", NO, NO, "1e999"},
      {"\"abc\"", NO, NO, "abc"},
      {"\"\\u0034\\u0032\"", "42", "42", "42"},
      {"true", "1", "1", "true"},
      {"false", "0", "0", "false"},
      {"[]", NO, NO, NO},
      {"[1]", NO, NO, NO},
      {"{}", NO, NO, NO},
      {"{\"a\":1}", NO, NO, NO},
      {"null", NO, NO, NO},
  };
  // Commas as decimal separator in the user's locale must not matter.
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  for (const ReadCase &c : cases) {
    Json::Value v;
    ASSERT_TRUE(Json::Parse(u(c.json), v)) << c.json;

    qint32 i = -99;
    const bool iok = Json::ReadInteger(v, i);
    EXPECT_EQ(iok, c.asInteger != NO) << c.json;
    if (iok) {
      EXPECT_EQ(QString::number(i), u(c.asInteger)) << c.json;
    }

    double d = -99;
    const bool dok = Json::ReadReal(v, d);
    EXPECT_EQ(dok, c.asReal != NO) << c.json;
    if (dok) {
      EXPECT_EQ(QString::number(d, 'g', 15), u(c.asReal)) << c.json;
    }

    QString t = QStringLiteral("old");
    const bool tok = Json::ReadText(v, t);
    EXPECT_EQ(tok, c.asText != NO) << c.json;
    if (tok) {
      EXPECT_EQ(t, u(c.asText)) << c.json;
    }
  }
  QLocale::setDefault(saved);
}

TEST(JsonRead, TryGetKeepsTheDefaultUnlessAValueIsRead) {
  Json::Value msg;
  ASSERT_TRUE(Json::Parse(u("{\"txnId\":\"15\",\"txnId\":99,\"amount\":\"12.5\",\"reference\":1.50,"
                            "\"status\":null,\"orderId\":1.5,\"shopCode\":[\"x\"],"
                            "\"debitAccount\":{\"orgId\":7,\"orgName\":\"Caf\\u00e9\"}}"),
                          msg));
  qint32 i = 123;
  double d = 9;
  QString s = QStringLiteral("old");

  // Found and readable.
  EXPECT_TRUE(Json::TryGetJSONValue(&msg, QStringLiteral("txnId"), i, 0));
  EXPECT_EQ(i, 15); // the first of two members wins
  EXPECT_TRUE(Json::TryGetJSONValue(&msg, QStringLiteral("amount"), d, 0.0));
  EXPECT_EQ(d, 12.5);
  EXPECT_TRUE(Json::TryGetJSONValue(&msg, QStringLiteral("reference"), s, QString()));
  EXPECT_EQ(s, QStringLiteral("1.50"));

  // Missing, null or unreadable: the default replaces whatever the field held.
  struct Miss {
    const Json::Value *obj;
    const char *key;
  };
  const Miss misses[] = {
      {nullptr, "txnId"}, {&msg, "TXNID"}, {&msg, "status"}, {&msg, "orderId"},
      {&msg, "shopCode"}, {&msg, "debitAccount"}, {msg.find(QStringLiteral("amount")), "txnId"},
  };
  for (const Miss &m : misses) {
    i = 123;
    EXPECT_FALSE(Json::TryGetJSONValue(m.obj, u(m.key), i, -1)) << m.key;
    EXPECT_EQ(i, -1) << m.key;
    d = 9;
    if (std::string(m.key) != "orderId") {
      EXPECT_FALSE(Json::TryGetJSONValue(m.obj, u(m.key), d, -1.0)) << m.key;
      EXPECT_EQ(d, -1.0) << m.key;
    }
    s = QStringLiteral("old");
    if (std::string(m.key) != "orderId") {
      EXPECT_FALSE(Json::TryGetJSONValue(m.obj, u(m.key), s, QStringLiteral("dflt"))) << m.key;
      EXPECT_EQ(s, QStringLiteral("dflt")) << m.key;
    }
  }

  // A nested object is read through its own member.
  const Json::Value *debit = msg.find(QStringLiteral("debitAccount"));
  ASSERT_NE(debit, nullptr);
  ASSERT_TRUE(debit->isObject());
  EXPECT_TRUE(Json::TryGetJSONValue(debit, QStringLiteral("orgId"), i, 0));
  EXPECT_EQ(i, 7);
  EXPECT_TRUE(Json::TryGetJSONValue(debit, QStringLiteral("orgName"), s, QString()));
  EXPECT_EQ(s, u("Caf\xC3\xA9"));
  EXPECT_FALSE(Json::TryGetJSONValue(debit, QStringLiteral("shopCode"), s, QString()));
  EXPECT_TRUE(s.isEmpty());

  // The default may be the field itself.
  s = QStringLiteral("same");
  EXPECT_FALSE(Json::TryGetJSONValue(&msg, QStringLiteral("nothing"), s, s));
  EXPECT_EQ(s, QStringLiteral("same"));
}

} // namespace
