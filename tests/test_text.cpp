// The integer readers side by side (one text, what each rule makes of it), and the ASCII case rule.
#include <gtest/gtest.h>

#include "Text.h"

#include <optional>

namespace {

using Read = bool (*)(QStringView, int &);

std::optional<int> read(Read reader, const char *text) {
  int value = -999;
  if (!reader(QString::fromUtf8(text), value)) {
    EXPECT_EQ(value, -999) << "a refused text must leave the result alone: " << text;
    return std::nullopt;
  }
  return value;
}

TEST(IntegerReaders, EachRule) {
  const std::nullopt_t no = std::nullopt;
  const struct {
    const char *text;
    std::optional<int> strToInt, decimal, rounded;
  } cases[] = {
      // text                 StrToInt     Decimal      RoundToInt
      {"12",                  12,          12,          12},
      {"+12",                 12,          12,          12},
      {"-12",                 -12,         -12,         -12},
      {"007",                 7,           7,           7},
      {" 12",                 12,          no,          12},  // blanks before
      {"\t12",                12,          no,          12},
      {"\r12",                no,          no,          12},  // only blanks and tabs for StrToInt
      {"12 ",                 no,          no,          12},  // blanks after: the cell alone trims
      {"",                    no,          no,          0},   // an empty cell or a lone "-" is 0
      {"-",                   no,          no,          0},
      {"+",                   no,          no,          no},
      {"$1A",                 26,          no,          no},  // hexadecimal: StrToInt only
      {"0x1A",                26,          no,          no},
      {"0X1a",                26,          no,          no},
      {"x1F",                 31,          no,          no},
      {"X1F",                 31,          no,          no},
      {"-$10",                -16,         no,          no},
      {"$FFFFFFFF",           -1,          no,          no},  // all 32 bits
      {"$100000000",          no,          no,          no},
      {"$",                   no,          no,          no},
      {"0x",                  no,          no,          no},
      {"2.5",                 no,          no,          2},   // fractions: the cell rounds, halves to even
      {"3.5",                 no,          no,          4},
      {"-2.5",                no,          no,          -2},
      {"2.51",                no,          no,          3},
      {".5",                  no,          no,          0},
      {"5.",                  no,          no,          5},
      {"2147483647",          2147483647,  2147483647,  2147483647},
      {"-2147483648",         INT32_MIN,   INT32_MIN,   INT32_MIN},
      {"2147483648",          no,          no,          no},
      {"-2147483649",         no,          no,          no},
      {"2147483647.5",        no,          no,          no},
      {"1,000",               no,          no,          no},
      {"1e3",                 no,          no,          no},
      {"1 2",                 no,          no,          no},
      {"+-1",                 no,          no,          no},
      {"abc",                 no,          no,          no},
      {"\u0663",              no,          no,          no},  // other scripts' digits
  };
  for (const auto &c : cases) {
    EXPECT_EQ(read(Text::StrToInt, c.text), c.strToInt) << "StrToInt of \"" << c.text << '"';
    EXPECT_EQ(read(Text::DecimalToInt, c.text), c.decimal) << "DecimalToInt of \"" << c.text << '"';
    EXPECT_EQ(read(Text::RoundToInt, c.text), c.rounded) << "RoundToInt of \"" << c.text << '"';
  }
}

// The case-blind comparison folds a to z only, as AsciiUpper does.
TEST(AsciiCase, EqualsItsUpperCaseAsAsciiUpperWouldSay) {
  const struct {
    const char16_t *text;
    bool equal;
  } cases[] = {
      {u"SUCCEEDED", true},   {u"succeeded", true},  {u"SucCeeded", true}, {u"SUCCEEDED ", false},
      {u"ſucceeded", false}, // the long s folds to s only in Unicode's rules
      {u"SUCCEEDE", false},   {u"", false},
  };
  for (const auto &c : cases) {
    const QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(Text::EqualsAsciiUpper(text, QLatin1String("SUCCEEDED")), c.equal) << text.toStdString();
    EXPECT_EQ(Text::EqualsAsciiUpper(text, QLatin1String("SUCCEEDED")),
              Text::AsciiUpper(text) == QLatin1String("SUCCEEDED"));
  }
}

} // namespace
