/*
 * Turns ADO-style connection strings into either a SQLite file path or an ODBC connection string
 * for SQL Server, then opens a uniquely named Qt SQL connection for each TADOConnection.
 * Statements written in SQL Server's dialect are rewritten for SQLite before they run. A
 * TADOConnection must be opened before any statement runs, keeps the password only to scrub it
 * from error texts, and closes every attached query when it closes. A TADOQuery either loads every
 * row into memory and walks them with a cursor read through TField, or streams rows one by one to
 * a callback through a TRowView. Driver errors become EOleException values carrying a provider
 * code and a TDBFault class, while misuse raises EDatabaseError; TField and TRowView share one set
 * of value conversions.
 */
#include "ADODB.h"

#include "Platform.h"
#include "Text.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QScopeGuard>
#include <QUrl>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <sqlite3.h>

namespace {

// The current_timestamp literal for SQLite and the text form of a date-time value both use this
// layout, so such text read back matches the first format AsDateTime tries.
const QString kDateTimeFormat = QStringLiteral("yyyy/MM/dd HH:mm:ss");
// Used when SLVPAY_ODBC_DRIVER is unset or blank, both by the one-argument
// TranslateConnectionString and by TADOConnection::Open.
const QString kDefaultOdbcDriver = QStringLiteral("ODBC Driver 18 for SQL Server");
// Lock waits on the SQLite file; long enough for a concurrent writer's commit.
constexpr int kSQLiteBusyTimeoutMs = 5000;

using Text::AsciiUpper;
using Text::IsBlankChar;
using Text::Trim;

// Folds only ASCII letters, so "with" equals "WITH" while non-ASCII letters must match exactly.
bool equalsNoCase(const QString &a, const char *b) {
  return AsciiUpper(a) == AsciiUpper(QLatin1String(b));
}

// ODBC attribute value: in braces, a closing brace doubled.
QString braced(const QString &v) {
  // Example: the value a}b becomes {a}}b}, so a brace inside a user name or password cannot end
  // the attribute early.
  QString r = v;
  r.replace(QLatin1Char('}'), QLatin1String("}}"));
  return QLatin1Char('{') + r + QLatin1Char('}');
}

// Replaces every occurrence of the secret with four asterisks; an empty secret leaves the message
// untouched, because replacing an empty string would insert asterisks between every character.
QString scrub(QString message, const QString &secret) {
  if (!secret.isEmpty()) message.replace(secret, QLatin1String("****"));
  return message;
}

// Prefers the server's text, then the driver's, then a fixed sentence, so the exception message is
// never empty.
QString errorText(const QSqlError &e) {
  QString t = e.databaseText().trimmed();
  if (t.isEmpty()) t = e.driverText().trimmed();
  if (t.isEmpty()) t = QStringLiteral("Unknown database error.");
  return t;
}

// The provider code and the kind of fault of a failed statement.
struct StatementFault {
  // The AdoError value carried by the exception.
  std::int32_t code;
  // The broader class callers can branch on, such as Values for bad data or Busy for lock waits.
  TDBFault fault;
};

// Only the low byte is switched on, so an extended result code folds to its primary code; an
// extended constraint code whose low byte is 19 still maps to IntegrityViolation.
StatementFault sqliteFault(int native) {
  switch (native & 0xff) {
  case 19: return {AdoError::IntegrityViolation, TDBFault::Values}; // SQLITE_CONSTRAINT
  case 18:                                                          // SQLITE_TOOBIG
  case 20:                                                          // SQLITE_MISMATCH
  case 25: return {AdoError::CommandFailed, TDBFault::Values};      // SQLITE_RANGE
  case 5:                                                           // SQLITE_BUSY
  case 6:                                                           // SQLITE_LOCKED
  case 17: return {AdoError::Timeout, TDBFault::Busy};              // SQLITE_SCHEMA: changed under us
  case 13: return {AdoError::StorageFull, TDBFault::Resource};      // SQLITE_FULL
  case 7: return {AdoError::OutOfMemory, TDBFault::Resource};       // SQLITE_NOMEM
  case 3:                                                           // SQLITE_PERM
  case 8:                                                           // SQLITE_READONLY
  case 23: return {AdoError::PermissionDenied, TDBFault::Resource}; // SQLITE_AUTH
  case 10:                                                          // SQLITE_IOERR
  case 11:                                                          // SQLITE_CORRUPT
  case 14:                                                          // SQLITE_CANTOPEN
  case 26: return {AdoError::ConnectFailed, TDBFault::Connection};  // SQLITE_NOTADB
  default: return {AdoError::CommandFailed, TDBFault::Other};
  }
}

// Tries the server's error number first and falls back to the SQLSTATE class only when the number
// is not listed or not numeric.
StatementFault odbcFault(const QSqlError &e) {
  // QODBC gives the server's error number (several joined by ";" in newer Qt) ...
  bool ok = false;
  // Example: "2627;3621" yields 2627, a duplicate key. An empty or non-numeric code leaves ok
  // false and goes straight to the SQLSTATE check.
  const int native = e.nativeErrorCode().section(QLatin1Char(';'), 0, 0).toInt(&ok);
  if (ok) {
    switch (native) {
    case 2627: // duplicate key
    case 2601: // duplicate key in a unique index
    case 547:  // constraint conflict
    case 515:  // NULL into a NOT NULL column
      return {AdoError::IntegrityViolation, TDBFault::Values};
    case 245:  // conversion failed
    case 8114: // conversion to a number failed
    case 8115: // arithmetic overflow
    case 8152: // string or binary data would be truncated
    case 2628: // the same, naming the column
    case 220:  // arithmetic overflow for a data type
    case 232:  // arithmetic overflow for a type
    case 241:  // date or time conversion failed
    case 242:  // date out of range
    case 8134: // divide by zero
      return {AdoError::CommandFailed, TDBFault::Values};
    case 1205: // chosen as deadlock victim
    case 1222: // lock request time-out
      return {AdoError::Timeout, TDBFault::Busy};
    case 9002: // transaction log full
    case 1105: // filegroup full
    case 1101: // no free pages in the filegroup
      return {AdoError::StorageFull, TDBFault::Resource};
    case 701: // out of memory
      return {AdoError::OutOfMemory, TDBFault::Resource};
    case 229:  // permission denied on an object
    case 230:  // permission denied on a column
    case 262:  // permission denied in the database
    case 3906: // database is read-only
      return {AdoError::PermissionDenied, TDBFault::Resource};
    default:
      break;
    }
  }
  // ... and newer Qt ends the database text with ", " and the SQLSTATEs joined by ";".
  const QString text = e.databaseText();
  // Only the last ", " counts, and a missing one leaves the state empty, which ends in
  // CommandFailed with Other.
  const int comma = text.lastIndexOf(QLatin1String(", "));
  // Example: "...violation, 23000;01000" gives state "23000", which the next line maps to
  // IntegrityViolation.
  const QString state = comma < 0 ? QString() : text.mid(comma + 2).section(QLatin1Char(';'), 0, 0);
  if (state.startsWith(QLatin1String("23"))) return {AdoError::IntegrityViolation, TDBFault::Values};
  if (state.startsWith(QLatin1String("22"))) return {AdoError::CommandFailed, TDBFault::Values};
  // SQLSTATE classes HYT are time-outs and 40001 is a serialization failure, so both are reported
  // as Busy.
  if (state.startsWith(QLatin1String("HYT")) || state == QLatin1String("40001"))
    return {AdoError::Timeout, TDBFault::Busy};
  // Class 08 is a connection exception.
  if (state.startsWith(QLatin1String("08"))) return {AdoError::ConnectFailed, TDBFault::Connection};
  return {AdoError::CommandFailed, TDBFault::Other};
}

// The exception for a failed statement, the secret scrubbed from its text.
EOleException statementFailure(const QSqlError &e, bool sqlite, const QString &secret = QString()) {
  // Qt's SQLite driver reports the result code as text, so it must parse as a number to be mapped.
  bool native = false;
  const int code = e.nativeErrorCode().toInt(&native);
  // The ODBC path always goes through odbcFault; a SQLite error without a numeric code falls back
  // to CommandFailed with Other.
  const StatementFault f = !sqlite ? odbcFault(e) : native ? sqliteFault(code) : StatementFault{AdoError::CommandFailed, TDBFault::Other};
  return EOleException(scrub(errorText(e), secret), f.code, f.fault);
}

// Folder of the running executable, the base for relative SQLite folders and file names.
QString programDir() { return QFileInfo(Platform::ExecutableFile()).absolutePath(); }

// Key columns are COLLATE NOCASE. SQLite's NOCASE compares the UTF-8 bytes with A-Z folded to
// a-z, the shorter string first; SQL Server's usual collation also ignores trailing blanks
// ('ABC ' = 'abc'). This is SQLite's NOCASE with trailing U+0020 dropped first, so on keys
// without trailing blanks both order alike and indexes that either wrote stay in order.
int keyCompare(void *, int n1, const void *p1, int n2, const void *p2) {
  const auto *a = static_cast<const unsigned char *>(p1);
  const auto *b = static_cast<const unsigned char *>(p2);
  while (n1 > 0 && a[n1 - 1] == ' ') --n1;
  while (n2 > 0 && b[n2 - 1] == ' ') --n2;
  // Only A-Z are folded; the bytes of multi-byte UTF-8 characters are compared as they stand.
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : int(c); };
  for (int i = 0; i < std::min(n1, n2); ++i) {
    if (a[i] == 0 && b[i] == 0) break; // as SQLite's NOCASE: a shared NUL ends the comparison
    if (const int d = lower(a[i]) - lower(b[i])) return d;
  }
  // Examples: "ABC " against "abc" trims to three bytes each and returns 0; "abc" against "abcd"
  // matches on the shared three bytes and returns 3-4, so the shorter key sorts first.
  return n1 - n2;
}

