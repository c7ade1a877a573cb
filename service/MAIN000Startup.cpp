// The service window's start-up sequence, run once the window is shown: regional settings,
// configuration, common database, title, version gate, the TLS library files and the service
// definition, then START when asked for with "AUTO".
#include "MAIN000.h"
#include "MAIN000_p.h"

#include "Exception.h"
#include "ADODB.h"
#include "DataCMN.h"
#include "Files.h"
#include "Platform.h"
#include "RegionalSettings.h"
#include "SysFuncGlobal.h"
#include "SysFuncSolvane.h"
#include "SysLoadCommon.h"
#include "SysMachine.h"
#include "Text.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>

// The resource initialiser must be called from the global namespace.
static void initSslResources() { Q_INIT_RESOURCE(openssl); }

using namespace Main000;

// Runs the start-up steps in order inside handler. A step that fails and reports its own dialog
// closes the window and returns, so none of the later steps run.
void TfrmMAIN000::FormShow(QObject *Sender) {
  Q_UNUSED(Sender);
  // Once the window has been closed, showing it again starts nothing, so no start-up step runs
  // after a close.
  if (m_closed) return;
  // A handler like the commands: one asked for meanwhile runs after it.
  handler([this] {
    // Any std::exception from a step ends the remaining steps and goes to showDefaultException
    // below. Unlike the reported failures, this path does not close the window.
    try {
      // 1. Regional settings of the default locale; failures do not matter here.
      const QString locale = RegionalSettings::SystemDefaultLocale();
      RegionalSettings::SetLocaleInfo(locale, RegionalSettings::LocaleItem::SDate, QStringLiteral("/"));
      RegionalSettings::SetLocaleInfo(locale, RegionalSettings::LocaleItem::SShortDate, QStringLiteral("yyyy/MM/dd"));
      RegionalSettings::SetLocaleInfo(locale, RegionalSettings::LocaleItem::STimeFormat, QStringLiteral("HH:mm:ss"));

      // 2. The process's own formats: "." decimals and yyyy/mm/dd dates everywhere. The data
      // layer and the helpers write both explicitly; the default locale follows them.
      QLocale::setDefault(QLocale::c());

      // 3. Global defaults and the work tables.
      sfg_InitGlobalVars();
      sfslv_InitSystem();

      // 4. Suite, service user, module, server and program names, the temporary folder.
      gSuite = QStringLiteral("SOLVANE");
      // gUserCode becomes the DTOUser of every row writeDocQueues stores. If it were blank, a
      // failed SQL generation would count as the service's fault, and the delivery would be
      // requeued instead of rejected.
      gUserCode = QStringLiteral("VANTIK");
      gModCode = QStringLiteral("SYS");
      gSvrName = QStringLiteral("RQSVR");
      gEXEName = QStringLiteral("slvPay");
      // The folder next to the executable, with a trailing slash so a file name can be appended
      // directly. For example, a program in /srv/app gives /srv/app/TEMP/.
      gTempPath = QFileInfo(Platform::ExecutableFile()).absolutePath() + QStringLiteral("/TEMP/");

      // 5. The command line: application name, company, branch, AUTO.
      for (int i = 1; i < Arguments.size() && i <= 4; ++i) {
        const QString &a = Arguments.at(i);
        if (i == 1) sSvrAppName = a;
        else if (i == 2) sSvrCO = a;
        else if (i == 3) sSvrBranch = a;
        else sSvrAuto = a;
      }

      // 6. The machine configuration file.
      WriteLog(QStringLiteral("Loading machine registration information..."), lmtInformation, ldOut);
      if (!sfg_ReadSysReg()) {
        sfg_ErrorDlg(QStringLiteral("000-001"), QStringLiteral("This Machine is NOT Registered to Use SOLVANE"), kUnit,
                     QStringLiteral("FormShow"));
        close();
        return;
      }
      WriteLog(QStringLiteral("Machine registration information loaded."), lmtInformation, ldIn);

      // 7. The common database.
      WriteLog(QStringLiteral("Connecting Common DB..."), lmtInformation, ldOut);
      if (!cData->ConnectDB_Common()) {
        // The dialog shows whatever gErrorMsg holds once the connection attempt has failed.
        sfg_ErrorDlg(QStringLiteral("000-002"), gErrorMsg, kUnit, QStringLiteral("FormShow"));
        close();
        return;
      }
      WriteLog(QStringLiteral("Connected to Common DB."), lmtInformation, ldIn);

      // 8. The window title and the program's own version.
      gEXETitle = slc_GetEXETitle(gEXEName);
      gAllowedAccessKey = 4;
      QGuiApplication::setApplicationDisplayName(gEXETitle);
      // gVersion must be set before the version gate, which compares it with the recorded system
      // version and writes it back.
      gVersion = sm_Version();

      // 9. The version gate.
      if (!Check_EXE_Version()) {
        // Check_EXE_Version clears gErrorMsg on entry. It only fills the message, with a leading
        // ": ", on failures it does not report itself, so this heading is followed either by that
        // reason or by nothing.
        sfg_ErrorDlg(QStringLiteral("000-003"), QStringLiteral("Version Checking Error") + gErrorMsg, kUnit,
                     QStringLiteral("FormShow"));
        sfg_SetCursor(QStringLiteral("RESET"));
        close();
        return;
      }

      // 10. The TLS library files next to the program.
      Extract_SSL_Libraries();

      // 11. This service's definition.
      if (!Read_Services()) {
        // Read_Services has already shown its own dialog, so only the close remains.
        close();
        return;
      }

      // 12. Ready for START.
      lblVersion->setText(gVersion);
      pgMain->setCurrentWidget(pgPage0);
      btnStart->setFocus();

      // 13. START at once when asked for with AUTO.
      if (sSvrAuto == QLatin1String("AUTO") && !quiet()) doStart();
    } catch (const std::exception &e) {
      showDefaultException(ExceptionText(e));
    }
  });
}

