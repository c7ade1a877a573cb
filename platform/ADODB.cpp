#include "ADODB.h"

#include "Platform.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <atomic>
#include <cmath>
#include <limits>
#include <sqlite3.h>

namespace {

const QString kDateTimeFormat = QStringLiteral("yyyy/MM/dd HH:mm:ss");
const QString kDefaultOdbcDriver = QStringLiteral("ODBC Driver 18 for SQL Server");
// Lock waits on the SQLite file; long enough for a concurrent writer's commit.
constexpr int kSQLiteBusyTimeoutMs = 5000;

bool isBlank(QChar c) { return c.unicode() <= 32; }

QString trimBlanks(const QString &s) {
  int b = 0, e = s.size();
  while (b < e && isBlank(s.at(b))) ++b;
  while (e > b && isBlank(s.at(e - 1))) --e;
  return s.mid(b, e - b);
}

QString asciiUpper(const QString &s) {
  QString r = s;
  for (QChar &c : r)
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
  return r;
}

bool equalsNoCase(const QString &a, const char *b) {
  return asciiUpper(a) == asciiUpper(QLatin1String(b));
}

QByteArray utf8(const QString &s) { return s.toUtf8(); }

// ODBC attribute value: in braces, a closing brace doubled.
QString braced(const QString &v) {
  QString r = v;
  r.replace(QLatin1Char('}'), QLatin1String("}}"));
  return QLatin1Char('{') + r + QLatin1Char('}');
}

QString scrub(QString message, const QString &secret) {
  if (!secret.isEmpty()) message.replace(secret, QLatin1String("****"));
  return message;
}

QString errorText(const QSqlError &e) {
  QString t = e.databaseText().trimmed();
  if (t.isEmpty()) t = e.driverText().trimmed();
  if (t.isEmpty()) t = QStringLiteral("Unknown database error.");
  return t;
}

// The provider code that fits a failed statement.
std::int32_t statementCode(const QSqlError &e, bool sqlite) {
  if (sqlite) {
    bool ok = false;
    const int native = e.nativeErrorCode().toInt(&ok);
    if (!ok) return AdoError::CommandFailed;
    switch (native & 0xff) {
    case 19: return AdoError::IntegrityViolation; // SQLITE_CONSTRAINT
    case 5:                                        // SQLITE_BUSY
    case 6: return AdoError::Timeout;              // SQLITE_LOCKED
    case 10:                                       // SQLITE_IOERR
    case 11:                                       // SQLITE_CORRUPT
    case 14:                                       // SQLITE_CANTOPEN
    case 26: return AdoError::ConnectFailed;       // SQLITE_NOTADB
    default: return AdoError::CommandFailed;
    }
  }
  // QODBC gives the server's error number (several joined by ";" in newer Qt) ...
  bool ok = false;
  const int native = e.nativeErrorCode().section(QLatin1Char(';'), 0, 0).toInt(&ok);
  if (ok) {
    switch (native) {
    case 2627: // duplicate key
    case 2601: // duplicate key in a unique index
    case 547:  // constraint conflict
    case 515:  // NULL into a NOT NULL column
      return AdoError::IntegrityViolation;
    case 1222: // lock request time-out
      return AdoError::Timeout;
    default:
      break;
    }
  }
  // ... and newer Qt ends the database text with ", " and the SQLSTATEs joined by ";".
  const QString text = e.databaseText();
  const int comma = text.lastIndexOf(QLatin1String(", "));
  const QString state = comma < 0 ? QString() : text.mid(comma + 2).section(QLatin1Char(';'), 0, 0);
  if (state.startsWith(QLatin1String("23"))) return AdoError::IntegrityViolation;
  if (state.startsWith(QLatin1String("HYT"))) return AdoError::Timeout;
  if (state.startsWith(QLatin1String("08"))) return AdoError::ConnectFailed;
  return AdoError::CommandFailed;
}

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
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : int(c); };
  for (int i = 0; i < std::min(n1, n2); ++i) {
    if (a[i] == 0 && b[i] == 0) break; // as SQLite's NOCASE: a shared NUL ends the comparison
    if (const int d = lower(a[i]) - lower(b[i])) return d;
  }
  return n1 - n2;
}

