// Inputs from fuzzing the JSON layer: each case is the fuzzer's bytes (decoded exactly as the
// fuzz targets decode them) with the IsValid and Compact results it must give. A crash or a
// broken invariant found by scripts/fuzz is added here as one more row.
#include "../fuzz/FuzzCommon.h"
#include "Json.h"

#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace {

struct FuzzCase {
  std::string bytes; // as the fuzzer handed them in: UTF-8, or FF FE then UTF-16LE
  bool valid;
  std::string compact; // expected Compact result ("" when not valid)
};

std::string utf16(const std::u16string &units) {
  std::string b("\xFF\xFE", 2);
  for (const char16_t u : units) {
    b += char(u & 0xFF);
    b += char(u >> 8);
  }
  return b;
}

std::vector<FuzzCase> cases() {
  using namespace std::string_literals;
  return {
      // NUL and other control bytes: never raw inside a string, never white space
      {"\"a\0b\""s, false, ""},
      {"{}\0"s, false, ""},
      {"\0{}"s, false, ""},
      {"[1,\0 2]"s, false, ""},
      {"\"\\u0000\"", true, "\"\\u0000\""},
      {"\"\x1f\"", false, ""},
      {"\"\x7f\"", true, "\"\x7f\""},
      // bytes that are not UTF-8 turn into U+FFFD while decoding and are then ordinary text
      {"\"\xff\"", true, "\"\\uFFFD\""},
      {"\"\xed\xa0\x80\"", true, "\"\\uFFFD\\uFFFD\\uFFFD\""},
      {"{\"\xc3\":1}", true, "{\"\\uFFFD\":1}"},
      {"\xff", false, ""},
      // a UTF-8 byte-order mark is dropped by the decoding
      {"\xEF\xBB\xBF{}", true, "{}"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", false, ""},
      // unpaired surrogates as code units have no UTF-8 form; as escapes they are text
      {utf16(u"\"\xD800\""), false, ""},
      {utf16(u"\"\xDC00\""), false, ""},
      {utf16(u"[\"a\xD800\"]"), false, ""},
      {utf16(u"\"\xD83D\xDE00\""), true, "\"\\uD83D\\uDE00\""},
      {utf16(u"{}\xD800"), false, ""},
      {"\"\\ud800\"", true, "\"\\uD800\""},
      {"\"\\uDC00\\uD800\"", true, "\"\\uDC00\\uD800\""},
      {"\"\\u12\"", false, ""},
      {"\"\\u12G4\"", false, ""},
      {"\"\\x41\"", false, ""},
      {"\"\\", false, ""},
      {"\"", false, ""},
      // the escape table of the compact writer
      {"\"/\"", true, "\"\\/\""},
      {"\"\\u0008\\u000C\\u000a\\u000D\\u0009\"", true, "\"\\b\\f\\n\\r\\t\""},
      {"{\"\\u00e9\":\"\xe2\x82\xac\"}", true, "{\"\\u00E9\":\"\\u20AC\"}"},
      // numbers keep their text; what is not an RFC 8259 number is refused
      {"-0", true, "-0"},
      {"1e999999999999 ", true, "1e999999999999"},
      {"[-0.0E-0]", true, "[-0.0E-0]"},
      {"-", false, ""},
      {"+1", false, ""},
      {"1.e5", false, ""},
      {"0x1A", false, ""},
      {"00", false, ""},
      {"Infinity", false, ""},
      {"[NaN]", false, ""},
      {"[1e]", false, ""},
      {"{\"a\":-}", false, ""},
      // literals: exact words only
      {"tru", false, ""},
      {"nul", false, ""},
      {"[truex]", false, ""},
      {"[true false]", false, ""},
      {"{\"a\":nulls}", false, ""},
      // structure around strings: a string value followed by ":" is not a member
      {"[\"k\":1]", false, ""},
      {"{\"a\":\"b\":\"c\"}", false, ""},
      {"{\"a\":{\"b\":\"c\":1}}", false, ""},
      {"{\"a\" :\t\"b\" ,\r\n\"a\":[ ] }", true, "{\"a\":\"b\",\"a\":[]}"},
      // nesting: 512 levels parse, 513 do not
      {std::string(512, '[') + std::string(512, ']'), true, std::string(512, '[') + std::string(512, ']')},
      {std::string(513, '[') + std::string(513, ']'), false, ""},
      {std::string(100000, '['), false, ""},
  };
}

std::string printable(const std::string &b) {
  std::string r;
  for (const unsigned char c : b.substr(0, 60)) {
    if (c >= 32 && c < 127) {
      r += char(c);
    } else {
      static const char hex[] = "0123456789ABCDEF";
      r += "\\x";
      r += hex[c >> 4];
      r += hex[c & 0xF];
    }
  }
  return b.size() > 60 ? r + "..." : r;
}

TEST(FuzzRegressions, JsonCheckAndCompaction) {
  for (const FuzzCase &c : cases()) {
    SCOPED_TRACE(printable(c.bytes));
    const QString text = fuzz::textOf(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(Json::IsValid(text), c.valid);
    const QString compact = Json::Compact(text);
    EXPECT_EQ(compact, QString::fromLatin1(c.compact.data(), qsizetype(c.compact.size())));
    // The invariants the fuzz targets assert, so a row keeps guarding them.
    Json::Value tree;
    EXPECT_EQ(Json::Parse(text, tree), c.valid);
    if (c.valid) {
      EXPECT_TRUE(Json::IsValid(compact));
      EXPECT_EQ(Json::Compact(compact), compact);
    }
  }
}

} // namespace
