#pragma once
// Values in SQL text. Every value the system writes into a statement passes through SQLQuoted,
// on SQLite and on SQL Server alike, so no text can change what a statement does.
#include <QString>

// The text as a column can hold it: every unpaired surrogate, every U+0000 and the two
// noncharacters U+FFFE and U+FFFF become U+FFFD (one code unit for one, so cut lengths stay).
// SQLite reads statements as UTF-16 and pairs a high surrogate with whatever unit follows it (a
// closing quote, say), and a U+0000 ends the statement text there; neither may reach a
// statement. U+FFFE and U+FFFF would be stored but read back as U+FFFD.
QString SQLStorableText(const QString &s);

// A string literal of the text: its storable form in single quotes, each quote inside doubled.
// Inside such a literal only the quote is special on both backends (statements go over the
// Unicode ODBC path, so no code-page mapping can turn another character into a quote).
QString SQLQuoted(const QString &s);