// Replaces NOCASE on this connection only, so the schemas and the sqlite3 tool need no
// collation of their own. Empty on success, else the failure.
QString useKeyCollation(const QSqlDatabase &db) {
  const QVariant handle = db.driver()->handle();
  if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
    return QStringLiteral("the SQLite driver gives no connection handle.");
  sqlite3 *connection = *static_cast<sqlite3 *const *>(handle.constData());
  if (!connection) return QStringLiteral("the SQLite driver gives no connection handle.");
  if (sqlite3_create_collation_v2(connection, "NOCASE", SQLITE_UTF8, nullptr, keyCompare, nullptr) != SQLITE_OK)
    return QString::fromUtf8(sqlite3_errmsg(connection));
  return QString();
}

std::atomic<quint64> g_connectionSerial{0};

} // namespace

// --- exceptions --------------------------------------------------------------------------

EOleException::EOleException(const QString &message, std::int32_t errorCode)
    : std::runtime_error(utf8(message).toStdString()), m_message(message), m_code(errorCode) {}

EDatabaseError::EDatabaseError(const QString &message)
    : std::runtime_error(utf8(message).toStdString()), m_message(message) {}

// --- connection strings ------------------------------------------------------------------

QList<QPair<QString, QString>> ParseConnectionString(const QString &ado) {
  // The message names the fault only: the string may hold a password.
  auto malformed = [] {
    return EOleException(QStringLiteral("The connection string is not well formed."),
                         AdoError::ConnectFailed);
  };
  QList<QPair<QString, QString>> pairs;
  const int n = ado.size();
  int i = 0;
  while (i < n) {
    while (i < n && (isBlank(ado.at(i)) || ado.at(i) == QLatin1Char(';'))) ++i;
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
      if (c == QLatin1Char(';')) throw malformed();
      key += c;
      ++i;
    }
    if (i >= n) throw malformed();
    ++i; // '='
    key = trimBlanks(key);
    if (key.isEmpty()) throw malformed();

    while (i < n && isBlank(ado.at(i)) && ado.at(i) != QLatin1Char(';')) ++i;
    QString value;
    if (i < n && (ado.at(i) == QLatin1Char('"') || ado.at(i) == QLatin1Char('\''))) {
      const QChar quote = ado.at(i++);
      for (;;) {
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
      while (i < n && isBlank(ado.at(i))) ++i;
      if (i < n && ado.at(i) != QLatin1Char(';')) throw malformed();
    } else {
      const int start = i;
      while (i < n && ado.at(i) != QLatin1Char(';')) ++i;
      value = trimBlanks(ado.mid(start, i - start));
    }
    if (i < n) ++i; // ';'
    pairs.append({key, value});
  }
  return pairs;
}