// The library's own handle of a Qt SQLite connection; null for any other.
sqlite3 *sqliteHandle(const QSqlDatabase &db) {
  // The QSQLITE driver exposes its handle as a QVariant holding a sqlite3*, and the type-name
  // check keeps the cast off any other driver's handle.
  const QVariant h = db.driver()->handle();
  if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0) return nullptr;
  return *static_cast<sqlite3 *const *>(h.constData());
}

// Replaces NOCASE on this connection only, so the schemas and the sqlite3 tool need no
// collation of their own. Empty on success, else the failure.
QString useKeyCollation(const QSqlDatabase &db) {
  // A registration with the same name on this handle takes over the built-in NOCASE for this
  // connection only.
  sqlite3 *connection = sqliteHandle(db);
  if (!connection) return QStringLiteral("the SQLite driver gives no connection handle.");
  if (sqlite3_create_collation_v2(connection, "NOCASE", SQLITE_UTF8, nullptr, keyCompare, nullptr) != SQLITE_OK)
    return QString::fromUtf8(sqlite3_errmsg(connection));
  return QString();
}

// Process-wide counter that gives every Qt connection a distinct name (slvpay-ado-1, slvpay-ado-2,
// ...), even when connections open on several threads.
std::atomic<quint64> g_connectionSerial{0};

} // namespace

// --- exceptions --------------------------------------------------------------------------

EOleException::EOleException(const QString &message, std::int32_t errorCode)
    : EOleException(message, errorCode, DefaultFault(errorCode)) {}

// An explicit fault overrides DefaultFault; the error-mapping code uses this form so that, for
// example, a SQLSTATE class 08 code can be Connection.
EOleException::EOleException(const QString &message, std::int32_t errorCode, TDBFault fault)
    : Exception(message), m_code(errorCode), m_fault(fault) {}

// Used by the two-argument constructor; codes outside the listed ones fall under Other.
TDBFault EOleException::DefaultFault(std::int32_t errorCode) {
  switch (errorCode) {
  case AdoError::IntegrityViolation: return TDBFault::Values;
  case AdoError::Timeout: return TDBFault::Busy;
  case AdoError::StorageFull:
  case AdoError::OutOfMemory:
  case AdoError::PermissionDenied: return TDBFault::Resource;
  case AdoError::ConnectFailed:
  case AdoError::ProviderNotFound: return TDBFault::Connection;
  default: return TDBFault::Other;
  }
}

// --- connection strings ------------------------------------------------------------------

