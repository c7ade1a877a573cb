#pragma once
// Text primitives shared by every layer: blanks and trimming, ASCII upper case, padding, the
// integer readers, the escape of control characters for log files, and what the screen shows.
#include <QString>
#include <QStringView>

namespace Text {

// --- blanks ----------------------------------------------------------------------------------
// A blank is a character of code 0 to 32: the blank itself and the control characters. Not
// QString::trimmed, which also removes the no-break space and other Unicode spaces.
inline bool IsBlankChar(QChar c) { return c.unicode() <= 32; }
// s without its leading and trailing characters for which isTrimmed holds (blanks by default).
QStringView TrimView(QStringView s, bool (*isTrimmed)(QChar) = IsBlankChar);
// s without its leading blanks.
QStringView SkipBlanks(QStringView s);
// s without its leading and trailing blanks.
QString Trim(const QString &s);
// True when s is empty once trimmed.
bool IsBlank(QStringView s);

// --- case and padding ------------------------------------------------------------------------
// The letters a to z in upper case, every other character as it is (not toUpper: ß stays ß).
QString AsciiUpper(const QString &s);
// True when AsciiUpper(s) == upper (upper given in upper case), without making the copy.
bool EqualsAsciiUpper(QStringView s, QLatin1StringView upper);
// s preceded by as many c as make it length long; a longer s is returned whole, never cut.
QString PadLeft(const QString &s, QChar c, int length);

// --- integer readers -------------------------------------------------------------------------
// Three rules, each where the system reads integers of that kind. Each reader takes the whole
// text and gives false, out unchanged, for a text it refuses or a value outside 32 bits.
//
// StrToInt, Delphi's StrToInt: spaces and tabs before; "+" or "-"; decimal digits, or a
//   hexadecimal mark ("$", "x", "X", "0x", "0X") and hexadecimal digits, which may use all 32
//   bits ("$FFFFFFFF" is -1); nothing after, not even a space. Settings read "as integer", and
//   a database field's text read as an integer, convert as the class library does.
// DecimalToInt: "+" or "-", then decimal digits; nothing before or after. Numbers that are
//   decimal by definition: JSON integers and error-catalogue numbers.
// RoundToInt, a work-table cell: trimmed of blanks; empty or a lone "-" is 0; otherwise a sign,
//   decimal digits and a fraction ("." and digits, digits on at least one side), rounded to the
//   nearest whole number on the digits as written, halves to even; no hexadecimal, grouping or
//   exponent.
bool StrToInt(QStringView s, int &out);
bool DecimalToInt(QStringView s, int &out);
bool RoundToInt(QStringView s, int &out);

// --- log files -------------------------------------------------------------------------------
// The text with every control character written as an escape ("\r", "\n", "\t", else
// "\u00XX"), line and paragraph separators included, so that outside text (a message's) put
// into a log stays on its one line.
QString EscapeControls(const QString &s);

// --- the screen ------------------------------------------------------------------------------
// Every text that reaches the screen (a dialog's fields, a log line) goes through ForScreen: a
// message may be megabytes long, and laying out such a text freezes the window for minutes.
// What is stored is never cut by it.
//
// The bounds, in characters: a log line; a value quoted inside a dialog's text or a log line
// (a message's reference), so the text around it stays whole; a dialog's own text.
constexpr qsizetype kScreenLineChars = 1000;
constexpr qsizetype kScreenQuoteChars = 500;
constexpr qsizetype kScreenTextChars = 4000;

enum class LineBreaks {
  Escape, // everything on one line: a log line, a label, a value quoted in a message
  Keep,   // CR and LF stay line breaks: a dialog's own text, laid out in lines
};

// At most maxChars characters of s as the screen may show them. Escaped as "\r", "\n", "\t" or
// "\uXXXX" (a pair of them beyond U+FFFF): the C0 and C1 controls and DEL, the line and paragraph
// separators, and the format characters (bidi embeddings, overrides and isolates, zero-width
// characters, U+FEFF and the rest of their class), which would forge or disguise a line; with
// LineBreaks::Keep, CR and LF stay as they are. A longer result is cut and ends with a mark that
// gives the length of the whole s, the mark included in maxChars, so that a text given again is
// not cut again. Its work is bounded by maxChars, whatever the length of s.
QString ForScreen(const QString &s, qsizetype maxChars, LineBreaks breaks = LineBreaks::Escape);

} // namespace Text