QString QuoteConnectionValue(const QString &value) {
  const bool plain = !value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('"')) &&
                     !value.contains(QLatin1Char('\'')) && trimBlanks(value) == value;
  if (plain) return value;
  QString inner = value;
  inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + inner + QLatin1Char('"');
}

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
  explicit Keywords(const QList<QPair<QString, QString>> &pairs) {
    for (const auto &p : pairs) m_values.insert(asciiUpper(p.first), p.second); // last wins
  }
  // The value of the first of the names present; empty when none is.
  QString get(std::initializer_list<const char *> names, bool *present = nullptr) const {
    for (const char *name : names) {
      auto it = m_values.constFind(asciiUpper(QLatin1String(name)));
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

bool isYes(const QString &v) {
  const QString u = asciiUpper(trimBlanks(v));
  return u == QLatin1String("YES") || u == QLatin1String("TRUE") || u == QLatin1String("SSPI") ||
         u == QLatin1String("1");
}

enum class Encrypt { Unset, No, Yes, Strict };

Encrypt encryptionOf(const Keywords &k) {
  bool present = false;
  QString v = asciiUpper(trimBlanks(k.get({"Encrypt"}, &present)));
  if (!present) {
    v = asciiUpper(trimBlanks(k.get({"Use Encryption for Data"}, &present)));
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

bool isSqlServerProvider(const QString &upper) {
  return upper.startsWith(QLatin1String("SQLOLEDB")) || upper.startsWith(QLatin1String("SQLNCLI")) ||
         upper.startsWith(QLatin1String("MSOLEDBSQL"));
}

bool isSqlServerDriver(const QString &upper) {
  return upper.contains(QLatin1String("SQL SERVER")) || upper.contains(QLatin1String("SQL NATIVE CLIENT")) ||
         upper.contains(QLatin1String("FREETDS"));
}

} // namespace

TADOTarget TranslateConnectionString(const QString &ado, const QString &progDir, const QString &odbcDriver) {
  const Keywords k(ParseConnectionString(ado));
  TADOTarget t;

  bool hasTimeout = false;
  const QString timeoutText = k.get({"Connect Timeout", "Connection Timeout", "Timeout"}, &hasTimeout);
  if (hasTimeout) {
    bool ok = false;
    const int v = trimBlanks(timeoutText).toInt(&ok);
    if (ok && v >= 0) t.connectTimeout = v;
  }

  const QString provider = asciiUpper(trimBlanks(k.get({"Provider"})));
  QString driver = trimBlanks(k.get({"Driver"}));
  if (driver.startsWith(QLatin1Char('{')) && driver.endsWith(QLatin1Char('}')))
    driver = driver.mid(1, driver.size() - 2).replace(QLatin1String("}}"), QLatin1String("}"));

  if (provider == QLatin1String("SQLITE")) {
    t.backend = TADOTarget::Backend::SQLite;
    const QString file = trimBlanks(k.get({"Initial Catalog", "Database"}));
    if (file.isEmpty())
      throw EOleException(QStringLiteral("No database file is named for the SQLite connection."),
                          AdoError::ConnectFailed);
    QString folder = trimBlanks(k.get({"Data Source"}));
    if (!folder.isEmpty()) folder = Platform::MapWindowsPath(folder);
    const QString dir = folder.isEmpty() ? progDir
                        : QDir::isAbsolutePath(folder) ? folder
                                                       : progDir + QLatin1Char('/') + folder;
    t.sqlitePath = QDir::cleanPath(QDir(dir).absoluteFilePath(file));
    return t;
  }

  if (!provider.isEmpty() && !isSqlServerProvider(provider) && !provider.startsWith(QLatin1String("MSDASQL")))
    throw EOleException(QStringLiteral("Provider \"%1\" cannot be found. It may not be properly installed.")
                            .arg(trimBlanks(k.get({"Provider"}))),
                        AdoError::ProviderNotFound);
  if (provider.isEmpty() || provider.startsWith(QLatin1String("MSDASQL"))) {
    if (!isSqlServerDriver(asciiUpper(driver)))
      throw EOleException(QStringLiteral("Data source name not found and no default driver specified."),
                          AdoError::ProviderNotFound);
  }

  t.backend = TADOTarget::Backend::ODBC;
  const bool freeTds = asciiUpper(odbcDriver).contains(QLatin1String("TDS"));

  QString server = trimBlanks(k.get({"Data Source", "Server", "Address", "Addr", "Network Address"}));
  if (server.isEmpty())
    throw EOleException(QStringLiteral("No server is named for the SQL Server connection."),
                        AdoError::ConnectFailed);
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
      port = trimBlanks(host.mid(comma + 1));
      host = trimBlanks(host.left(comma));
    }
    parts << QLatin1String("SERVER=") + braced(host);
    if (!port.isEmpty()) parts << QLatin1String("Port=") + braced(port);
  } else {
    parts << QLatin1String("SERVER=") + braced(server);
  }

  const QString database = trimBlanks(k.get({"Initial Catalog", "Database"}));
  if (!database.isEmpty()) parts << QLatin1String("DATABASE=") + braced(database);

  const QString app = trimBlanks(k.get({"Application Name", "APP"}));
  if (!app.isEmpty()) parts << QLatin1String("APP=") + braced(app);

  const Encrypt enc = encryptionOf(k);
  const bool trustCert = isYes(k.get({"TrustServerCertificate", "Trust Server Certificate"}));
  if (freeTds) {
    if (enc == Encrypt::No) parts << QStringLiteral("Encryption=off");
    else if (enc != Encrypt::Unset) parts << QStringLiteral("Encryption=require");
    parts << QStringLiteral("ClientCharset=UTF-8");
  } else {
    if (enc == Encrypt::No) parts << QStringLiteral("Encrypt=no");
    else if (enc == Encrypt::Yes) parts << QStringLiteral("Encrypt=yes");
    else if (enc == Encrypt::Strict) parts << QStringLiteral("Encrypt=strict");
    if (trustCert) parts << QStringLiteral("TrustServerCertificate=yes");
  }

  t.trusted = isYes(k.get({"Integrated Security"})) || isYes(k.get({"Trusted_Connection"}));
  if (t.trusted) {
    parts << QStringLiteral("Trusted_Connection=Yes");
  } else {
    t.user = k.get({"User ID", "UID", "User"});
    t.password = k.get({"Password", "PWD"});
  }
  t.odbcConnection = parts.join(QLatin1Char(';'));
  return t;
}

TADOTarget TranslateConnectionString(const QString &ado) {
  QString driver = qEnvironmentVariable("SLVPAY_ODBC_DRIVER");
  if (trimBlanks(driver).isEmpty()) driver = kDefaultOdbcDriver;
  return TranslateConnectionString(ado, programDir(), trimBlanks(driver));
}

// --- SQLite dialect ----------------------------------------------------------------------

namespace {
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
  return n;
}
int skipBlanks(const QString &s, int i) {
  while (i < s.size() && isBlank(s.at(i))) ++i;
  return i;
}
} // namespace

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
      end = sql.indexOf(QLatin1Char('\n'), i);
      end = end < 0 ? n : end;
    } else if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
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