QList<QPair<QString, QString>> ParseConnectionString(const QString &ado) {
  // The message names the fault only: the string may hold a password.
  auto malformed = [] {
    return EOleException(QStringLiteral("The connection string is not well formed."),
                         AdoError::ConnectFailed);
  };
  // Pairs are separated by ';'. "==" inside a key stands for '=', and values may be quoted with '
  // or " where a doubled quote stands for itself. Keys and unquoted values are trimmed, and
  // duplicates are kept in order. Example: Data Source="a;b"; User ID=x gives (Data Source, a;b)
  // and (User ID, x).
  QList<QPair<QString, QString>> pairs;
  const int n = ado.size();
  int i = 0;
  while (i < n) {
    while (i < n && (IsBlankChar(ado.at(i)) || ado.at(i) == QLatin1Char(';'))) ++i;
    if (i >= n) break;

    QString key;
    while (i < n) {
      const QChar c = ado.at(i);
      if (c == QLatin1Char('=')) {
        if (i + 1 < n && ado.at(i + 1) == QLatin1Char('=')) { // "==" is a literal "="
          key += c;
          i += 2;
          continue;
        }
        break;
      }
      // A ';' before any '=' means a segment with no value, such as "abc;d=1".
      if (c == QLatin1Char(';')) throw malformed();
      key += c;
      ++i;
    }
    // Input that ends inside a key, such as "abc", has no '=' at all.
    if (i >= n) throw malformed();
    ++i; // '='
    key = Trim(key);
    // "=x" or "  =x" leaves a blank key.
    if (key.isEmpty()) throw malformed();

    while (i < n && IsBlankChar(ado.at(i)) && ado.at(i) != QLatin1Char(';')) ++i;
    QString value;
    if (i < n && (ado.at(i) == QLatin1Char('"') || ado.at(i) == QLatin1Char('\''))) {
      const QChar quote = ado.at(i++);
      for (;;) {
        // A quote that is never closed makes the whole string malformed.
        if (i >= n) throw malformed();
        const QChar c = ado.at(i);
        if (c == quote) {
          if (i + 1 < n && ado.at(i + 1) == quote) {
            value += quote;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value += c;
        ++i;
      }
      while (i < n && IsBlankChar(ado.at(i))) ++i;
      // After the closing quote only blanks may come before ';'; k="a"b is rejected.
      if (i < n && ado.at(i) != QLatin1Char(';')) throw malformed();
    } else {
      const int start = i;
      while (i < n && ado.at(i) != QLatin1Char(';')) ++i;
      // An unquoted value runs to the next ';', so it can never contain one.
      value = Trim(ado.mid(start, i - start));
    }
    if (i < n) ++i; // ';'
    pairs.append({key, value});
  }
  return pairs;
}

// Inverse of the parser for a single value: a value without ';', quotes or edge blanks passes as
// is, and any other is wrapped in double quotes with inner " doubled. Example: a;b becomes "a;b"
// and x"y becomes "x""y", both of which ParseConnectionString reads back unchanged.
QString QuoteConnectionValue(const QString &value) {
  const bool plain = !value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('"')) &&
                     !value.contains(QLatin1Char('\'')) && Trim(value) == value;
  if (plain) return value;
  QString inner = value;
  inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + inner + QLatin1Char('"');
}

// odbcConnection itself never carries credentials; this form adds them, braced, only for a
// non-trusted target and only when non-empty.
QString TADOTarget::OdbcString() const {
  QString s = odbcConnection;
  if (!trusted) {
    if (!user.isEmpty()) s += QLatin1String(";UID=") + braced(user);
    if (!password.isEmpty()) s += QLatin1String(";PWD=") + braced(password);
  }
  return s;
}

namespace {

class Keywords {
public:
  // Keys are stored in ASCII upper case, so lookups ignore the case of the keyword.
  explicit Keywords(const QList<QPair<QString, QString>> &pairs) {
    for (const auto &p : pairs) m_values.insert(AsciiUpper(p.first), p.second); // last wins
  }
  // The value of the first of the names present; empty when none is.
  QString get(std::initializer_list<const char *> names, bool *present = nullptr) const {
    // The list order is the priority: with both Initial Catalog and Database present,
    // get({"Initial Catalog", "Database"}) returns the first.
    for (const char *name : names) {
      auto it = m_values.constFind(AsciiUpper(QLatin1String(name)));
      if (it != m_values.constEnd()) {
        if (present) *present = true;
        return it.value();
      }
    }
    if (present) *present = false;
    return QString();
  }

private:
  QHash<QString, QString> m_values;
};

// Trimmed and case-insensitive; SSPI counts as yes so Integrated Security=SSPI means trusted.
// Empty or any other text is false.
bool isYes(const QString &v) {
  const QString u = AsciiUpper(Trim(v));
  return u == QLatin1String("YES") || u == QLatin1String("TRUE") || u == QLatin1String("SSPI") ||
         u == QLatin1String("1");
}

// Unset means no encryption keyword, or one with an unrecognised value, so the driver's own
// default applies.
enum class Encrypt { Unset, No, Yes, Strict };

// Encrypt takes priority; Use Encryption for Data is consulted only when Encrypt is absent, so an
// Encrypt with an unknown value gives Unset without looking further.
Encrypt encryptionOf(const Keywords &k) {
  bool present = false;
  QString v = AsciiUpper(Trim(k.get({"Encrypt"}, &present)));
  if (!present) {
    v = AsciiUpper(Trim(k.get({"Use Encryption for Data"}, &present)));
    if (!present) return Encrypt::Unset;
  }
  if (v == QLatin1String("STRICT")) return Encrypt::Strict;
  if (v == QLatin1String("MANDATORY") || v == QLatin1String("TRUE") || v == QLatin1String("YES") ||
      v == QLatin1String("1"))
    return Encrypt::Yes;
  if (v == QLatin1String("OPTIONAL") || v == QLatin1String("FALSE") || v == QLatin1String("NO") ||
      v == QLatin1String("0"))
    return Encrypt::No;
  return Encrypt::Unset;
}

// A prefix match, so provider names that add a suffix to these stems are accepted as well.
bool isSqlServerProvider(const QString &upper) {
  return upper.startsWith(QLatin1String("SQLOLEDB")) || upper.startsWith(QLatin1String("SQLNCLI")) ||
         upper.startsWith(QLatin1String("MSOLEDBSQL"));
}

// A substring test on the upper-cased driver name; the default "ODBC Driver 18 for SQL Server"
// passes through "SQL SERVER".
bool isSqlServerDriver(const QString &upper) {
  return upper.contains(QLatin1String("SQL SERVER")) || upper.contains(QLatin1String("SQL NATIVE CLIENT")) ||
         upper.contains(QLatin1String("FREETDS"));
}

} // namespace

// Reads the timeout, then chooses the backend from Provider and Driver. A SQLite target needs only
// a resolved file path, while a SQL Server target gets an ODBC string built from the server,
// database, application, encryption and login keywords. Any unusable input throws EOleException.
TADOTarget TranslateConnectionString(const QString &ado, const QString &progDir, const QString &odbcDriver) {
  const Keywords k(ParseConnectionString(ado));
  TADOTarget t;

  bool hasTimeout = false;
  const QString timeoutText = k.get({"Connect Timeout", "Connection Timeout", "Timeout"}, &hasTimeout);
  if (hasTimeout) {
    bool ok = false;
    const int v = Trim(timeoutText).toInt(&ok);
    // A negative or non-numeric timeout is ignored and connectTimeout keeps TADOTarget's initial
    // value.
    if (ok && v >= 0) t.connectTimeout = v;
  }

  const QString provider = AsciiUpper(Trim(k.get({"Provider"})));
  QString driver = Trim(k.get({"Driver"}));
  // Strips ODBC braces: {A}}B} becomes A}B.
  if (driver.startsWith(QLatin1Char('{')) && driver.endsWith(QLatin1Char('}')))
    driver = driver.mid(1, driver.size() - 2).replace(QLatin1String("}}"), QLatin1String("}"));

  // For SQLite, Initial Catalog or Database names the file and Data Source the folder, mapped from
  // Windows form. A relative folder joins progDir: with progDir /opt/app, Data Source=data and
  // Database=main.db, the path is /opt/app/data/main.db.
  if (provider == QLatin1String("SQLITE")) {
    t.backend = TADOTarget::Backend::SQLite;
    const QString file = Trim(k.get({"Initial Catalog", "Database"}));
    if (file.isEmpty())
      throw EOleException(QStringLiteral("No database file is named for the SQLite connection."),
                          AdoError::ConnectFailed);
    QString folder = Trim(k.get({"Data Source"}));
    if (!folder.isEmpty()) folder = Platform::MapWindowsPath(folder);
    const QString dir = folder.isEmpty() ? progDir
                        : QDir::isAbsolutePath(folder) ? folder
                                                       : progDir + QLatin1Char('/') + folder;
    t.sqlitePath = QDir::cleanPath(QDir(dir).absoluteFilePath(file));
    return t;
  }

  // Only SQLite, the SQL Server OLE DB provider stems and MSDASQL are accepted; any other named
  // provider throws ProviderNotFound.
  if (!provider.isEmpty() && !isSqlServerProvider(provider) && !provider.startsWith(QLatin1String("MSDASQL")))
    throw EOleException(QStringLiteral("Provider \"%1\" cannot be found. It may not be properly installed.")
                            .arg(Trim(k.get({"Provider"}))),
                        AdoError::ProviderNotFound);
  // Without a provider, or through MSDASQL, the Driver keyword has to name a SQL Server driver.
  if (provider.isEmpty() || provider.startsWith(QLatin1String("MSDASQL"))) {
    if (!isSqlServerDriver(AsciiUpper(driver)))
      throw EOleException(QStringLiteral("Data source name not found and no default driver specified."),
                          AdoError::ProviderNotFound);
  }

  t.backend = TADOTarget::Backend::ODBC;
  // FreeTDS handling follows the ODBC driver that will actually be loaded, not the Driver keyword
  // written in the string.
  const bool freeTds = AsciiUpper(odbcDriver).contains(QLatin1String("TDS"));

  QString server = Trim(k.get({"Data Source", "Server", "Address", "Addr", "Network Address"}));
  if (server.isEmpty())
    throw EOleException(QStringLiteral("No server is named for the SQL Server connection."),
                        AdoError::ConnectFailed);
  // "." and "(local)" both mean this machine, which is handed to the driver as localhost.
  if (server == QLatin1String(".") || equalsNoCase(server, "(local)")) server = QStringLiteral("localhost");

  QStringList parts;
  parts << QLatin1String("DRIVER=") + braced(odbcDriver);
  if (freeTds) {
    // FreeTDS takes the port apart from the host and knows no "tcp:" prefix.
    QString host = server;
    if (host.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive)) host = host.mid(4);
    QString port;
    const int comma = host.lastIndexOf(QLatin1Char(','));
    if (comma >= 0) {
      port = Trim(host.mid(comma + 1));
      host = Trim(host.left(comma));
    }
    parts << QLatin1String("SERVER=") + braced(host);
    if (!port.isEmpty()) parts << QLatin1String("Port=") + braced(port);
  } else {
    parts << QLatin1String("SERVER=") + braced(server);
  }

  const QString database = Trim(k.get({"Initial Catalog", "Database"}));
  if (!database.isEmpty()) parts << QLatin1String("DATABASE=") + braced(database);

  const QString app = Trim(k.get({"Application Name", "APP"}));
  if (!app.isEmpty()) parts << QLatin1String("APP=") + braced(app);

  // The certificate flag is read here but added only on the non-FreeTDS branch below.
  const Encrypt enc = encryptionOf(k);
  const bool trustCert = isYes(k.get({"TrustServerCertificate", "Trust Server Certificate"}));
  if (freeTds) {
    // FreeTDS knows no strict mode, so both Yes and Strict become Encryption=require;
    // ClientCharset makes text arrive as UTF-8.
    if (enc == Encrypt::No) parts << QStringLiteral("Encryption=off");
    else if (enc != Encrypt::Unset) parts << QStringLiteral("Encryption=require");
    parts << QStringLiteral("ClientCharset=UTF-8");
  } else {
    if (enc == Encrypt::No) parts << QStringLiteral("Encrypt=no");
    else if (enc == Encrypt::Yes) parts << QStringLiteral("Encrypt=yes");
    else if (enc == Encrypt::Strict) parts << QStringLiteral("Encrypt=strict");
    if (trustCert) parts << QStringLiteral("TrustServerCertificate=yes");
  }

  // A trusted login leaves user and password empty, so neither is stored nor sent.
  t.trusted = isYes(k.get({"Integrated Security"})) || isYes(k.get({"Trusted_Connection"}));
  if (t.trusted) {
    parts << QStringLiteral("Trusted_Connection=Yes");
  } else {
    t.user = k.get({"User ID", "UID", "User"});
    t.password = k.get({"Password", "PWD"});
  }
  // Credentials stay out of this string; openODBC passes them to open() and OdbcString adds them
  // on request.
  t.odbcConnection = parts.join(QLatin1Char(';'));
  return t;
}