// Reads the version recorded for this program and refuses to start a program older than it.
// Otherwise it writes this program's version, computer name and date back to the row. Each false
// return has either shown a dialog or filled gErrorMsg.
bool TfrmMAIN000::Check_EXE_Version() {
  WriteLog(QStringLiteral("Validation application version..."), lmtInformation, ldOut);
  gErrorMsg.clear();

  QString pgm = gEXEName;
  // Keeps what follows the last '/' or '\'. When neither is present, lastIndexOf gives -1 and
  // mid(0) keeps the whole name.
  pgm = pgm.mid(qMax(pgm.lastIndexOf(QLatin1Char('/')), pgm.lastIndexOf(QLatin1Char('\\'))) + 1);
  // Cuts at the first dot, so "bin\slvPay.exe" becomes "slvPay" and "a.b.exe" becomes "a".
  if (pgm.contains(QLatin1Char('.'))) pgm = pgm.left(pgm.indexOf(QLatin1Char('.')));

  TADOQuery *q = cData->qcLoadQuery1;
  const QString routine = QStringLiteral("Check_EXE_Version");
  QString recorded;
  try {
    sfslv_OpenQuery(q, {QStringLiteral("SELECT [Version], [Description] FROM qcVersions"),
                        QStringLiteral(" WHERE [PgmName] = ") + sfg_Quoted(pgm, SQLDialectOf(q))});
    // No row for the program: the dialog is shown here and gErrorMsg stays empty.
    if (q->Eof()) {
      q->Close();
      sfg_ErrorDlg(QStringLiteral("000-004"), QStringLiteral("No VERSION Data Found for Program: ") + pgm,
                   sfslv_QueryUnitName(q), routine);
      return false;
    }
    recorded = q->FieldByName(QStringLiteral("Version")).AsString();
    // The description is the title only when slc_GetEXETitle gave a blank one.
    if (sfg_IsBlank(gEXETitle)) gEXETitle = q->FieldByName(QStringLiteral("Description")).AsString();
  } catch (const std::exception &e) {
    // Closed on the error path too, so the shared load query is not left open for its next user.
    q->Close();
    sfg_ErrorDlg(QStringLiteral("000-005"),
                 QStringLiteral("Error accessing version information from the database. Please contact "
                                "support.\r\nError Details: ") +
                     ExceptionText(e),
                 sfslv_QueryUnitName(q), routine);
    return false;
  }
  q->Close();
  gSystemVersion = recorded;

  // The versions compare as whole numbers with their dots removed (14.29.41 -> 142941).
  int program = 0, system = 0;
  // Each version loses its dots before conversion. Text such as "1.2a" fails, sets gErrorMsg
  // without a dialog and leaves FormShow's dialog to carry the reason.
  for (const auto &[text, out] : {std::pair<QString, int *>{gVersion, &program}, {gSystemVersion, &system}}) {
    if (!Text::DecimalToInt(QString(text).remove(QLatin1Char('.')), *out)) {
      gErrorMsg = QStringLiteral(": the version \"%1\" is not a whole number once its dots are removed.").arg(text);
      return false;
    }
  }
  // An equal or newer program passes. A newer one then overwrites the recorded version below, so
  // older builds are checked against it from then on.
  if (program < system) {
    sfg_ErrorDlg(QStringLiteral("000-006"),
                 QStringLiteral("This program is older than the system version.\r\nSystem Version: ") + gSystemVersion +
                     QStringLiteral("\r\n") + QStringLiteral("This Program: ") + gVersion,
                 kUnit, routine);
    return false;
  }

  QString today;
  try {
    // The date written as LastUpd. If it cannot be read, nothing is written and the check fails.
    today = sfg_Date(0);
  } catch (const std::exception &e) {
    gErrorMsg = QStringLiteral(": the server date cannot be read: ") + ExceptionText(e);
    return false;
  }
  // The batch runs on the common module's execute query.
  const TSQLDialect dialect = SQLDialectOf(cData->qcUpdSQL);
  sfg_AddSQL(QStringLiteral("UPDATE qcVersions SET") + QStringLiteral(" [Version] = ") + sfg_Quoted(gVersion, dialect) +
                 QStringLiteral(",") + QStringLiteral(" [LastPCName] = ") + sfg_Quoted(gPCName, dialect) +
                 QStringLiteral(",") + QStringLiteral(" [LastUpd] = ") + sfg_Quoted(today, dialect) +
                 QStringLiteral(" WHERE [PgmName] = ") + sfg_Quoted(pgm, dialect),
             QStringLiteral("NEW"));
  // When the batch fails, the dialog shows whatever gErrorMsg holds after the failed execution.
  if (cData->cmn_ExecSQL()) {
    WriteLog(QStringLiteral("Application version validated."), lmtInformation, ldOut);
    return true;
  }
  sfg_ErrorDlg(QStringLiteral("000-007"), gErrorMsg, kUnit, routine);
  return false;
}