TADOConnection::~TADOConnection() { Close(); }

void TADOConnection::SetConnected(bool value) {
  if (value) Open();
  else Close();
}

void TADOConnection::Open() {
  if (m_open) return;
  QString driver = qEnvironmentVariable("SLVPAY_ODBC_DRIVER");
  if (trimBlanks(driver).isEmpty()) driver = kDefaultOdbcDriver;
  QString ado = ConnectionString;
  // A string naming neither provider nor driver takes the component's provider.
  const Keywords k(ParseConnectionString(ado));
  bool hasProvider = false, hasDriver = false;
  k.get({"Provider"}, &hasProvider);
  k.get({"Driver"}, &hasDriver);
  if (!hasProvider && !hasDriver)
    ado = QLatin1String("Provider=") + QuoteConnectionValue(Provider) + QLatin1Char(';') + ado;

  TADOTarget t = TranslateConnectionString(ado, programDir(), trimBlanks(driver));
  if (t.connectTimeout < 0) t.connectTimeout = ConnectionTimeout;
  m_password = t.password;
  try {
    if (t.backend == TADOTarget::Backend::SQLite) openSQLite(t);
    else openODBC(t);
  } catch (...) {
    m_password.clear();
    throw;
  }
  m_open = true;
}

void TADOConnection::openSQLite(const TADOTarget &t) {
  const QFileInfo fi(t.sqlitePath);
  const QString where = QStringLiteral("Cannot open database \"%1\": ").arg(QDir::toNativeSeparators(t.sqlitePath));
  if (!fi.exists()) throw EOleException(where + QStringLiteral("the file does not exist."), AdoError::ConnectFailed);
  if (!fi.isFile()) throw EOleException(where + QStringLiteral("it is not a file."), AdoError::ConnectFailed);
  if (!fi.isReadable() || !fi.isWritable())
    throw EOleException(where + QStringLiteral("the file cannot be read and written."), AdoError::ConnectFailed);

  const QString name = QStringLiteral("slvpay-ado-%1").arg(++g_connectionSerial);
  QString failure;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    // mode=rw opens read-write and never creates the file.
    QUrl url = QUrl::fromLocalFile(t.sqlitePath);
    url.setQuery(QStringLiteral("mode=rw"));
    db.setDatabaseName(url.toString(QUrl::FullyEncoded));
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
  if (!failure.isEmpty()) {
    {
      QSqlDatabase db = QSqlDatabase::database(name, false);
      db.close();
    }
    QSqlDatabase::removeDatabase(name);
    throw EOleException(where + failure, AdoError::ConnectFailed);
  }
  m_qtName = name;
  m_sqlite = true;
}