// The driver name comes from SLVPAY_ODBC_DRIVER, trimmed, with the default used when it is blank.
TADOTarget TranslateConnectionString(const QString &ado) {
  QString driver = qEnvironmentVariable("SLVPAY_ODBC_DRIVER");
  if (Trim(driver).isEmpty()) driver = kDefaultOdbcDriver;
  return TranslateConnectionString(ado, programDir(), Trim(driver));
}

// --- SQLite dialect ----------------------------------------------------------------------

namespace {
// @, # and $ count as word characters so T-SQL names such as @x or #t stay single words and are
// never mistaken for keywords.
bool isIdentChar(QChar c) {
  return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('@') || c == QLatin1Char('#') ||
         c == QLatin1Char('$');
}
// Index just past a quoted run that opens at i with `open` and closes with `close`, where a
// doubled closing character stands for itself.
int skipQuoted(const QString &s, int i, QChar close) {
  const int n = s.size();
  ++i;
  while (i < n) {
    if (s.at(i) == close) {
      if (i + 1 < n && s.at(i + 1) == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  // An unterminated quote runs to the end, so the rest of the text is copied unchanged.
  return n;
}
int skipBlanks(const QString &s, int i) {
  while (i < s.size() && IsBlankChar(s.at(i))) ++i;
  return i;
}
} // namespace

// Copies the text, passing quoted strings, [bracketed] names and comments through untouched. Each
// bare current_timestamp becomes one quoted literal of now, and each WITH (NOLOCK) is replaced by
// a blank. Example: "FROM T WITH (NOLOCK) WHERE d < CURRENT_TIMESTAMP" becomes "FROM T   WHERE d <
// '<now>'", with three blanks before WHERE.
QString TranslateSQLForSQLite(const QString &sql, const QDateTime &now) {
  const QString stamp = QLatin1Char('\'') + now.toString(kDateTimeFormat) + QLatin1Char('\'');
  QString out;
  out.reserve(sql.size() + 16);
  const int n = sql.size();
  int i = 0;
  while (i < n) {
    const QChar c = sql.at(i);
    int end = -1;
    if (c == QLatin1Char('\'')) end = skipQuoted(sql, i, QLatin1Char('\''));
    else if (c == QLatin1Char('"')) end = skipQuoted(sql, i, QLatin1Char('"'));
    else if (c == QLatin1Char('[')) end = skipQuoted(sql, i, QLatin1Char(']'));
    else if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
      // A line comment stops before its newline, which is then copied as an ordinary character.
      end = sql.indexOf(QLatin1Char('\n'), i);
      end = end < 0 ? n : end;
    } else if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
      // A block comment that is never closed takes the rest of the text.
      end = sql.indexOf(QLatin1String("*/"), i + 2);
      end = end < 0 ? n : end + 2;
    }
    if (end >= 0) {
      out += QStringView(sql).mid(i, end - i);
      i = end;
      continue;
    }
    if (!isIdentChar(c)) {
      out += c;
      ++i;
      continue;
    }
    int j = i;
    while (j < n && isIdentChar(sql.at(j))) ++j;
    const QString word = sql.mid(i, j - i);
    // Whole words only, so x_current_timestamp is left alone; every occurrence in one call gets
    // the same stamp.
    if (equalsNoCase(word, "current_timestamp")) {
      out += stamp;
      i = j;
      continue;
    }
    if (equalsNoCase(word, "with")) {
      int k = skipBlanks(sql, j);
      if (k < n && sql.at(k) == QLatin1Char('(')) {
        k = skipBlanks(sql, k + 1);
        int w = k;
        while (w < n && isIdentChar(sql.at(w))) ++w;
        // Only a lone NOLOCK hint is dropped; WITH (NOLOCK, INDEX(i)) and a CTE's WITH name AS
        // stay as written.
        if (equalsNoCase(sql.mid(k, w - k), "nolock")) {
          w = skipBlanks(sql, w);
          if (w < n && sql.at(w) == QLatin1Char(')')) {
            out += QLatin1Char(' '); // keeps the neighbouring words apart
            i = w + 1;
            continue;
          }
        }
      }
    }
    out += word;
    i = j;
  }
  return out;
}

// --- TADOConnection ----------------------------------------------------------------------

TADOConnection::TADOConnection(QObject *owner) : QObject(owner) {}

// Closing drops the named Qt connection, so none outlives its owner.
TADOConnection::~TADOConnection() { Close(); }

void TADOConnection::SetConnected(bool value) {
  if (value) Open();
  else Close();
}

// Does nothing when already open. The ConnectionString is completed with the Provider property
// when it names neither a provider nor a driver, and the timeout falls back to ConnectionTimeout.
// The password is kept only after a successful open, for scrubbing later error texts.
void TADOConnection::Open() {
  if (m_open) return;
  QString driver = qEnvironmentVariable("SLVPAY_ODBC_DRIVER");
  if (Trim(driver).isEmpty()) driver = kDefaultOdbcDriver;
  QString ado = ConnectionString;
  // A string naming neither provider nor driver takes the component's provider.
  const Keywords k(ParseConnectionString(ado));
  bool hasProvider = false, hasDriver = false;
  k.get({"Provider"}, &hasProvider);
  k.get({"Driver"}, &hasDriver);
  if (!hasProvider && !hasDriver)
    ado = QLatin1String("Provider=") + QuoteConnectionValue(Provider) + QLatin1Char(';') + ado;

  // Parse or translation errors throw before any connection exists or any state changes.
  TADOTarget t = TranslateConnectionString(ado, programDir(), Trim(driver));
  if (t.connectTimeout < 0) t.connectTimeout = ConnectionTimeout;
  m_password = t.password;
  // The guard clears the stored password if openSQLite or openODBC throws; dismiss keeps it once
  // the open has succeeded.
  auto forget = qScopeGuard([this] { m_password.clear(); }); // a failed open keeps no secret
  if (t.backend == TADOTarget::Backend::SQLite) openSQLite(t);
  else openODBC(t);
  forget.dismiss();
  m_open = true;
}

// An open connection answers from the backend actually opened; a closed one reads the string the
// way Open would.
TSQLDialect TADOConnection::Dialect() const {
  if (m_open) return m_sqlite ? TSQLDialect::SQLite : TSQLDialect::SQLServer;
  // The provider Open would take; a string it cannot read never opens, so any answer will do.
  try {
    const Keywords k(ParseConnectionString(ConnectionString));
    bool hasProvider = false, hasDriver = false;
    QString provider = k.get({"Provider"}, &hasProvider);
    k.get({"Driver"}, &hasDriver);
    if (!hasProvider && !hasDriver) provider = Provider;
    return AsciiUpper(Trim(provider)) == QLatin1String("SQLITE") ? TSQLDialect::SQLite : TSQLDialect::SQLServer;
  } catch (const std::exception &) {
    return TSQLDialect::SQLServer;
  }
}

// A null query or one without a connection is taken to be SQL Server.
TSQLDialect SQLDialectOf(const TADOQuery *xQuery) {
  const TADOConnection *c = xQuery ? xQuery->Connection() : nullptr;
  return c ? c->Dialect() : TSQLDialect::SQLServer;
}

// Checks the file up front for a clear message, because mode=rw never creates it. The inner block
// lets its QSqlDatabase copy go out of scope before any removeDatabase call, since Qt warns when a
// connection is removed while copies are alive.
void TADOConnection::openSQLite(const TADOTarget &t) {
  const QFileInfo fi(t.sqlitePath);
  const QString where = QStringLiteral("Cannot open database \"%1\": ").arg(QDir::toNativeSeparators(t.sqlitePath));
  if (!fi.exists()) throw EOleException(where + QStringLiteral("the file does not exist."), AdoError::ConnectFailed);
  if (!fi.isFile()) throw EOleException(where + QStringLiteral("it is not a file."), AdoError::ConnectFailed);
  if (!fi.isReadable() || !fi.isWritable())
    throw EOleException(where + QStringLiteral("the file cannot be read and written."), AdoError::ConnectFailed);

  // Each attempt takes a new name, so a failed open never collides with a later one.
  const QString name = QStringLiteral("slvpay-ado-%1").arg(++g_connectionSerial);
  QString failure;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    // mode=rw opens read-write and never creates the file.
    QUrl url = QUrl::fromLocalFile(t.sqlitePath);
    url.setQuery(QStringLiteral("mode=rw"));
    db.setDatabaseName(url.toString(QUrl::FullyEncoded));
    // QSQLITE_OPEN_URI makes the driver honour mode=rw in the URL; the busy timeout is in
    // milliseconds.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(kSQLiteBusyTimeoutMs));
    if (!db.open()) {
      failure = errorText(db.lastError());
    } else if ((failure = useKeyCollation(db)).isEmpty()) {
      // WAL lets readers run beside the writer; FULL makes each commit durable. The first
      // statement also reads the header, so a file that is not a database fails here.
      QSqlQuery q(db);
      if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) ||
          !q.exec(QStringLiteral("PRAGMA synchronous=FULL")))
        failure = errorText(q.lastError());
    }
  }
  // A failed open still registered the name, so it is closed and removed before throwing, the path
  // prefixed to the reason.
  if (!failure.isEmpty()) {
    {
      QSqlDatabase db = QSqlDatabase::database(name, false);
      db.close();
    }
    QSqlDatabase::removeDatabase(name);
    throw EOleException(where + failure, AdoError::ConnectFailed);
  }
  // The name and backend flag are set only after every step has succeeded.
  m_qtName = name;
  m_sqlite = true;
}