// Writes both TLS library files from the embedded resources into the program folder. FormShow
// ignores the result, so a failure shows its dialog and start-up continues.
bool TfrmMAIN000::Extract_SSL_Libraries() {
  initSslResources();
  WriteLog(QStringLiteral("Extracting SSL libraries..."), lmtInformation, ldOut);

  // Reads the whole resource into memory, then truncates and writes the target. A short write or a
  // failed flush counts as failure, and the error text names the file and the cause.
  auto extract = [](const QString &resource, const QString &target, QString *error) {
    QFile in(QStringLiteral(":/") + resource);
    if (!in.open(QIODevice::ReadOnly)) {
      *error = QStringLiteral("Resource %1 not found").arg(resource);
      return false;
    }
    const QByteArray bytes = in.readAll();
    // Written over on every start: never through a link planted at the name.
    QFile out;
    QString why;
    if (!Files::OpenForWriting(out, target, Files::Write::Truncate, 0666, &why)) {
      *error = QStringLiteral("Cannot create file \"%1\". %2").arg(target, why);
      return false;
    }
    if (out.write(bytes) != bytes.size() || !out.flush()) {
      *error = QStringLiteral("Cannot write file \"%1\". %2").arg(target, out.errorString());
      return false;
    }
    return true;
  };

  const struct {
    const char *resource, *file, *errorNo;
  } pair[2] = {{"LibEAY32", "LibEAY32.DLL", "000-008"}, {"sslEAY32", "sslEAY32.DLL", "000-009"}};
  // Stops at the first file that fails, so the second is not attempted when the first fails. Each
  // file has its own error code.
  for (const auto &p : pair) {
    QString error;
    // The target is gEXEPath with the file name appended directly.
    if (!extract(QLatin1String(p.resource), gEXEPath + QLatin1String(p.file), &error)) {
      sfg_ErrorDlg(QLatin1String(p.errorNo),
                   QStringLiteral("Failed to extract %1.\rError details: ").arg(QLatin1String(p.file)) + error, kUnit,
                   QStringLiteral("Extract_SSL_Libraries"));
      return false;
    }
  }
  WriteLog(QStringLiteral("SSL libraries extracted."), lmtInformation, ldOut);
  return true;
}

