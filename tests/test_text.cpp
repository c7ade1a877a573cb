// The integer readers side by side (one text, what each rule makes of it), the ASCII case rule,
// and what the screen shows of a text.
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

// --- the screen ----------------------------------------------------------------------------------

// Each character that could forge or disguise a line, alone between two letters, and what the
// screen shows of it; CR and LF stay line breaks where a dialog lays its text out in lines.
TEST(ForScreen, EscapesWhatCouldForgeOrDisguiseALine) {
  const struct {
    char32_t c;
    const char *oneLine, *lines; // nullptr: as in oneLine
  } cases[] = {
      {U'\r', "\\r", "\r"},
      {U'\n', "\\n", "\n"},
      {U'\t', "\\t", nullptr},
      {0x0000, "\\u0000", nullptr},
      {0x001B, "\\u001B", nullptr}, // ESC, a terminal's escape sequences
      {0x007F, "\\u007F", nullptr},
      {0x0080, "\\u0080", nullptr},
      {0x0085, "\\u0085", nullptr}, // next line
      {0x009B, "\\u009B", nullptr}, // CSI
      {0x00AD, "\\u00AD", nullptr}, // soft hyphen
      {0x061C, "\\u061C", nullptr}, // Arabic letter mark
      {0x200B, "\\u200B", nullptr},
      {0x200D, "\\u200D", nullptr},
      {0x200E, "\\u200E", nullptr},
      {0x200F, "\\u200F", nullptr},
      {0x2028, "\\u2028", nullptr},
      {0x2029, "\\u2029", nullptr},
      {0x202A, "\\u202A", nullptr},
      {0x202E, "\\u202E", nullptr},
      {0x2060, "\\u2060", nullptr},
      {0x2066, "\\u2066", nullptr},
      {0x2069, "\\u2069", nullptr},
      {0xFEFF, "\\uFEFF", nullptr},
      {0xE0041, "\\uDB40\\uDC41", nullptr}, // a tag character, which hides text
      // Shown as they are.
      {U' ', " ", nullptr},
      {U'\\', "\\", nullptr},
      {0x00A0, "\u00A0", nullptr},
      {0x00E9, "\u00E9", nullptr},
      {0x05D0, "\u05D0", nullptr}, // a right-to-left letter is text, not a control
      {0x20AC, "\u20AC", nullptr},
      {0x1F600, "\U0001F600", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(QString::number(uint(c.c), 16).toStdString());
    const QString s = QStringLiteral("a") + QStringView(QChar::fromUcs4(c.c)).toString() + QStringLiteral("b");
    EXPECT_EQ(Text::ForScreen(s, 100), "a" + QString::fromUtf8(c.oneLine) + "b");
    EXPECT_EQ(Text::ForScreen(s, 100, Text::LineBreaks::Keep),
              "a" + QString::fromUtf8(c.lines ? c.lines : c.oneLine) + "b");
  }
}

// A reference that tries to add a line of its own to a dialog stays on its one line, and
// Unicode's direction overrides cannot turn a name around.
TEST(ForScreen, AForgedLineStaysOnItsOwnLine) {
  const QString forged = QStringLiteral("PAY-1\".\r4 - Transaction #Id is Blank\r\rForged: approved \u202Egnp.exe");
  EXPECT_EQ(Text::ForScreen(forged, 1000),
            QStringLiteral("PAY-1\".\\r4 - Transaction #Id is Blank\\r\\rForged: approved \\u202Egnp.exe"));
}

TEST(ForScreen, CutsALongTextWithAMarkThatGivesItsWholeLength) {
  const auto mark = [](int whole) { return QStringLiteral(" \u2026 (cut: %1 characters in all)").arg(whole); };
  const QString grin = QString::fromUcs4(U"\U0001F600");
  const struct {
    const char *name;
    QString text;
    qsizetype bound;
    Text::LineBreaks breaks;
    QString shown;
  } cases[] = {
      {"shorter", "abc", 10, Text::LineBreaks::Escape, "abc"},
      {"exactly the bound", QString(1000, 'x'), 1000, Text::LineBreaks::Escape, QString(1000, 'x')},
      {"one over", QString(1001, 'x'), 1000, Text::LineBreaks::Escape, QString(968, 'x') + mark(1001)},
      {"four million", QString(4190000, 'A'), 4000, Text::LineBreaks::Keep, QString(3965, 'A') + mark(4190000)},
      {"line breaks kept", QString(3000, '\r'), 1000, Text::LineBreaks::Keep, QString(968, '\r') + mark(3000)},
      // Escapes count as shown: 20 controls are fewer than the bound but take 120 characters.
      {"escapes count", QString(20, QChar(1)), 100, Text::LineBreaks::Escape,
       QStringLiteral("\\u0001").repeated(11) + mark(20)},
      // Never half an escape or half a pair: what does not fit whole goes.
      {"no half escape", QString(200, QChar(0x202E)), 100, Text::LineBreaks::Escape,
       QStringLiteral("\\u202E").repeated(11) + mark(200)},
      {"no half pair", grin.repeated(100), 100, Text::LineBreaks::Escape, grin.repeated(34) + mark(200)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const QString shown = Text::ForScreen(c.text, c.bound, c.breaks);
    EXPECT_EQ(shown, c.shown);
    EXPECT_LE(shown.size(), c.bound);
    // Given again (a dialog fills its fields with it, then shows them), nothing more is cut.
    EXPECT_EQ(Text::ForScreen(shown, c.bound, c.breaks), shown);
  }
}

} // namespace
