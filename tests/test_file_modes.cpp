// The program's folders and files are the operator's alone, under the umask most logins have
// (022, which would let everyone read), and no write of the program goes through a symbolic
// link planted at a file's name.
#include "ADODB.h"
#include "DataModule.h"
#include "Files.h"
#include "Memo.h"
#include "Platform.h"
#include "RegionalSettings.h"
#include "SysFuncGlobal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sys/stat.h>

namespace {

// The mode bits of the entry itself (a link is not followed) in octal, as ls and chmod write them.
QString modeOf(const QString &path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return QStringLiteral("(none)");
  return QString::number(st.st_mode & 07777, 8);
}

QByteArray contentOf(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &content) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

bool setMode(const QString &path, mode_t mode) { return ::chmod(QFile::encodeName(path).constData(), mode) == 0; }

// Points the regional settings at a file for the lifetime of the object.
class RegionalSettingsFile {
public:
  explicit RegionalSettingsFile(const QString &file)
      : m_had(qEnvironmentVariableIsSet("SLVPAY_REGIONAL_SETTINGS")), m_old(qgetenv("SLVPAY_REGIONAL_SETTINGS")) {
    qputenv("SLVPAY_REGIONAL_SETTINGS", QFile::encodeName(file));
  }
  ~RegionalSettingsFile() {
    if (m_had) qputenv("SLVPAY_REGIONAL_SETTINGS", m_old);
    else qunsetenv("SLVPAY_REGIONAL_SETTINGS");
  }

private:
  bool m_had;
  QByteArray m_old;
};

class FileModes : public ::testing::Test {
protected:
  void SetUp() override {
    oldUmask = ::umask(022);
    ASSERT_TRUE(tmp.isValid());
    base = tmp.path() + "/app/";
    ASSERT_TRUE(QDir().mkpath(base));
    oldExe = Platform::SetExecutableHook([this] { return base + "slvPay"; });
    sfg_InitGlobalVars();
    ASSERT_EQ(gEXEPath, base);
  }
  void TearDown() override {
    Platform::SetExecutableHook(oldExe);
    ::umask(oldUmask);
  }

  // A batch that cannot run (its connection was never opened), so its text goes to xFile.
  DataModule::TBatchResult failBatch(const QString &xFile) {
    TMemo batch;
    batch.Lines << "INSERT INTO DocQueues ([CO]) VALUES ('DEMO') ;";
    std::unique_ptr<TADOConnection> connection(DataModule::NewConnection(nullptr, "FileModesDB", "SQLITE"));
    std::unique_ptr<TADOQuery> query(DataModule::NewQuery(nullptr, connection.get(), "FileModesSQL"));
    return DataModule::RunBatch(&batch, connection.get(), query.get(), xFile);
  }
  QString logFile() const { return gLogPath + "DataCMN_Error.log"; }
  void log() { DataModule::AppendErrorLog("DataCMN", "ConnectDB_Common", "no server", -2147467259); }