void TADOConnection::openODBC(const TADOTarget &t) {
  // Qt reads a connection string that mentions ".dsn" as a file DSN.
  if (t.odbcConnection.contains(QLatin1String(".dsn"), Qt::CaseInsensitive))
    throw EOleException(QStringLiteral("A server, database or application name holding \".dsn\" cannot be used."),
                        AdoError::ConnectFailed);
  // Checked before a name is registered, so a missing plugin leaves nothing to remove.
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC")))
    throw EOleException(QStringLiteral("The ODBC database driver is not installed."), AdoError::ProviderNotFound);

  const QString name = QStringLiteral("slvpay-ado-%1").arg(++g_connectionSerial);
  QString failure;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
    db.setDatabaseName(t.odbcConnection);
    // Login timeout in seconds, taken from the string or from ConnectionTimeout.
    db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(t.connectTimeout));
    // Credentials go through open(): Qt appends them after its DSN check, braced by us.
    const bool ok = t.trusted ? db.open()
                              : db.open(t.user.isEmpty() ? QString() : braced(t.user),
                                        t.password.isEmpty() ? QString() : braced(t.password));
    if (!ok) failure = errorText(db.lastError());
  }
  if (!failure.isEmpty()) {
    {
      QSqlDatabase db = QSqlDatabase::database(name, false);
      db.close();
    }
    QSqlDatabase::removeDatabase(name);
    // Driver messages may echo the connection text, so the password is scrubbed before it reaches
    // the exception.
    throw EOleException(scrub(failure, t.password), AdoError::ConnectFailed);
  }
  m_qtName = name;
  m_sqlite = false;
}

// Releases the local handle before removeDatabase, as Qt expects, and clears the name so a second
// call does nothing.
void TADOConnection::dropQtConnection() {
  if (m_qtName.isEmpty()) return;
  {
    QSqlDatabase db = QSqlDatabase::database(m_qtName, false);
    if (db.isOpen()) db.close();
  }
  QSqlDatabase::removeDatabase(m_qtName);
  m_qtName.clear();
}

// Closes every attached query first so none keeps rows from this connection, then rolls back any
// open transaction, ignoring a rollback error, and drops the Qt connection. On an already closed
// connection only the flags and password are reset.
void TADOConnection::Close() {
  for (const QPointer<TADOQuery> &q : std::as_const(m_queries))
    if (q) q->Close();
  if (m_open && m_inTransaction) {
    try {
      RollbackTrans();
    } catch (...) {
      // Closing drops the transaction anyway.
    }
  }
  m_inTransaction = false;
  dropQtConnection();
  m_open = false;
  m_password.clear();
}

// Every statement path goes through here. With objectName Conn1 the message reads "The connection
// Conn1 is not open."; without a name the extra word is omitted.
QString TADOConnection::checkedConnectionName() const {
  if (!m_open || m_qtName.isEmpty())
    throw EDatabaseError(QStringLiteral("The connection%1 is not open.")
                             .arg(objectName().isEmpty() ? QString() : QLatin1String(" ") + objectName()));
  return m_qtName;
}

// Rewritten for SQLite only, each call with the current time from Platform::Now.
QString TADOConnection::translate(const QString &sql) const {
  return m_sqlite ? TranslateSQLForSQLite(sql, Platform::Now()) : sql;
}

int TADOConnection::execOne(const QString &sql) {
  const QString name = checkedConnectionName();
  QSqlQuery q(QSqlDatabase::database(name, false));
  if (!q.exec(translate(sql)))
    throw statementFailure(q.lastError(), m_sqlite, m_password);
  // A driver that cannot count rows reports -1, which is shown as 0.
  return std::max(0, q.numRowsAffected());
}

// The open check runs first, so even an empty list throws on a closed connection. Statements run
// one by one; the first failure throws, and those already run stay applied unless the caller rolls
// back.
int TADOConnection::Execute(const QStringList &statements) {
  checkedConnectionName();
  int total = 0;
  for (const QString &s : statements) total += execOne(s);
  return total;
}

// Nesting is refused. SQLite starts through a BEGIN IMMEDIATE statement, while ODBC uses Qt's
// transaction call.
void TADOConnection::BeginTrans() {
  const QString name = checkedConnectionName();
  if (m_inTransaction) throw EDatabaseError(QStringLiteral("A transaction is already active."));
  if (m_sqlite) {
    // Takes the write lock now, so a concurrent writer makes us wait here, not fail later.
    QSqlQuery q(QSqlDatabase::database(name, false));
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
      throw statementFailure(q.lastError(), true);
  } else {
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.transaction())
      throw statementFailure(db.lastError(), false, m_password);
  }
  m_inTransaction = true;
}

// On a failed commit the active flag stays set, so the caller can still roll back.
void TADOConnection::CommitTrans() {
  const QString name = checkedConnectionName();
  if (!m_inTransaction) throw EDatabaseError(QStringLiteral("No transaction is active."));
  if (m_sqlite) {
    QSqlQuery q(QSqlDatabase::database(name, false));
    if (!q.exec(QStringLiteral("COMMIT")))
      throw statementFailure(q.lastError(), true);
  } else {
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.commit())
      throw statementFailure(db.lastError(), false, m_password);
  }
  m_inTransaction = false;
}