// Finds the one active service row for this suite, server, company, branch and application name
// with the fixed application type, and copies its columns into m_service.
bool TfrmMAIN000::Read_Services() {
  WriteLog(QStringLiteral("Validating service connection details..."), lmtInformation, ldOut);
  TADOQuery *q = cData->qryServices;
  const QString routine = QStringLiteral("Read_Services");
  try {
    const TSQLDialect dialect = SQLDialectOf(q);
    sfslv_OpenQuery(q, {QStringLiteral("SELECT * FROM qcServices WITH (NOLOCK)"),
                        QStringLiteral(" WHERE [Suite] = ") + sfg_Quoted(gSuite, dialect),
                        QStringLiteral("   AND [SvrName] = ") + sfg_Quoted(gSvrName, dialect),
                        QStringLiteral("   AND [DefCO] = ") + sfg_Quoted(sSvrCO, dialect),
                        QStringLiteral("   AND [DefBranch] = ") + sfg_Quoted(sSvrBranch, dialect),
                        QStringLiteral("   AND [AppName] = ") + sfg_Quoted(sSvrAppName, dialect),
                        QStringLiteral("   AND [AppType] = ") + sfg_Quoted(QStringLiteral("TRADORIA"), dialect),
                        QStringLiteral("   AND [AppActive] = ") + sfg_Quoted(QStringLiteral("Y"), dialect)});
    // No matching row: the dialog names the company and branch taken from the command line. When
    // several rows match, only the row the query is positioned on after opening is copied.
    if (q->Eof()) {
      sfg_ErrorDlg(QStringLiteral("000-010"),
                   QStringLiteral("NO Company/Branch Settings found : ") + sSvrCO + QStringLiteral("/") + sSvrBranch,
                   sfslv_QueryUnitName(q), routine);
      return false;
    }
    // START works from this copy: a reconnect of the common database closes the query.
    auto text = [q](const char *column) { return q->FieldByName(QLatin1String(column)).AsString(); };
    // Filled in a local first: an exception while reading any column leaves m_service as it was.
    ServiceRow row;
    row.LocDBConnector = text("LocDBConnector");
    row.LocDBHost = text("LocDBHost");
    row.LocDBDBase = text("LocDBDBase");
    row.LocDBUser = text("LocDBUser");
    row.LocDBPswd = text("LocDBPswd");
    row.DefCO = text("DefCO");
    row.DefBranch = text("DefBranch");
    row.AppID = text("AppID");
    row.AppName = text("AppName");
    row.AppType = text("AppType");
    row.AppActive = text("AppActive");
    row.StoreURL = text("StoreURL");
    row.OAuthConsumerKey = text("OAuthConsumerKey");
    row.OAuthConsumerSecret = text("OAuthConsumerSecret");
    row.FTPPort = text("FTPPort");
    m_service = row;
  } catch (const std::exception &e) {
    // Reports the failure and returns false without touching m_service, so FormShow closes the
    // window.
    sfg_ErrorDlg(QStringLiteral("000-011"), QStringLiteral("SQL Error on Table: qcServices: \r") + ExceptionText(e),
                 sfslv_QueryUnitName(q), routine);
    return false;
  }
  WriteLog(QStringLiteral("Service connection details validated."), lmtInformation, ldIn);
  return true;
}
