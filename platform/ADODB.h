#pragma once
// The connection and query components the data modules drive, over Qt SQL. Two backends:
// SQLite (connector "SQLITE") and SQL Server through unixODBC (every other SQL Server
// provider or driver). SQL stays T-SQL text; the SQLite backend rewrites only WITH (NOLOCK)
// and current_timestamp. Everything runs on the thread that owns the connection.
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <cstdint>
#include <functional>

#include "Exception.h"
#include "SQLLiteral.h"

// Whose fault a failed statement is: the values it carries, or the database's state (busy,
// full, read-only, out of memory, gone) or anything else (a missing table, say). Only a
// statement refused for its values is the fault of what it stores.
enum class TDBFault { None, Values, Busy, Resource, Connection, Other };

// A failure reported by the database provider (connect refused, statement rejected by the
// server). ErrorCode is the provider's HRESULT as a signed 32-bit number.
class EOleException : public Exception {
public:
  EOleException(const QString &message, std::int32_t errorCode); // the fault follows the code
  EOleException(const QString &message, std::int32_t errorCode, TDBFault fault);
  std::int32_t ErrorCode() const { return m_code; }
  TDBFault Fault() const { return m_fault; }
  static TDBFault DefaultFault(std::int32_t errorCode);

private:
  std::int32_t m_code;
  TDBFault m_fault;
};

// Any other failure of this layer: closed connection, missing column, a value that is not a
// number, misuse of transactions.
class EDatabaseError : public Exception {
public:
  using Exception::Exception;
};

// Codes carried by EOleException.
namespace AdoError {
constexpr std::int32_t ConnectFailed = std::int32_t(0x80004005u);      // E_FAIL: connect, lost link
constexpr std::int32_t CommandFailed = std::int32_t(0x80040E14u);      // statement rejected
constexpr std::int32_t IntegrityViolation = std::int32_t(0x80040E2Fu); // key or constraint
constexpr std::int32_t Timeout = std::int32_t(0x80040E31u);            // lock wait / time-out expired
constexpr std::int32_t ProviderNotFound = std::int32_t(0x800A0E7Au);   // unknown provider or driver
constexpr std::int32_t StorageFull = std::int32_t(0x80030070u);        // STG_E_MEDIUMFULL: disk, file or log full
constexpr std::int32_t OutOfMemory = std::int32_t(0x8007000Eu);        // E_OUTOFMEMORY
constexpr std::int32_t PermissionDenied = std::int32_t(0x80040E09u);   // read-only or not allowed
} // namespace AdoError

// --- connection strings ------------------------------------------------------------------

// Splits an ADO connection string into (keyword, value) pairs in order. Keywords are
// trimmed; values are trimmed unless quoted ("..." or '...', the quote doubled inside).
// Throws EOleException(ConnectFailed) on a malformed string; the message never quotes it.
QList<QPair<QString, QString>> ParseConnectionString(const QString &ado);

// A value as the ADO string must carry it: unchanged when ordinary, in double quotes (inner
// double quotes doubled) when it holds ";", a quote, or leading/trailing blanks.
QString QuoteConnectionValue(const QString &value);

// Where an ADO connection string leads. Holds the password: never put it in a message.
struct TADOTarget {
  enum class Backend { SQLite, ODBC };
  Backend backend = Backend::SQLite;

  // SQLite: absolute path of the database file.
  QString sqlitePath;

  // ODBC: the driver connection string without credentials ("DRIVER={...};SERVER={...};...").
  QString odbcConnection;
  QString user, password; // as given; both empty with a trusted connection
  bool trusted = false;
  // Login time-out in seconds from the string; -1 when it names none.
  int connectTimeout = -1;

  // The whole ODBC string, UID and PWD included, values in braces. For the driver only.
  QString OdbcString() const;
};

// Turns an ADO connection string into its backend. programDir resolves a relative SQLite
// "Data Source"; odbcDriver is the installed driver's name (e.g. "ODBC Driver 18 for SQL
// Server" or "FreeTDS"). Throws EOleException for a string that names no usable provider.
TADOTarget TranslateConnectionString(const QString &ado, const QString &programDir,
                                     const QString &odbcDriver);
// The same with the program's folder and SLVPAY_ODBC_DRIVER (default "ODBC Driver 18 for
// SQL Server").
TADOTarget TranslateConnectionString(const QString &ado);

// The SQLite form of a T-SQL statement: "WITH (NOLOCK)" dropped and current_timestamp
// replaced by the literal 'yyyy/MM/dd HH:mm:ss' of now; string literals, quoted names and
// comments are left alone.
QString TranslateSQLForSQLite(const QString &sql, const QDateTime &now);

// --- components --------------------------------------------------------------------------

class TADOQuery;

enum class TIsolationLevel { ReadCommitted, ReadUncommitted, RepeatableRead, Serializable };

class TADOConnection : public QObject {
  Q_OBJECT
public:
  explicit TADOConnection(QObject *owner = nullptr);
  ~TADOConnection() override;

  // Settings, read when the connection opens.
  QString ConnectionString;
  bool LoginPrompt = false;     // never prompts; kept for the layouts
  QString Provider = QStringLiteral("SQLOLEDB"); // used when the string names no provider
  int ConnectionTimeout = 15;   // seconds; a "Connect Timeout" in the string wins
  int CommandTimeout = 30;      // seconds; kept for the layouts
  TIsolationLevel IsolationLevel = TIsolationLevel::ReadCommitted;

  QString Name() const { return objectName(); }

  bool Connected() const { return m_open; }
  // True opens (raising on failure), False closes.
  void SetConnected(bool value);
  void Open();
  // Closes the connection's queries, rolls back an open transaction, closes. Never throws.
  void Close();