// The flag is cleared before the attempt, so even a failed rollback leaves no transaction recorded
// as active.
void TADOConnection::RollbackTrans() {
  const QString name = checkedConnectionName();
  if (!m_inTransaction) throw EDatabaseError(QStringLiteral("No transaction is active."));
  m_inTransaction = false;
  if (m_sqlite) {
    QSqlQuery q(QSqlDatabase::database(name, false));
    // SQLite may already have ended the transaction after a severe error.
    if (!q.exec(QStringLiteral("ROLLBACK")) &&
        !q.lastError().databaseText().contains(QLatin1String("no transaction is active")))
      throw statementFailure(q.lastError(), true);
  } else {
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.rollback())
      throw statementFailure(db.lastError(), false, m_password);
  }
}

// Each query is listed once; QPointer turns the entry null if the query is destroyed without
// detaching.
void TADOConnection::attach(TADOQuery *q) {
  for (const auto &p : std::as_const(m_queries))
    if (p == q) return;
  m_queries.append(q);
}

void TADOConnection::detach(TADOQuery *q) {
  // Also prunes entries whose queries are already gone.
  m_queries.removeIf([q](const QPointer<TADOQuery> &p) { return p.isNull() || p == q; });
}

// --- TADOSQLText -------------------------------------------------------------------------

void TADOSQLText::changed() {
  // The owning query installs a callback here that closes it.
  if (m_onChange) m_onChange();
}

void TADOSQLText::Clear() {
  m_lines.clear();
  changed();
}

void TADOSQLText::Add(const QString &line) {
  m_lines.append(line);
  changed();
}

// The whole text is stored as one line; empty text leaves no lines at all.
void TADOSQLText::SetText(const QString &text) {
  m_lines.clear();
  if (!text.isEmpty()) m_lines.append(text);
  changed();
}

// Example: Add("SELECT 1") then Add("FROM T") gives "SELECT 1\r\nFROM T"; no lines give an empty
// string.
QString TADOSQLText::Text() const { return m_lines.join(QLatin1String("\r\n")); }

// --- TADOQuery ---------------------------------------------------------------------------

TADOQuery::TADOQuery(QObject *owner) : QObject(owner) {
  // Any edit of the SQL closes the query, so rows of the old text never show under the new one.
  SQL.m_onChange = [this] { Close(); };
}

TADOQuery::~TADOQuery() {
  // The callback is cleared first so no change during destruction calls Close on a dying object.
  SQL.m_onChange = nullptr;
  if (m_connection) m_connection->detach(this);
}

// Assigning the same connection is a no-op; otherwise the query closes and moves its registration
// from the old connection to the new one.
void TADOQuery::SetConnection(TADOConnection *connection) {
  if (m_connection == connection) return;
  Close();
  if (m_connection) m_connection->detach(this);
  m_connection = connection;
  if (connection) connection->attach(this);
}

// Throws when no connection is assigned or when it is not open.
TADOConnection &TADOQuery::requireConnection() const {
  if (!m_connection)
    throw EDatabaseError(QStringLiteral("%1: no connection is assigned.").arg(objectName()));
  m_connection->checkedConnectionName();
  return *m_connection;
}

// Runs the statement forward-only and copies every row into memory, then places the cursor on the
// first row. Because Close runs first and the members are replaced only after the last row is
// read, a failure leaves the query closed. A statement that returns no result set throws, although
// it has already been executed.
void TADOQuery::Open() {
  Close();
  TADOConnection &c = requireConnection();
  const QString name = c.checkedConnectionName();
  QStringList columns;
  QVector<QVector<QVariant>> rows;
  {
    QSqlQuery q(QSqlDatabase::database(name, false));
    q.setForwardOnly(true);
    if (!q.exec(c.translate(SQL.Text())))
      throw statementFailure(q.lastError(), c.m_sqlite, c.m_password);
    if (!q.isSelect())
      throw EDatabaseError(QStringLiteral("%1: the statement returns no rows.").arg(objectName()));
    const QSqlRecord rec = q.record();
    for (int i = 0; i < rec.count(); ++i) columns << rec.fieldName(i);
    while (q.next()) {
      QVector<QVariant> row(columns.size());
      for (int i = 0; i < columns.size(); ++i) {
        const QVariant v = q.value(i);
        // Each new row starts as null QVariants, so only non-null values are stored.
        if (!v.isNull()) row[i] = v;
      }
      rows.append(std::move(row));
    }
    // A statement can fail while its rows are stepped through.
    if (q.lastError().isValid())
      throw statementFailure(q.lastError(), c.m_sqlite, c.m_password);
  }
  m_columns = columns;
  m_rows = std::move(rows);
  m_active = true;
  m_row = 0;
  m_bof = true;
  // With no rows both Eof and Bof are true at once.
  m_eof = m_rows.isEmpty();
}

// A closed query reports Eof and Bof, and every cursor call except Eof and Bof throws until Open
// runs again.
void TADOQuery::Close() {
  m_active = false;
  m_columns.clear();
  m_rows.clear();
  m_row = 0;
  m_eof = m_bof = true;
}

void TADOQuery::SetActive(bool value) {
  if (value) Open();
  else Close();
}

namespace {

// Rows straight from SQLite: texts read as stored (UTF-8), without the library's conversion to
// UTF-16 or a copy of the whole row per step.
class SQLiteRowView : public TRowView {
public:
  // Reads the statement's current row on every call, so values change with each step; column names
  // are read once.
  SQLiteRowView(sqlite3_stmt *st, const QString &queryName) : m_st(st) {
    m_queryName = queryName;
    const int n = sqlite3_column_count(st);
    for (int i = 0; i < n; ++i) m_columns << QString::fromUtf8(sqlite3_column_name(st, i));
    m_last.resize(n);
  }
  // Maps SQLite's storage class: integers as qlonglong, reals as double, blobs as QByteArray, text
  // through the per-column cache.
  QVariant Value(int col) const override {
    if (col < 0 || col >= m_columns.size())
      throw EDatabaseError(QStringLiteral("%1: field index %2 out of range.").arg(m_queryName).arg(col));
    switch (sqlite3_column_type(m_st, col)) {
    case SQLITE_NULL: return QVariant();
    case SQLITE_INTEGER: return QVariant(qlonglong(sqlite3_column_int64(m_st, col)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(m_st, col));
    case SQLITE_BLOB: {
      const auto *b = static_cast<const char *>(sqlite3_column_blob(m_st, col));
      return QVariant(QByteArray(b, sqlite3_column_bytes(m_st, col)));
    }
    default: return text(col);
    }
  }
  // The common cases without a detour through QVariant; the rest as TField reads them.
  QString AsString(int col) const override {
    // Only stored text takes the shortcut; other classes convert through the shared rules.
    if (col >= 0 && col < m_columns.size() && sqlite3_column_type(m_st, col) == SQLITE_TEXT) return text(col);
    return TRowView::AsString(col);
  }
  int AsInteger(int col) const override {
    if (col >= 0 && col < m_columns.size() && sqlite3_column_type(m_st, col) == SQLITE_INTEGER) {
      const qint64 v = sqlite3_column_int64(m_st, col);
      // A value outside int falls through to TRowView::AsInteger, whose range check then throws.
      if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) return int(v);
    }
    return TRowView::AsInteger(col);
  }
  double AsFloat(int col) const override {
    if (col >= 0 && col < m_columns.size()) {
      const int type = sqlite3_column_type(m_st, col);
      // SQLite converts a stored integer to double itself.
      if (type == SQLITE_FLOAT || type == SQLITE_INTEGER) return sqlite3_column_double(m_st, col);
    }
    return TRowView::AsFloat(col);
  }

private:
  // A column's text, shared with the row before when its bytes are the same.
  QString text(int col) const {
    // The text pointer is fetched before the byte count, so the count matches that text form.
    // Example: the same bytes in the next row return the cached QString with no new decoding; n of
    // 0 skips memcmp.
    const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(m_st, col));
    const int n = sqlite3_column_bytes(m_st, col);
    Last &last = m_last[col];
    if (last.valid && last.bytes.size() == size_t(n) && (n == 0 || std::memcmp(last.bytes.data(), t, size_t(n)) == 0))
      return last.text;
    last.bytes.assign(t, size_t(n));
    last.text = QString::fromUtf8(t, n);
    last.valid = true;
    return last.text;
  }
  struct Last {
    std::string bytes; // keeps its room from row to row
    QString text;
    bool valid = false;
  };
  sqlite3_stmt *m_st;
  // Mutable because the cache fills inside const accessors.
  mutable QVector<Last> m_last;
};