void TADOConnection::openODBC(const TADOTarget &t) {
  // Qt reads a connection string that mentions ".dsn" as a file DSN.
  if (t.odbcConnection.contains(QLatin1String(".dsn"), Qt::CaseInsensitive))
    throw EOleException(QStringLiteral("A server, database or application name holding \".dsn\" cannot be used."),
                        AdoError::ConnectFailed);
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC")))
    throw EOleException(QStringLiteral("The ODBC database driver is not installed."), AdoError::ProviderNotFound);

  const QString name = QStringLiteral("slvpay-ado-%1").arg(++g_connectionSerial);
  QString failure;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
    db.setDatabaseName(t.odbcConnection);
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
    throw EOleException(scrub(failure, t.password), AdoError::ConnectFailed);
  }
  m_qtName = name;
  m_sqlite = false;
}

void TADOConnection::dropQtConnection() {
  if (m_qtName.isEmpty()) return;
  {
    QSqlDatabase db = QSqlDatabase::database(m_qtName, false);
    if (db.isOpen()) db.close();
  }
  QSqlDatabase::removeDatabase(m_qtName);
  m_qtName.clear();
}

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

QString TADOConnection::checkedConnectionName() const {
  if (!m_open || m_qtName.isEmpty())
    throw EDatabaseError(QStringLiteral("The connection%1 is not open.")
                             .arg(objectName().isEmpty() ? QString() : QLatin1String(" ") + objectName()));
  return m_qtName;
}

QString TADOConnection::translate(const QString &sql) const {
  return m_sqlite ? TranslateSQLForSQLite(sql, Platform::Now()) : sql;
}

int TADOConnection::execOne(const QString &sql) {
  const QString name = checkedConnectionName();
  QSqlQuery q(QSqlDatabase::database(name, false));
  if (!q.exec(translate(sql)))
    throw EOleException(scrub(errorText(q.lastError()), m_password), statementCode(q.lastError(), m_sqlite));
  return std::max(0, q.numRowsAffected());
}

int TADOConnection::Execute(const QStringList &statements) {
  checkedConnectionName();
  int total = 0;
  for (const QString &s : statements) total += execOne(s);
  return total;
}

void TADOConnection::BeginTrans() {
  const QString name = checkedConnectionName();
  if (m_inTransaction) throw EDatabaseError(QStringLiteral("A transaction is already active."));
  if (m_sqlite) {
    // Takes the write lock now, so a concurrent writer makes us wait here, not fail later.
    QSqlQuery q(QSqlDatabase::database(name, false));
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
      throw EOleException(errorText(q.lastError()), statementCode(q.lastError(), true));
  } else {
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.transaction())
      throw EOleException(scrub(errorText(db.lastError()), m_password), statementCode(db.lastError(), false));
  }
  m_inTransaction = true;
}

void TADOConnection::CommitTrans() {
  const QString name = checkedConnectionName();
  if (!m_inTransaction) throw EDatabaseError(QStringLiteral("No transaction is active."));
  if (m_sqlite) {
    QSqlQuery q(QSqlDatabase::database(name, false));
    if (!q.exec(QStringLiteral("COMMIT")))
      throw EOleException(errorText(q.lastError()), statementCode(q.lastError(), true));
  } else {
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.commit())
      throw EOleException(scrub(errorText(db.lastError()), m_password), statementCode(db.lastError(), false));
  }
  m_inTransaction = false;
}

void TADOConnection::RollbackTrans() {
  const QString name = checkedConnectionName();
  if (!m_inTransaction) throw EDatabaseError(QStringLiteral("No transaction is active."));
  m_inTransaction = false;
  if (m_sqlite) {
    QSqlQuery q(QSqlDatabase::database(name, false));
    // SQLite may already have ended the transaction after a severe error.
    if (!q.exec(QStringLiteral("ROLLBACK")) &&
        !q.lastError().databaseText().contains(QLatin1String("no transaction is active")))
      throw EOleException(errorText(q.lastError()), statementCode(q.lastError(), true));
  } else {
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.rollback())
      throw EOleException(scrub(errorText(db.lastError()), m_password), statementCode(db.lastError(), false));
  }
}

void TADOConnection::attach(TADOQuery *q) {
  for (const auto &p : std::as_const(m_queries))
    if (p == q) return;
  m_queries.append(q);
}