  mode_t oldUmask = 0;
  QTemporaryDir tmp;
  QString base;
  Platform::TextHook oldExe;
};

TEST_F(FileModes, WorkingFoldersAreOwnerOnly) {
  for (const char *name : {"TEMP", "SQL", "LOGS", "PDF", "Upgrades", "Session"})
    EXPECT_EQ(modeOf(base + name), "700") << name;
}

TEST_F(FileModes, ErrorLogAndFailedSQLFileAreOwnerOnlyWithTheFoldersTheyMake) {
  // The writers make their folders when these are missing, a level above included.
  gLogPath = base + "more/LOGS/";
  log();
  EXPECT_EQ(modeOf(base + "more"), "700");
  EXPECT_EQ(modeOf(base + "more/LOGS"), "700");
  EXPECT_EQ(modeOf(logFile()), "600");
  EXPECT_TRUE(contentOf(logFile()).contains("ConnectDB_Common | ErrorCode: -2147467259 | no server\r\n"));

  ASSERT_TRUE(QDir(base + "SQL").removeRecursively());
  const QString sqlFile = base + "SQL/SQLError-Solvane.TXT";
  EXPECT_FALSE(failBatch(sqlFile).Ok);
  EXPECT_EQ(modeOf(base + "SQL"), "700");
  EXPECT_EQ(modeOf(sqlFile), "600");
  EXPECT_EQ(contentOf(sqlFile), "INSERT INTO DocQueues ([CO]) VALUES ('DEMO') ;\r\n");

  // Files an older run left readable by others are narrowed on their next write.
  for (const QString &file : {logFile(), sqlFile}) ASSERT_TRUE(setMode(file, 0644));
  log();
  EXPECT_FALSE(failBatch(sqlFile).Ok);
  EXPECT_EQ(modeOf(logFile()), "600");
  EXPECT_EQ(modeOf(sqlFile), "600");
}

// The mode is the file's from its creation: right after the open, before anything else is done
// to it, nobody else may read it.
TEST_F(FileModes, AFileIsCreatedWithItsModeNotNarrowedAfterwards) {
  for (Files::Write how : {Files::Write::Append, Files::Write::Truncate}) {
    const QString path = base + (how == Files::Write::Append ? "append.txt" : "truncate.txt");
    QFile f;
    QString why;
    ASSERT_TRUE(Files::OpenForWriting(f, path, how, 0600, &why)) << why.toStdString();
    EXPECT_EQ(modeOf(path), "600") << path.toStdString();
  }
}

// A link planted where the program writes: the write fails (as a failed write does: silently
// for the log, with the batch's failure still reported) and the link's target is left as it was,
// or not made at all when it did not exist.
TEST_F(FileModes, ALinkAtTheNameIsNotFollowed) {
  const QString sqlFile = base + "SQL/SQLError-Common.TXT";
  const QString iniFile = base + "International.ini";
  RegionalSettingsFile settings(iniFile);

  struct Writer {
    const char *what;
    QString path;
    std::function<void()> write;
  };
  const Writer writers[] = {
      {"error log", logFile(), [this] { log(); }},
      {"failed-SQL file", sqlFile, [this, sqlFile] { EXPECT_FALSE(failBatch(sqlFile).Ok); }},
      {"regional settings", iniFile,
       [] { EXPECT_FALSE(RegionalSettings::SetLocaleInfo("en_US", RegionalSettings::LocaleItem::SDate, "/")); }},
  };
  const QString victim = tmp.path() + "/victim";
  const QString missing = tmp.path() + "/missing";
  for (const Writer &w : writers) {
    SCOPED_TRACE(w.what);
    ASSERT_TRUE(writeFile(victim, "the operator's own file\n"));
    ASSERT_TRUE(setMode(victim, 0644));

    QFile::remove(w.path);
    ASSERT_TRUE(QFile::link(victim, w.path));
    w.write();
    EXPECT_EQ(contentOf(victim), "the operator's own file\n");
    EXPECT_EQ(modeOf(victim), "644");
    EXPECT_TRUE(QFileInfo(w.path).isSymLink());

    ASSERT_TRUE(QFile::remove(w.path));
    ASSERT_TRUE(QFile::link(missing, w.path));
    w.write();
    EXPECT_FALSE(QFileInfo::exists(missing)) << "a dangling link's target was made";
    EXPECT_TRUE(QFileInfo(w.path).isSymLink());
    ASSERT_TRUE(QFile::remove(w.path));
  }
}

// The regional settings are replaced as a whole; the file keeps the mode it has, and a new one
// has the umask's, as any settings file of the user's.
TEST_F(FileModes, RegionalSettingsKeepTheirMode) {
  const QString iniFile = base + "settings/International.ini";
  RegionalSettingsFile settings(iniFile);

  using RegionalSettings::LocaleItem;
  EXPECT_TRUE(RegionalSettings::SetLocaleInfo("en_US", LocaleItem::SDate, "/"));
  EXPECT_EQ(modeOf(iniFile), "644");
  EXPECT_EQ(modeOf(base + "settings"), "700");
  ASSERT_TRUE(setMode(iniFile, 0640));
  EXPECT_TRUE(RegionalSettings::SetLocaleInfo("en_US", LocaleItem::STimeFormat, "HH:mm:ss"));
  EXPECT_EQ(modeOf(iniFile), "640");
  EXPECT_EQ(contentOf(iniFile), "[en_US]\nsDate=/\nsTimeFormat=HH:mm:ss\n");
  EXPECT_EQ(QDir(base + "settings").entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"International.ini"})
      << "a temporary file was left behind";
}

} // namespace