// Rows of any other backend, through Qt SQL one at a time.
class QtRowView : public TRowView {
public:
  // Refers to the QSqlQuery that ForEachRow owns and advances; names are read once from the
  // record.
  QtRowView(QSqlQuery &q, const QString &queryName) : m_q(q) {
    m_queryName = queryName;
    const QSqlRecord rec = q.record();
    for (int i = 0; i < rec.count(); ++i) m_columns << rec.fieldName(i);
    m_last.resize(m_columns.size());
  }
  QVariant Value(int col) const override {
    if (col < 0 || col >= m_columns.size())
      throw EDatabaseError(QStringLiteral("%1: field index %2 out of range.").arg(m_queryName).arg(col));
    const QVariant v = m_q.value(col);
    if (v.isNull()) return QVariant();
    // Non-text values are returned as they are. A text equal to the previous one in its column
    // returns the stored copy, so repeated texts share one string.
    if (v.typeId() != QMetaType::QString) return v;
    QString &last = m_last[col];
    const QString text = v.toString();
    if (text != last) last = text;
    return last;
  }

private:
  QSqlQuery &m_q;
  mutable QVector<QString> m_last;
};

// Uses the extended result code, which sqliteFault folds by its low byte, and SQLite's own
// message.
EOleException sqliteFailure(sqlite3 *db) {
  const StatementFault f = sqliteFault(sqlite3_extended_errcode(db));
  return EOleException(QString::fromUtf8(sqlite3_errmsg(db)), f.code, f.fault);
}

} // namespace

// Streams rows to xRow without keeping them. The query is closed first, so its in-memory rows are
// dropped, and the same row view is passed on every call, showing the current row only. SQLite
// goes through the native API when its handle is available; otherwise Qt steps the rows.
void TADOQuery::ForEachRow(const std::function<void(const TRowView &)> &xRow) {
  Close();
  TADOConnection &c = requireConnection();
  QSqlDatabase db = QSqlDatabase::database(c.checkedConnectionName(), false);
  const QString sql = c.translate(SQL.Text());
  if (sqlite3 *handle = c.m_sqlite ? sqliteHandle(db) : nullptr) {
    // The text holds no unpaired surrogate or U+0000 once its literals are quoted, so its
    // UTF-8 form says exactly what the UTF-16 form would.
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *st = nullptr;
    const char *tail = nullptr;
    // Only the first statement is compiled; tail points just past it.
    if (sqlite3_prepare_v2(handle, utf8.constData(), int(utf8.size()), &st, &tail) != SQLITE_OK)
      throw sqliteFailure(handle);
    // Finalizes on every way out, including an exception thrown by xRow.
    const auto finalize = qScopeGuard([st] { sqlite3_finalize(st); });
    // st is null for text holding no statement, and a non-blank tail means more than one
    // statement.
    if (!st || !QByteArray(tail, int(utf8.constData() + utf8.size() - tail)).trimmed().isEmpty())
      throw EOleException(QStringLiteral("Unable to execute multiple statements at a time"),
                          AdoError::CommandFailed, TDBFault::Other);
    // Zero columns means a statement without rows, such as an UPDATE; it is refused before any
    // step, so it never runs.
    if (sqlite3_column_count(st) == 0)
      throw EDatabaseError(QStringLiteral("%1: the statement returns no rows.").arg(objectName()));
    const SQLiteRowView row(st, objectName());
    for (;;) {
      const int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      // Any other result is an error; a lock still held after the busy timeout becomes Timeout
      // with Busy.
      if (rc != SQLITE_ROW) throw sqliteFailure(handle);
      xRow(row);
    }
    return;
  }
  // ODBC, or SQLite when no native handle is available.
  QSqlQuery q(db);
  q.setForwardOnly(true);
  if (!q.exec(sql)) throw statementFailure(q.lastError(), c.m_sqlite, c.m_password);
  if (!q.isSelect()) throw EDatabaseError(QStringLiteral("%1: the statement returns no rows.").arg(objectName()));
  const QtRowView row(q, objectName());
  while (q.next()) xRow(row);
  // A fetch can fail after rows have already reached xRow.
  if (q.lastError().isValid()) throw statementFailure(q.lastError(), c.m_sqlite, c.m_password);
}

int TADOQuery::ExecSQL() {
  Close();
  // Returns the affected row count, with unknown reported as 0.
  return requireConnection().execOne(SQL.Text());
}

int TADOQuery::ExecBatch(const QStringList &statements) {
  Close();
  // Written directly, bypassing the change callback; the query is already closed and SQL.Text now
  // shows the batch joined by CRLF.
  SQL.m_lines = statements; // the batch as sent, one statement per line
  return requireConnection().Execute(statements);
}

void TADOQuery::requireActive() const {
  if (!m_active) throw EDatabaseError(QStringLiteral("%1: the query is not open.").arg(objectName()));
}

// The count of rows loaded by Open.
int TADOQuery::RecordCount() const {
  requireActive();
  return m_rows.size();
}

// A closed query reports true for both.
bool TADOQuery::Eof() const { return !m_active || m_eof; }
bool TADOQuery::Bof() const { return !m_active || m_bof; }

void TADOQuery::First() {
  requireActive();
  m_row = 0;
  m_bof = true;
  m_eof = m_rows.isEmpty();
}

// At the last row Next sets Eof without moving: with 3 rows and the cursor on the third, m_row
// stays 2. On no rows it only sets Eof.
void TADOQuery::Next() {
  requireActive();
  if (m_row + 1 < m_rows.size()) {
    ++m_row;
    m_bof = false;
  } else {
    m_eof = true;
  }
}

// Mirrors Next: on the first row Bof is set and the cursor stays.
void TADOQuery::Prior() {
  requireActive();
  if (m_row > 0) {
    --m_row;
    m_eof = false;
  } else {
    m_bof = true;
  }
}

// Leaves the cursor on the final row with Eof set; Bof is set only when there are no rows.
void TADOQuery::Last() {
  requireActive();
  m_row = m_rows.isEmpty() ? 0 : m_rows.size() - 1;
  m_eof = true;
  m_bof = m_rows.isEmpty();
}

int TADOQuery::RecNo() const {
  requireActive();
  // One-based position: 0 with no rows, 3 on the third row.
  return m_rows.isEmpty() ? 0 : m_row + 1;
}

// Needs no open query; a closed one has no columns because Close clears them.
int TADOQuery::FieldCount() const { return m_columns.size(); }

QStringList TADOQuery::FieldNames() const { return m_columns; }

TField TADOQuery::Fields(int index) const {
  requireActive();
  if (index < 0 || index >= m_columns.size())
    throw EDatabaseError(QStringLiteral("%1: field index %2 out of range.").arg(objectName()).arg(index));
  // TField keeps the query and the column index and reads the current row on each access.
  return TField(this, index);
}