void TADOConnection::detach(TADOQuery *q) {
  m_queries.removeIf([q](const QPointer<TADOQuery> &p) { return p.isNull() || p == q; });
}

// --- TADOSQLText -------------------------------------------------------------------------

void TADOSQLText::changed() {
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

void TADOSQLText::SetText(const QString &text) {
  m_lines.clear();
  if (!text.isEmpty()) m_lines.append(text);
  changed();
}

QString TADOSQLText::Text() const { return m_lines.join(QLatin1String("\r\n")); }

// --- TADOQuery ---------------------------------------------------------------------------

TADOQuery::TADOQuery(QObject *owner) : QObject(owner) {
  SQL.m_onChange = [this] { Close(); };
}

TADOQuery::~TADOQuery() {
  SQL.m_onChange = nullptr;
  if (m_connection) m_connection->detach(this);
}

void TADOQuery::SetConnection(TADOConnection *connection) {
  if (m_connection == connection) return;
  Close();
  if (m_connection) m_connection->detach(this);
  m_connection = connection;
  if (connection) connection->attach(this);
}

TADOConnection &TADOQuery::requireConnection() const {
  if (!m_connection)
    throw EDatabaseError(QStringLiteral("%1: no connection is assigned.").arg(objectName()));
  m_connection->checkedConnectionName();
  return *m_connection;
}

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
      throw EOleException(scrub(errorText(q.lastError()), c.m_password), statementCode(q.lastError(), c.m_sqlite));
    if (!q.isSelect())
      throw EDatabaseError(QStringLiteral("%1: the statement returns no rows.").arg(objectName()));
    const QSqlRecord rec = q.record();
    for (int i = 0; i < rec.count(); ++i) columns << rec.fieldName(i);
    while (q.next()) {
      QVector<QVariant> row(columns.size());
      for (int i = 0; i < columns.size(); ++i) {
        const QVariant v = q.value(i);
        if (!v.isNull()) row[i] = v;
      }
      rows.append(std::move(row));
    }
    // A statement can fail while its rows are stepped through.
    if (q.lastError().isValid())
      throw EOleException(scrub(errorText(q.lastError()), c.m_password), statementCode(q.lastError(), c.m_sqlite));
  }
  m_columns = columns;
  m_rows = std::move(rows);
  m_active = true;
  m_row = 0;
  m_bof = true;
  m_eof = m_rows.isEmpty();
}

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

int TADOQuery::ExecSQL() {
  Close();
  return requireConnection().execOne(SQL.Text());
}

int TADOQuery::ExecBatch(const QStringList &statements) {
  Close();
  SQL.m_lines = statements; // the batch as sent, one statement per line
  return requireConnection().Execute(statements);
}

void TADOQuery::requireActive() const {
  if (!m_active) throw EDatabaseError(QStringLiteral("%1: the query is not open.").arg(objectName()));
}

int TADOQuery::RecordCount() const {
  requireActive();
  return m_rows.size();
}

bool TADOQuery::Eof() const { return !m_active || m_eof; }
bool TADOQuery::Bof() const { return !m_active || m_bof; }

void TADOQuery::First() {
  requireActive();
  m_row = 0;
  m_bof = true;
  m_eof = m_rows.isEmpty();
}

void TADOQuery::Next() {
  requireActive();
  if (m_row + 1 < m_rows.size()) {
    ++m_row;
    m_bof = false;
  } else {
    m_eof = true;
  }
}

void TADOQuery::Prior() {
  requireActive();
  if (m_row > 0) {
    --m_row;
    m_eof = false;
  } else {
    m_bof = true;
  }
}

void TADOQuery::Last() {
  requireActive();
  m_row = m_rows.isEmpty() ? 0 : m_rows.size() - 1;
  m_eof = true;
  m_bof = m_rows.isEmpty();
}

int TADOQuery::RecNo() const {
  requireActive();
  return m_rows.isEmpty() ? 0 : m_row + 1;
}

int TADOQuery::FieldCount() const { return m_columns.size(); }

QStringList TADOQuery::FieldNames() const { return m_columns; }

TField TADOQuery::Fields(int index) const {
  requireActive();
  if (index < 0 || index >= m_columns.size())
    throw EDatabaseError(QStringLiteral("%1: field index %2 out of range.").arg(objectName()).arg(index));
  return TField(this, index);
}

