#pragma once
// Values in SQL text. Every value the system writes into a statement passes through SQLQuoted,
// on SQLite and on SQL Server alike, so no text can change what a statement does.
#include <QString>

// The SQL a connection speaks, as far as literals go.
enum class TSQLDialect { SQLite, SQLServer };

// The text as a column can hold it: every unpaired surrogate, every U+0000 and the two
// noncharacters U+FFFE and U+FFFF become U+FFFD (one code unit for one, so cut lengths stay).
// SQLite reads statements as UTF-16 and pairs a high surrogate with whatever unit follows it (a
// closing quote, say), and a U+0000 ends the statement text there; neither may reach a
// statement. U+FFFE and U+FFFF would be stored but read back as U+FFFD.
QString SQLStorableText(const QString &s);

// A string literal of the text for a connection of that dialect: its storable form in single
// quotes, each quote inside doubled. Statements go over the Unicode ODBC path, so no code-page
// mapping on the way can turn a character into a quote. SQL Server has two rules more:
// - it converts a literal without the N prefix to the database's code page, which turns
//   Greek, CJK or an emoji into "?": the literal is N'...';
// - it drops a backslash together with a line break right after it (a line continuation):
//   the literal ends after such a backslash and the rest is joined with +, in parentheses so
//   the whole stands as one value, the first part cast to NVARCHAR(MAX) so the joined text is
//   never cut at 4000 characters.
// The SQLite form is the plain '...'.
QString SQLQuoted(const QString &s, TSQLDialect xDialect);