// Case-insensitive; with duplicate column names the first one wins.
int TADOQuery::columnIndex(const QString &name) const {
  for (int i = 0; i < m_columns.size(); ++i)
    if (m_columns.at(i).compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

// A closed query has no fields.
bool TADOQuery::HasField(const QString &name) const { return m_active && columnIndex(name) >= 0; }

TField TADOQuery::FieldByName(const QString &name) const {
  const int i = m_active ? columnIndex(name) : -1;
  if (i < 0)
    throw EDatabaseError(QStringLiteral("%1: Field '%2' not found").arg(objectName(), name));
  return TField(this, i);
}

// A TField may outlive a reopen with fewer columns, hence the range check. An open query without
// rows returns null rather than throwing.
QVariant TADOQuery::cell(int col) const {
  requireActive();
  if (col < 0 || col >= m_columns.size())
    throw EDatabaseError(QStringLiteral("%1: the field is no longer available.").arg(objectName()));
  if (m_rows.isEmpty()) return QVariant();
  return m_rows.at(m_row).at(col);
}

// --- TField ------------------------------------------------------------------------------

namespace {

EDatabaseError notA(const QString &text, const char *what) {
  // Example: "'abc' is not a valid integer value".
  return EDatabaseError(QStringLiteral("'%1' is not a valid %2 value").arg(text, QLatin1String(what)));
}

// Every integral QVariant type except Bool, which callers handle apart.
bool isIntegral(const QVariant &v) {
  switch (v.typeId()) {
  case QMetaType::Int:
  case QMetaType::UInt:
  case QMetaType::LongLong:
  case QMetaType::ULongLong:
  case QMetaType::Short:
  case QMetaType::UShort:
  case QMetaType::Long:
  case QMetaType::ULong:
  case QMetaType::Char:
  case QMetaType::SChar:
  case QMetaType::UChar:
    return true;
  default:
    return false;
  }
}

bool isFloating(const QVariant &v) {
  return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

// The C locale makes '.' the decimal mark whatever the system locale, and rejecting group
// separators makes "1,000" fail. Blank text and infinite or NaN results fail too.
bool parseFloat(const QString &text, double &out) {
  const QString t = Trim(text);
  if (t.isEmpty()) return false;
  QLocale c = QLocale::c();
  c.setNumberOptions(QLocale::RejectGroupSeparator);
  bool ok = false;
  out = c.toDouble(t, &ok);
  return ok && std::isfinite(out);
}

} // namespace

// value() returns an empty name for an index out of range instead of throwing.
QString TField::FieldName() const { return m_query->m_columns.value(m_col); }

// Goes through cell, so it throws on a closed query.
QVariant TField::Value() const { return m_query->cell(m_col); }

bool TField::IsNull() const { return Value().isNull(); }

namespace {

// Null gives an empty string, booleans True and False, bytes decoded as UTF-8. Floats keep 15
// significant digits: 0.1 gives "0.1" and 1e20 gives "1e+20".
QString variantString(const QVariant &v) {
  if (v.isNull()) return QString();
  switch (v.typeId()) {
  case QMetaType::QDateTime: return v.toDateTime().toString(kDateTimeFormat);
  case QMetaType::QDate: return v.toDate().toString(QStringLiteral("yyyy/MM/dd"));
  case QMetaType::QTime: return v.toTime().toString(QStringLiteral("HH:mm:ss"));
  case QMetaType::Bool: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
  case QMetaType::QByteArray: return QString::fromUtf8(v.toByteArray());
  default: break;
  }
  if (isFloating(v)) return QString::number(v.toDouble(), 'g', 15);
  return v.toString();
}

// Null gives 0 and booleans 1 or 0. Floats round half to even (2.5 gives 2, 3.5 gives 4), and text
// parses through Text::StrToInt. Anything outside int throws.
int variantInteger(const QVariant &v) {
  if (v.isNull()) return 0;
  qint64 value = 0;
  if (v.typeId() == QMetaType::Bool) {
    value = v.toBool() ? 1 : 0;
  } else if (v.typeId() == QMetaType::ULongLong) {
    // Checked before the cast, since a value above the signed 64-bit range would wrap negative.
    const quint64 u = v.toULongLong();
    if (u > quint64(std::numeric_limits<int>::max())) throw notA(v.toString(), "integer");
    value = qint64(u);
  } else if (isIntegral(v)) {
    value = v.toLongLong();
  } else if (isFloating(v)) {
    const double d = v.toDouble();
    // Halves round to even, as Delphi's Round does for number fields.
    const double r = std::nearbyint(d);
    if (!std::isfinite(r) || r < std::numeric_limits<int>::min() || r > std::numeric_limits<int>::max())
      throw notA(variantString(v), "integer");
    return int(r);
  } else {
    // Text converts as the class library's StrToInt does ("$1A", "0x1A" and "x1A" included).
    int parsed = 0;
    if (!Text::StrToInt(variantString(v), parsed)) throw notA(variantString(v), "integer");
    value = parsed;
  }
  // Catches 64-bit values, such as 3000000000 stored as qlonglong.
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    throw notA(variantString(v), "integer");
  return int(value);
}

// Null gives 0.0 and booleans 1.0 or 0.0; numbers convert directly. Any other value goes through
// its string form: " 12.5 " gives 12.5 and "abc" throws.
double variantFloat(const QVariant &v) {
  if (v.isNull()) return 0.0;
  if (isIntegral(v) || isFloating(v)) return v.toDouble();
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1.0 : 0.0;
  double d = 0;
  if (!parseFloat(variantString(v), d)) throw notA(variantString(v), "floating point");
  return d;
}

} // namespace

QString TField::AsString() const { return variantString(Value()); }
int TField::AsInteger() const { return variantInteger(Value()); }
double TField::AsFloat() const { return variantFloat(Value()); }

// --- TRowView ----------------------------------------------------------------------------

int TRowView::FieldIndex(const QString &name) const {
  for (int i = 0; i < m_columns.size(); ++i)
    if (m_columns.at(i).compare(name, Qt::CaseInsensitive) == 0) return i;
  throw EDatabaseError(QStringLiteral("%1: Field '%2' not found").arg(m_queryName, name));
}

// Shared defaults; SQLiteRowView overrides the three converters for its common storage classes.
QString TRowView::AsString(int col) const { return variantString(Value(col)); }
int TRowView::AsInteger(int col) const { return variantInteger(Value(col)); }
double TRowView::AsFloat(int col) const { return variantFloat(Value(col)); }

// Null is false and numbers are true when non-zero. Text accepts TRUE, T, Y, YES and FALSE, F, N,
// NO in any case, then any number: "y" is true, "0.0" is false and "maybe" throws.
bool TField::AsBoolean() const {
  const QVariant v = Value();
  if (v.isNull()) return false;
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  if (isIntegral(v) || isFloating(v)) return v.toDouble() != 0.0;
  const QString t = AsciiUpper(Trim(AsString()));
  if (t == QLatin1String("TRUE") || t == QLatin1String("T") || t == QLatin1String("Y") || t == QLatin1String("YES"))
    return true;
  if (t == QLatin1String("FALSE") || t == QLatin1String("F") || t == QLatin1String("N") || t == QLatin1String("NO"))
    return false;
  double d = 0;
  if (parseFloat(t, d)) return d != 0.0;
  throw notA(AsString(), "boolean");
}

// Date-time and date values pass straight through. Text is tried against each format in order and
// the first valid parse wins, so text with a T separator and milliseconds matches the sixth.
// Date-only text becomes the start of that day; anything else throws.
QDateTime TField::AsDateTime() const {
  const QVariant v = Value();
  if (v.isNull()) return QDateTime();
  if (v.typeId() == QMetaType::QDateTime) return v.toDateTime();
  if (v.typeId() == QMetaType::QDate) return v.toDate().startOfDay();
  const QString t = Trim(AsString());
  static const char *const formats[] = {"yyyy/MM/dd HH:mm:ss", "yyyy/MM/dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss",
                                        "yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-ddTHH:mm:ss.zzz",
                                        "yyyy/MM/dd HH:mm", "yyyy-MM-dd HH:mm"};
  for (const char *f : formats) {
    const QDateTime d = QDateTime::fromString(t, QLatin1String(f));
    if (d.isValid()) return d;
  }
  for (const char *f : {"yyyy/MM/dd", "yyyy-MM-dd"}) {
    const QDate d = QDate::fromString(t, QLatin1String(f));
    if (d.isValid()) return d.startOfDay();
  }
  throw notA(AsString(), "date and time");
}