int TADOQuery::columnIndex(const QString &name) const {
  for (int i = 0; i < m_columns.size(); ++i)
    if (m_columns.at(i).compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

bool TADOQuery::HasField(const QString &name) const { return m_active && columnIndex(name) >= 0; }

TField TADOQuery::FieldByName(const QString &name) const {
  const int i = m_active ? columnIndex(name) : -1;
  if (i < 0)
    throw EDatabaseError(QStringLiteral("%1: Field '%2' not found").arg(objectName(), name));
  return TField(this, i);
}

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
  return EDatabaseError(QStringLiteral("'%1' is not a valid %2 value").arg(text, QLatin1String(what)));
}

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

// Whole number as text: leading blanks, a sign, decimal digits or "$"/"0x" hexadecimal; no
// trailing characters.
bool parseInteger(const QString &text, qint64 &out) {
  int i = 0;
  const int n = text.size();
  while (i < n && isBlank(text.at(i))) ++i;
  bool negative = false;
  if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
    negative = text.at(i) == QLatin1Char('-');
    ++i;
  }
  int base = 10;
  if (i < n && text.at(i) == QLatin1Char('$')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && text.at(i) == QLatin1Char('0') &&
             (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X'))) {
    base = 16;
    i += 2;
  }
  if (i >= n) return false;
  quint64 value = 0;
  for (; i < n; ++i) {
    const char16_t c = text.at(i).unicode();
    int d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return false;
    value = value * base + d;
    if (value > quint64(std::numeric_limits<qint64>::max())) return false;
  }
  out = negative ? -qint64(value) : qint64(value);
  return true;
}

bool parseFloat(const QString &text, double &out) {
  const QString t = trimBlanks(text);
  if (t.isEmpty()) return false;
  QLocale c = QLocale::c();
  c.setNumberOptions(QLocale::RejectGroupSeparator);
  bool ok = false;
  out = c.toDouble(t, &ok);
  return ok && std::isfinite(out);
}

} // namespace

QString TField::FieldName() const { return m_query->m_columns.value(m_col); }

QVariant TField::Value() const { return m_query->cell(m_col); }

bool TField::IsNull() const { return Value().isNull(); }

QString TField::AsString() const {
  const QVariant v = Value();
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

int TField::AsInteger() const {
  const QVariant v = Value();
  if (v.isNull()) return 0;
  qint64 value = 0;
  if (v.typeId() == QMetaType::Bool) {
    value = v.toBool() ? 1 : 0;
  } else if (v.typeId() == QMetaType::ULongLong) {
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
      throw notA(AsString(), "integer");
    return int(r);
  } else if (!parseInteger(AsString(), value)) {
    throw notA(AsString(), "integer");
  }
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    throw notA(AsString(), "integer");
  return int(value);
}

double TField::AsFloat() const {
  const QVariant v = Value();
  if (v.isNull()) return 0.0;
  if (isIntegral(v) || isFloating(v)) return v.toDouble();
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1.0 : 0.0;
  double d = 0;
  if (!parseFloat(AsString(), d)) throw notA(AsString(), "floating point");
  return d;
}

bool TField::AsBoolean() const {
  const QVariant v = Value();
  if (v.isNull()) return false;
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  if (isIntegral(v) || isFloating(v)) return v.toDouble() != 0.0;
  const QString t = asciiUpper(trimBlanks(AsString()));
  if (t == QLatin1String("TRUE") || t == QLatin1String("T") || t == QLatin1String("Y") || t == QLatin1String("YES"))
    return true;
  if (t == QLatin1String("FALSE") || t == QLatin1String("F") || t == QLatin1String("N") || t == QLatin1String("NO"))
    return false;
  double d = 0;
  if (parseFloat(t, d)) return d != 0.0;
  throw notA(AsString(), "boolean");
}

QDateTime TField::AsDateTime() const {
  const QVariant v = Value();
  if (v.isNull()) return QDateTime();
  if (v.typeId() == QMetaType::QDateTime) return v.toDateTime();
  if (v.typeId() == QMetaType::QDate) return v.toDate().startOfDay();
  const QString t = trimBlanks(AsString());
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