  void BeginTrans();
  void CommitTrans();
  void RollbackTrans();
  bool InTransaction() const { return m_inTransaction; }

  // Runs statements one by one, in order, without result sets; returns rows affected in all.
  // Takes part in an open transaction; begins none of its own.
  int Execute(const QStringList &statements);

  bool IsSQLite() const { return m_sqlite; }
  // The dialect its statements must be written in: of the backend it is open on; while closed,
  // of the backend its settings lead to (SQLite for the provider SQLITE, SQL Server otherwise).
  TSQLDialect Dialect() const;

private:
  friend class TADOQuery;
  QString checkedConnectionName() const; // throws EDatabaseError when not open
  QString translate(const QString &sql) const;
  int execOne(const QString &sql);
  void openSQLite(const TADOTarget &t);
  void openODBC(const TADOTarget &t);
  void dropQtConnection();
  void attach(TADOQuery *q);
  void detach(TADOQuery *q);

  QString m_qtName;       // Qt connection name while open
  QString m_password;     // scrubbed from every message
  bool m_open = false;
  bool m_sqlite = false;
  bool m_inTransaction = false;
  QList<QPointer<TADOQuery>> m_queries;
};

// The dialect of the connection a query's statements run on; SQL Server, the layouts'
// provider, when there is no query or it has no connection.
TSQLDialect SQLDialectOf(const TADOQuery *xQuery);

// The statement of a query: a list of lines. Text joins them with CR LF; a text given whole
// is kept as one line, so line breaks inside values survive unchanged.
class TADOSQLText {
public:
  void Clear();
  void Add(const QString &line);
  void SetText(const QString &text);
  QString Text() const;
  int Count() const { return m_lines.size(); }
  QString operator[](int i) const { return m_lines.value(i); }
  const QStringList &Lines() const { return m_lines; }

private:
  friend class TADOQuery;
  void changed();
  QStringList m_lines;
  std::function<void()> m_onChange;
};

class TField {
public:
  QString FieldName() const;
  bool IsNull() const;
  QVariant Value() const;        // null QVariant for NULL
  QString AsString() const;      // NULL → ""; date-time "yyyy/MM/dd HH:mm:ss"
  int AsInteger() const;         // NULL → 0; text by Text::StrToInt, raising EDatabaseError when refused
  double AsFloat() const;        // NULL → 0; raises EDatabaseError on text that is not a number
  bool AsBoolean() const;        // NULL → false; "True"/"False", numbers (non-zero is true)
  QDateTime AsDateTime() const;  // NULL → invalid; raises on text that is not a date-time

private:
  friend class TADOQuery;
  TField(const TADOQuery *q, int col) : m_query(q), m_col(col) {}
  const TADOQuery *m_query;
  int m_col;
};

// One row of a streamed read (TADOQuery::ForEachRow), valid during its callback only. Values
// read as TField reads them. Equal texts of a column share one string, so a large read that
// keeps them keeps each distinct text once.
class TRowView {
public:
  virtual ~TRowView() = default;
  int FieldCount() const { return m_columns.size(); }
  // Case-insensitive; raises EDatabaseError when missing.
  int FieldIndex(const QString &name) const;
  virtual QVariant Value(int col) const = 0; // null QVariant for NULL
  virtual QString AsString(int col) const;
  virtual int AsInteger(int col) const;
  virtual double AsFloat(int col) const;

protected:
  QStringList m_columns;
  QString m_queryName;
};

class TADOQuery : public QObject {
  Q_OBJECT
public:
  explicit TADOQuery(QObject *owner = nullptr);
  ~TADOQuery() override;

  TADOQuery(const TADOQuery &) = delete;
  TADOQuery &operator=(const TADOQuery &) = delete;

  QString Name() const { return objectName(); }

  TADOConnection *Connection() const { return m_connection; }
  void SetConnection(TADOConnection *connection);

  // Changing the statement closes the query.
  TADOSQLText SQL;

  // Settings kept for the layouts; the statement never has parameters parsed out of it.
  int CommandTimeout = 30;
  bool ParamCheck = true;

  // Runs the statement and reads every row. Raises when the statement returns no rows set.
  void Open();
  void Close();
  bool Active() const { return m_active; }
  void SetActive(bool value);

  // Runs the statement and hands each row to xRow as it is read, keeping none: for reads too
  // large to hold the way Open does. The query is closed afterwards. Raises as Open does.
  void ForEachRow(const std::function<void(const TRowView &)> &xRow);

  // Runs the statement without a result set; returns the rows it affected.
  int ExecSQL();
  // Runs the statements one by one, in order (SQL then holds them, one per line); returns
  // rows affected in all. The caller brackets them in a transaction.
  int ExecBatch(const QStringList &statements);

  int RecordCount() const;
  bool Eof() const;
  bool Bof() const;
  void First();
  void Next();
  void Prior();
  void Last();
  int RecNo() const; // 1-based, 0 when empty

  int FieldCount() const;
  TField Fields(int index) const;
  QStringList FieldNames() const;
  TField FieldByName(const QString &name) const; // case-insensitive; raises when missing
  bool HasField(const QString &name) const;

private:
  friend class TField;
  friend class TADOConnection;
  TADOConnection &requireConnection() const;
  void requireActive() const;
  int columnIndex(const QString &name) const;
  QVariant cell(int col) const;

  QPointer<TADOConnection> m_connection;
  bool m_active = false;
  QStringList m_columns;
  QVector<QVector<QVariant>> m_rows;
  int m_row = 0;
  bool m_eof = true, m_bof = true;
};
