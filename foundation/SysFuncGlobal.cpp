#include "SysFuncGlobal.h"

#include "ADODB.h"
#include "AdvStringGrid.h"
#include "CMN001.h"
#include "Exception.h"
#include "Files.h"
#include "IniFile.h"
#include "Json.h"
#include "Memo.h"
#include "SQLLiteral.h"
#include "Platform.h"
#include "SysMachine.h"
#include "Text.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>

// --- the variables ------------------------------------------------------------------------
QString gSuite, gUserCode, gModCode, gSvrName, gEXEName, gEXETitle, gEXEPath;
QString gLogPath, gTempPath, gSQLPath, gPDFPath, gReportPath, gImagePath, gSYNCPath;
QString gPCName, gVersion, gSystemVersion;
QString gMACAddress, gSerialID, gWindowsUser, gIPAddress;
QString gErrorMsg, gErrorComment, gErrorLogMsg;
QString gDBConnector, gSLVConnector;
QString gCmnConnector, gCmnHost, gCmnUser, gCmnPswd, gCmnDBName;
QString gLocConnector, gLocHost, gLocUser, gLocPswd, gLocDBName, gLocString, gLocStandAlone;
QString gCO, gBranch, gBRName;
int gAP = 0;
QString gCmbCO, gCmbBranch, gAPFrom, gAPTo;
QString gUserPswd, gUserName, gUserEMail, gUserCellNo, gUseSession, gDefaultPrinter, gUserGroup;
QString gCOName, gCOBusAdd1, gCOBusAdd2, gCOBusAdd3, gCOBusAdd4;
QString gCOPostAdd1, gCOPostAdd2, gCOPostAdd3, gCOPostAdd4;
QString gCOPhone, gCOFax, gCOEMail, gCORegNo, gCOVatNo, gCOWebSite;
QString gCOBankName, gCOBranchName, gCOBranchCode, gCOAccNo, gCOAccName;
QString gCCYActive, gCCY, gCCYDesc, gCCYSymbol, gCCYCode1, gCCYCOde2, gCCYCode3, gCCYCode4, gCCYCode5;
int gCCYNumCode = 0;
QString gBRShortName, gBRBusAdd1, gBRBusAdd2, gBRBusAdd3, gBRBusAdd4;
QString gBRPostAdd1, gBRPostAdd2, gBRPostAdd3, gBRPostAdd4;
QString gBRPhone, gBRFax, gBREMail, gBRWebSite, gBRRegNo, gBRVATNo, gBROnline, gBRType;
QString gBRTrading, gBRCategory, gBRStatusBarColor, gBRBankName, gBRBranchName, gBRBranchCode;
QString gBRAccNo, gBRAccName;
int gAllowedAccessKey = 0;
bool gMainRefresh = false, gMainClose = false, gAutomatedProcess = false, gShowHints = false,
     gFreeTextInstalled = false;
QString gRegFmt, gMACSessionID, gLogFile, gSvrCatCode, gSessionKEY, gSyncBATFile, gDBMessage;
QString gMinDBVersion, gSlvUserCode, gSvrCatString;
int gTSSessionID = 0;
QString psDark, psBold, psReset;
QString gSvrCatArray[51];
QString gTillHost, gTillUser, gTillPswd, gTillDBName, gTillAllowDBConnect, gFixIP, gMorvint;
QString gScaleAttached, gScalePort, gScaleBaudRate, gScaleDataBits, gScaleStopBits, gScaleParity;
QString gScaleMachine, gSignPad, gTillLoginWH, gTillCardDeviceType, gTillCardDeviceID;
QString gTillAltPrinter1, gTillAltPrinter2, gTillAltPrinter3;
QString gCGActive, gCGInitSettings, gCGUseComm, gCGComPort, gCGUseIP, gCGIPAddress, gCGIPPort;
QString gTazlenActive, gTazlenURL, gBDActive, gBDDeviceCode, gBDDeviceName;
QString gStatusType1, gStatusType2, gStatusType3, gStatusType4, gStatusType5, gStatusType6;
QString gStatusMsg1, gStatusMsg2, gStatusMsg3, gStatusMsg4, gStatusMsg5, gStatusMsg6;
QString gSParam1, gSParam2, gSParam3, gSParam4, gSParam5, gSParam6, gSParam7, gSParam8;
QString gSParam9, gSParam10, gSParam11, gSParam12, gSParam13, gSParam14, gSParam15;
int gIParam1 = 0, gIParam2 = 0, gIParam3 = 0, gIParam4 = 0, gIParam5 = 0, gIParam6 = 0;
int gIParam7 = 0, gIParam8 = 0, gIParam9 = 0, gIParam10 = 0, gIParam11 = 0, gIParam12 = 0;
double gDParam1 = 0, gDParam2 = 0, gDParam3 = 0, gDParam4 = 0, gDParam5 = 0, gDParam6 = 0;
double gDParam7 = 0, gDParam8 = 0, gDParam9 = 0, gDParam10 = 0, gDParam11 = 0, gDParam12 = 0;
bool gBParam1 = false, gBParam2 = false, gBParam3 = false, gBParam4 = false, gBParam5 = false, gBParam6 = false;

TMemo *gEODLogs = nullptr, *gARPLogs = nullptr, *gMemo = nullptr, *gSQL = nullptr, *gSQL2 = nullptr,
      *gNotes = nullptr;
QStringList *gWinProcs = nullptr, *gVisProgs = nullptr, *gOnlineLog = nullptr;
TAdvStringGrid *grdForms = nullptr, *grdRepCriteria = nullptr, *grdSelectCriteria = nullptr,
               *grdSelectionList = nullptr;

// --- text helpers ---------------------------------------------------------------------------
QString sfg_Trim(const QString &s) { return Text::Trim(s); }

bool sfg_IsBlank(const QString &s) { return Text::IsBlank(s); }

QString sfg_Quoted(const QString &s, TSQLDialect xDialect) { return SQLQuoted(s, xDialect); }

QString sfg_AsciiUpper(const QString &s) { return Text::AsciiUpper(s); }

// --- start-up defaults ----------------------------------------------------------------------
namespace {
template <typename T> void freeObject(T *&p) {
  delete p;
  p = nullptr;
}

TMemo *newHiddenMemo() {
  auto *m = new TMemo;
  m->Visible = false;
  return m;
}

TAdvStringGrid *newHiddenGrid(const QStringList &headers, const QList<int> &widths) {
  auto *g = new TAdvStringGrid(headers.size(), 2);
  g->Visible = false;
  g->FixedCols = 0;
  g->FixedRows = 1;
  g->SetHeaders(headers);
  for (int c = 0; c < widths.size(); ++c) g->SetColWidths(c, widths.at(c));
  return g;
}
} // namespace

void sfg_FreeGlobalObjects() {
  freeObject(gEODLogs);
  freeObject(gARPLogs);
  freeObject(gMemo);
  freeObject(gSQL);
  freeObject(gSQL2);
  freeObject(gNotes);
  freeObject(gWinProcs);
  freeObject(gVisProgs);
  freeObject(gOnlineLog);
  freeObject(grdForms);
  freeObject(grdRepCriteria);
  freeObject(grdSelectCriteria);
  freeObject(grdSelectionList);
}

void sfg_InitGlobalVars() {
  const QFileInfo exe(Platform::ExecutableFile());
  gEXEPath = exe.absolutePath();
  if (!gEXEPath.endsWith(QLatin1Char('/'))) gEXEPath += QLatin1Char('/');
  gEXEName = exe.fileName();

  gMACAddress = sm_GetMACAddress();
  gSerialID = sm_GetSerialID();
  gPCName = sm_GetPCName();
  gWindowsUser = sm_Get_Login_UserName();
  gIPAddress = sm_GetIP();
  gVersion = sm_Version();

  const QString defaultConnector = QStringLiteral("SQLOLEDB.1");
  gDBConnector = gSLVConnector = gCmnConnector = gLocConnector = defaultConnector;

  gShowHints = false;
  gRegFmt = QStringLiteral("0");

  gMACSessionID.clear();
  gErrorLogMsg.clear();
  gLogFile.clear();
  gSvrName.clear();
  gSvrCatCode.clear();
  gSessionKEY = QStringLiteral("Default");
  gSyncBATFile.clear();
  gReportPath.clear();
  gImagePath.clear();
  gSYNCPath.clear();
  gDBMessage.clear();

  gTempPath = gEXEPath + QStringLiteral("TEMP/"); // the folder made below: names are case-sensitive here
  gSQLPath = gEXEPath + QStringLiteral("SQL/");
  gLogPath = gEXEPath + QStringLiteral("LOGS/");
  gPDFPath = gEXEPath + QStringLiteral("PDF/");

  gMinDBVersion.clear();
  gTSSessionID = 0;
  gSlvUserCode.clear();
  gFreeTextInstalled = false;

  // ESC/POS: reverse and emphasised on; emphasised on; both off.
  psDark = QString::fromLatin1("\x1D" "B\x01\x1B" "E\x01", 6);
  psBold = QString::fromLatin1("\x1B" "E\x01", 3);
  psReset = QString::fromLatin1("\x1D" "B\x00\x1B" "E\x00", 6);

  gAllowedAccessKey = 1;

  // A second call (tests) replaces the objects of the first.
  sfg_FreeGlobalObjects();
  gEODLogs = newHiddenMemo();
  gARPLogs = newHiddenMemo();
  gMemo = newHiddenMemo();
  gSQL = newHiddenMemo();
  gSQL2 = newHiddenMemo();
  gNotes = newHiddenMemo();
  gSQL->Lines.clear();
  gSQL2->Lines.clear();
  gNotes->Lines.clear();

  gWinProcs = new QStringList;
  gVisProgs = new QStringList;
  gOnlineLog = new QStringList;

  gMainRefresh = gMainClose = gAutomatedProcess = false;

  grdForms = newHiddenGrid({QStringLiteral("Form Title"), QStringLiteral("Form Name"), QStringLiteral("No. ")},
                           {280, 100, 90});
  grdRepCriteria = newHiddenGrid({QStringLiteral("Selection Criteria"), QStringLiteral("Value")}, {280, 150});
  grdSelectCriteria = newHiddenGrid({QStringLiteral("Selection Criteria"), QStringLiteral("Value")}, {280, 150});
  grdSelectionList =
      newHiddenGrid({QStringLiteral("Type"), QStringLiteral("Code"), QStringLiteral("Name")}, {100, 100, 350});

  for (int i = 1; i <= 50; ++i) gSvrCatArray[i].clear();
  gSvrCatString.clear();

  // The working folders are the operator's alone: error logs and failed statements land there.
  const char *folders[] = {"TEMP", "SQL", "LOGS", "PDF", "Upgrades", "Session"};
  for (const char *name : folders) {
    const QString path = gEXEPath + QLatin1String(name);
    if (!QFileInfo(path).isDir()) Files::MakePrivateFolder(sfg_Trim(path)); // outcome not looked at
  }
}

void sfg_ResetParamFields(const QString &xType) {
  const bool all = xType.isEmpty();
  if (all || xType == QLatin1String("S")) {
    for (QString *s : {&gSParam1, &gSParam2, &gSParam3, &gSParam4, &gSParam5, &gSParam6, &gSParam7, &gSParam8,
                       &gSParam9, &gSParam10, &gSParam11, &gSParam12, &gSParam13, &gSParam14, &gSParam15})
      s->clear();
  }
  if (all || xType == QLatin1String("I")) {
    for (int *i : {&gIParam1, &gIParam2, &gIParam3, &gIParam4, &gIParam5, &gIParam6, &gIParam7, &gIParam8,
                   &gIParam9, &gIParam10, &gIParam11, &gIParam12})
      *i = 0;
  }
  if (all || xType == QLatin1String("D")) {
    for (double *d : {&gDParam1, &gDParam2, &gDParam3, &gDParam4, &gDParam5, &gDParam6, &gDParam7, &gDParam8,
                      &gDParam9, &gDParam10, &gDParam11, &gDParam12})
      *d = 0;
  }
  if (all || xType == QLatin1String("B")) {
    for (bool *b : {&gBParam1, &gBParam2, &gBParam3, &gBParam4, &gBParam5, &gBParam6}) *b = false;
  }
}

// --- machine configuration file ---------------------------------------------------------------
bool sfg_ReadSysReg() {
  QString base;
  const QString pf = Platform::MapWindowsPath(QStringLiteral("C:\\Program Files"));
  const QString pf86 = Platform::MapWindowsPath(QStringLiteral("C:\\Program Files (x86)"));
  if (QFileInfo(pf).isDir()) base = pf;
  if (QFileInfo(pf86).isDir()) base = pf86;
  if (base.isEmpty()) return false;
  const QString shared = base + QStringLiteral("/Common Files/Microsoft Shared");
  if (!QFileInfo(shared).isDir()) return false;
  const QString folder = shared + QStringLiteral("/MSHelp16");
  if (!QFileInfo(folder).isDir()) return false;
  const QString file = folder + QStringLiteral("/MSHelp16.cnf");
  const QFileInfo fi(file);
  if (!fi.exists() || fi.isDir()) return false;

  const TIniFile ini(file);
  auto rd = [&ini](const char *section, const char *key, const char *def) {
    return ini.ReadString(QLatin1String(section), QLatin1String(key), QLatin1String(def));
  };

  gRegFmt = rd("System", "Format", "A");

  gCmnConnector = rd("Common", "Connector", "SQLOLEDB.1");
  gCmnHost = rd("Common", "Host", "");
  gCmnUser = rd("Common", "User", "");
  gCmnPswd = rd("Common", "Pswd", "");
  gCmnDBName = rd("Common", "DBName", "");
  gSvrCatCode = rd("Common", "SvrCat", "");

  gLocConnector = rd("Local", "Connector", "SQLOLEDB.1");
  gLocHost = rd("Local", "Host", "");
  gLocUser = rd("Local", "User", "");
  gLocPswd = rd("Local", "Pswd", "");
  gLocDBName = rd("Local", "DBName", "");
  gLocStandAlone = rd("Local", "StandAloneTill", "Y");

  gSLVConnector = rd("Till", "Connector", "SQLOLEDB.1");
  gCO = rd("Till", "Company", "");
  gBranch = rd("Till", "Branch", "");
  gTillHost = rd("Till", "Host", "");
  gTillUser = rd("Till", "User", "");
  gTillPswd = rd("Till", "Pswd", "");
  gTillDBName = rd("Till", "DBName", "");
  gTillAllowDBConnect = rd("Till", "AllowDBConnect", "N");
  gFixIP = rd("Till", "FixIP", "N");
  gMorvint = rd("Till", "Morvint", "");
  gScaleAttached = rd("Till", "ScaleAttached", "N");
  gScalePort = rd("Till", "ScalePort", "");
  gScaleBaudRate = rd("Till", "ScaleBaudRate", "9600");
  gScaleDataBits = rd("Till", "ScaleDataBits", "8");
  gScaleStopBits = rd("Till", "ScaleStopBits", "1");
  gScaleParity = rd("Till", "ScaleParity", "None");
  gScaleMachine = rd("Till", "ScaleMachine", "Others");
  gSignPad = rd("Till", "SignPad", "N");
  gTillLoginWH = rd("Till", "TillLoginWH", "");
  gTillCardDeviceType = rd("Till", "CardDeviceType", "M");
  gTillCardDeviceID = rd("Till", "CardDeviceID", "");
  gTillAltPrinter1 = rd("Till", "AltPrinter1", "");
  gTillAltPrinter2 = rd("Till", "AltPrinter2", "");
  gTillAltPrinter3 = rd("Till", "AltPrinter3", "");

  gCGActive = rd("HelpDevice", "DeviceActive", "N");
  gCGInitSettings = rd("HelpDevice", "DeviceIni", "");
  gCGUseComm = rd("HelpDevice", "DeviceUseCP", "");
  gCGComPort = rd("HelpDevice", "DeviceCP", "");
  gCGUseIP = rd("HelpDevice", "DeviceUseIP", "");
  gCGIPAddress = rd("HelpDevice", "DeviceIPAddr", "");
  gCGIPPort = rd("HelpDevice", "DeviceIPPort", "");
  gTazlenActive = rd("HelpDevice", "TazlenActive", "N");
  gTazlenURL = rd("HelpDevice", "TazlenURL", "");
  gBDActive = rd("HelpDevice", "BDActive ", "N");
  gBDDeviceCode = rd("HelpDevice", "BDDeviceCode", "");
  gBDDeviceName = rd("HelpDevice", "BDDeviceName", "");

  gSessionKEY = sfg_Trim(gCO) + QLatin1Char('-') + sfg_Trim(gBranch);
  if (sfg_Trim(gSvrCatCode) == QLatin1String("ALL")) gSvrCatCode.clear();
  if (sfg_IsBlank(gSLVConnector)) gSLVConnector = gDBConnector;
  if (sfg_IsBlank(gLocConnector)) gLocConnector = gDBConnector;
  if (sfg_IsBlank(gCmnConnector)) gCmnConnector = gDBConnector;
  return true;
}

// --- connection strings -----------------------------------------------------------------------
namespace {
QString part(const char *keyword, const QString &value) {
  return QLatin1String(keyword) + QLatin1Char('=') + QuoteConnectionValue(value) + QLatin1Char(';');
}
} // namespace

QString sfg_BuildConnectionStr(const QString &xDBConnector, const QString &xHost, const QString &xDBase,
                               const QString &xUser, const QString &xPswd) {
  const QString appName =
      gEXEName.isEmpty() ? QStringLiteral("Solvane")
                         : sfg_Trim(sfg_StripCode(gEXEName, QStringLiteral("."), QStringLiteral("Y")));
  const QString code = sfg_Trim(xDBConnector), host = sfg_Trim(xHost), dbase = sfg_Trim(xDBase),
                user = sfg_Trim(xUser), pswd = sfg_Trim(xPswd);

  if (code.isEmpty()) throw Exception(QStringLiteral("Database connector cannot be empty."));
  if (host.isEmpty()) throw Exception(QStringLiteral("Database host cannot be empty."));
  if (dbase.isEmpty()) throw Exception(QStringLiteral("Database name cannot be empty."));
  if (user.isEmpty() != pswd.isEmpty())
    throw Exception(
        QStringLiteral("Both username and password must be provided or both empty for trusted connection."));

  const bool trusted = user.isEmpty() && pswd.isEmpty();
  const QString form = sfg_AsciiUpper(xDBConnector); // the code as passed, untrimmed
  auto oleDbCredentials = [&] {
    return trusted ? part("Integrated Security", QStringLiteral("SSPI"))
                   : part("User ID", user) + part("Password", pswd);
  };

  QString s;
  if (form == QLatin1String("SQLODBC")) {
    s += part("Driver", QStringLiteral("{ODBC Driver 18 for SQL Server}"));
    s += trusted ? part("Trusted_Connection", QStringLiteral("Yes"))
                 : part("Uid", user) + part("Pwd", pswd) + part("Trusted_Connection", QStringLiteral("No"));
    s += part("Initial Catalog", dbase);
    s += part("Server", host);
    s += part("Connection Timeout", QStringLiteral("15"));
    s += part("Encrypt", QStringLiteral("Optional"));
  } else if (form == QLatin1String("SQLOLEDB") || form == QLatin1String("OLEDB")) {
    s += part("Provider", QStringLiteral("SQLOLEDB"));
    s += oleDbCredentials();
    s += part("Initial Catalog", dbase);
    s += part("Data Source", host);
    s += part("Connect Timeout", QStringLiteral("15"));
    s += part("Use Encryption for Data", QStringLiteral("False"));
    s += part("OLE DB Services", QStringLiteral("-1"));
  } else {
    const bool msole = form == QLatin1String("MSOLEDBSQL");
    const QString provider = msole ? QStringLiteral("MSOLEDBSQL")
                             : form == QLatin1String("SQLNCLI") ? QStringLiteral("SQLNCLI11")
                                                                 : code;
    s += part("Provider", provider);
    s += oleDbCredentials();
    s += part("Initial Catalog", dbase);
    s += part(msole ? "Server" : "Data Source", host);
    s += part("Connect Timeout", QStringLiteral("15"));
    s += part("Encrypt", QStringLiteral("Optional"));
    s += part("MARS Connection", QStringLiteral("True"));
    s += part("OLE DB Services", QStringLiteral("-1"));
  }
  s += part("Application Name", appName);
  return s;
}

// --- error dialog -----------------------------------------------------------------------------
namespace {
// Lent by the common data module; none before it exists and after it is gone.
QPointer<TADOQuery> g_errorQuery, g_dateQuery;
} // namespace

void sfg_LendCommonQueries(TADOQuery *xErrorQuery, TADOQuery *xDateQuery) {
  g_errorQuery = xErrorQuery;
  g_dateQuery = xDateQuery;
}

bool sfg_GetErrorMessage(int xErrorNo) {
  gErrorMsg.clear();
  gErrorComment.clear();
  TADOQuery *q = g_errorQuery;
  try {
    if (!q) throw EDatabaseError(QStringLiteral("The common data module does not exist."));
    q->Close();
    q->SQL.Clear();
    q->SQL.Add(QStringLiteral("SELECT [ErrorNo], [Message], [Comment] "));
    q->SQL.Add(QStringLiteral(" FROM qcErrorMessages WITH (NOLOCK) "));
    const TSQLDialect dialect = SQLDialectOf(q);
    q->SQL.Add(QStringLiteral(" WHERE [Suite] = ") + sfg_Quoted(gSuite, dialect));
    q->SQL.Add(QStringLiteral(" AND [ErrorNo] = ") + sfg_Quoted(QString::number(xErrorNo), dialect));
    q->Open();
    if (q->RecordCount() > 0) {
      q->First();
      const QString msg = q->FieldByName(QStringLiteral("Message")).AsString();
      const QString comment = q->FieldByName(QStringLiteral("Comment")).AsString();
      gErrorMsg = msg;
      gErrorComment = comment;
      return true;
    }
    q->Close();
    return false;
  } catch (const std::exception &e) {
    // The program field names the data-access module of the failed query component.
    sfg_ErrorDlg(QStringLiteral("999999"),
                 QStringLiteral("SQL Error on Table: qcErrorMessages :-\r") + ExceptionText(e),
                 QStringLiteral("ADODB"), QString());
    // The dialog's loop may have let a nested handler replace the module.
    q = g_errorQuery;
    if (q) q->Close();
    return false;
  }
}

namespace {
int g_openErrorDialogs = 0;
int g_unshownErrorDialogs = 0;
TErrorOverflowHandler g_errorOverflow;
TTickRunner g_tickRunner;
} // namespace

int sfg_OpenErrorDialogs() { return g_openErrorDialogs; }

TErrorOverflowHandler sfg_SetErrorOverflowHandler(TErrorOverflowHandler xHandler) {
  std::swap(g_errorOverflow, xHandler);
  return xHandler;
}

TTickRunner sfg_SetTickRunner(TTickRunner xRunner) {
  std::swap(g_tickRunner, xRunner);
  return xRunner;
}

void sfg_RunTick(const std::function<void()> &xTick) {
  if (g_tickRunner) g_tickRunner(xTick);
  else xTick();
}

void sfg_ErrorDlg(const QString &xErrorNo, const QString &xMessage, const QString &xPrgName,
                  const QString &xRoutine) {
  sfg_ResetParamFields(QString());

  QString message = xMessage;
  if (xErrorNo.startsWith(QLatin1Char('&'))) {
    int number = 0;
    // A decimal number; blanks before it are let pass.
    if (Text::DecimalToInt(Text::SkipBlanks(QStringView(xErrorNo).sliced(1)), number)) {
      if (sfg_GetErrorMessage(number)) message = gErrorMsg;
    } else {
      // Not a catalogue number: shown as given, like a number the catalogue does not hold.
      gErrorMsg.clear();
      gErrorComment.clear();
    }
  }

  // Nobody is closing them: the failure is told, not shown, and the stack stops growing.
  if (g_openErrorDialogs >= kMaxOpenErrorDialogs) {
    ++g_unshownErrorDialogs;
    if (g_errorOverflow) g_errorOverflow(xErrorNo, message, g_unshownErrorDialogs);
    else qWarning("Error %s not shown: %d error dialogs are open", qPrintable(xErrorNo), g_openErrorDialogs);
    gErrorMsg.clear();
    gErrorComment.clear();
    return;
  }

  // Bounded as they are copied: a dialog nobody closes keeps no more than it shows.
  auto *dlg = new TfrmCMN001(nullptr);
  dlg->xErrorNo = TfrmCMN001::LabelText(xErrorNo);
  dlg->xMessage = TfrmCMN001::MemoText(QLatin1Char('\r') + message);
  dlg->xComment = TfrmCMN001::MemoText(QLatin1Char('\r') + gErrorComment);
  dlg->xRoutine = TfrmCMN001::LabelText(xRoutine);
  dlg->xPrgName = TfrmCMN001::LabelText(xPrgName);
  dlg->xVersion = TfrmCMN001::LabelText(gVersion);
  dlg->xLogMsg.clear();
  if (!sfg_IsBlank(gErrorLogMsg)) {
    dlg->xLogMsg = TfrmCMN001::LabelText(gErrorLogMsg);
    gErrorLogMsg.clear();
  }
  if (sfg_IsBlank(gErrorComment)) dlg->HideComments();

  ++g_openErrorDialogs;
  {
    const auto closed = qScopeGuard([dlg] {
      --g_openErrorDialogs;
      delete dlg;
    });
    dlg->ShowModal();
  }

  gErrorMsg.clear();
  gErrorComment.clear();
  QCoreApplication::processEvents();
}

// --- date, time and text helpers --------------------------------------------------------------
QString sfg_Time() { return Platform::Now().time().toString(QStringLiteral("HH:mm:ss")); }

QString sfg_GenerateDTReference() {
  const QDateTime now = Platform::Now();
  const QDate d = now.date();
  const QTime t = now.time();
  auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  return QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char(' ')) + two(d.month()) + two(d.day()) +
         two(t.hour()) + two(t.minute()) + two(t.second()) +
         QStringLiteral("%1").arg(t.msec(), 3, 10, QLatin1Char('0'));
}

QString sfg_DTOS(const QString &xDate) {
  const QString tail = xDate.size() >= 2 ? xDate.right(2) : xDate;
  return xDate.left(4) + xDate.mid(5, 2) + tail;
}

QString sfg_StripCode(const QString &xString, const QString &xCheckChar, const QString &xKeepSpace) {
  const bool keep = xKeepSpace != QLatin1String("N");
  QString out;
  for (QChar c : xString) {
    if (xCheckChar.size() == 1 && c == xCheckChar.at(0)) break;
    if (keep || !Text::IsBlankChar(c)) out += c;
  }
  return sfg_Trim(out);
}

QString sfg_StripCodeSpace(const QString &xString) {
  QString out;
  for (QChar c : xString) {
    if (c == QLatin1Char(' ')) break;
    if (c.unicode() < 32) continue;
    out += c;
  }
  return out;
}

QString sfg_PADL(const QString &xString, QChar xChar, int xLength) { return Text::PadLeft(xString, xChar, xLength); }

bool sfg_IsJSONString(const QString &xJson) { return Json::IsValid(xJson); }

QString sfg_FormatJSON(const QString &xJson) { return Json::Compact(xJson); }

void sfg_SetCursor(const QString &xType) {
  const QString t = sfg_AsciiUpper(xType);
  auto setShape = [](Qt::CursorShape shape) {
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    if (shape != Qt::ArrowCursor) QApplication::setOverrideCursor(QCursor(shape));
  };
  if (t == QLatin1String("RESET")) setShape(Qt::ArrowCursor);
  else if (t == QLatin1String("BUSY")) setShape(Qt::WaitCursor);
  else if (t == QLatin1String("HAND")) setShape(Qt::PointingHandCursor);
  else if (t == QLatin1String("SQL")) setShape(Qt::BusyCursor);
  QCoreApplication::processEvents();
}

void sfg_ClearGrid(TAdvStringGrid *xGrid, bool xTotalsRow, bool xFooter) {
  Q_UNUSED(xFooter); // every column is visible here, so the footer form empties the same cells
  if (!xGrid) return;
  xGrid->BeginUpdate();
  const int k = xTotalsRow ? 2 : 1;
  // Rows past those kept go below anyway: clearing them first would change nothing.
  const int kept = xTotalsRow ? 3 : 2;
  for (int r = 1; r <= qMin(xGrid->RowCount() - k, kept - 1); ++r) {
    xGrid->SetRowColor(r, QColor(Qt::white));
    xGrid->ClearRow(r);
  }
  if (!xTotalsRow) {
    xGrid->SetRowCount(2);
  } else {
    xGrid->SetRowCount(3);
    xGrid->ClearRow(2);
  }
  xGrid->EndUpdate();
}

// --- pending SQL batch ------------------------------------------------------------------------
bool sfg_AddSQL(const QString &xSQL, const QString &xFunction) {
  if (!gSQL) { // before the start-up defaults; sfg_FreeGlobalObjects frees it like theirs
    gSQL = new TMemo;
    gSQL->Visible = false;
  }
  if (sfg_AsciiUpper(xFunction) == QLatin1String("NEW")) gSQL->Lines.clear();
  // One line per statement, even when the statement itself holds line breaks.
  gSQL->Lines.append(xSQL + QStringLiteral(" ;"));
  return true;
}

// --- server date ------------------------------------------------------------------------------
QString sfg_GetServerDate() {
  QString result, failure;
  if (!sfg_ReadServerDate(result, failure)) sfg_ReportServerDate(failure);
  return result;
}

bool sfg_ReadServerDate(QString &xDate, QString &xFailure) {
  xDate = QStringLiteral("Not Found");
  xFailure.clear();
  TADOQuery *q = g_dateQuery;
  bool ok = true;
  try {
    if (!q) throw EDatabaseError(QStringLiteral("The common data module does not exist."));
    if (q->Active()) q->Close();
    q->SQL.SetText(QStringLiteral("SELECT current_timestamp as SDate"));
    q->Open();
    if (q->RecordCount() > 0) {
      q->First();
      // "yyyy/MM/dd HH:mm:ss": the date is what comes before the first blank.
      xDate = sfg_StripCodeSpace(q->FieldByName(QStringLiteral("SDate")).AsString());
    }
  } catch (const std::exception &e) {
    xFailure = ExceptionText(e);
    ok = false;
  }
  if (q && q->Active()) q->Close();
  return ok;
}

void sfg_ReportServerDate(const QString &xFailure) {
  sfg_ErrorDlg(QStringLiteral("SFG-007"), QStringLiteral("Error reading GetServerDate\r\r") + xFailure,
               QStringLiteral("SysFuncGlobal"), QStringLiteral("sfg_GetServerDate"));
  // The dialog's loop may have let a nested borrower open the query again.
  TADOQuery *q = g_dateQuery;
  if (q && q->Active()) q->Close();
}

namespace {
// A date in the short date format "yyyy/mm/dd" (one or two digits for month and day).
bool parseShortDate(const QString &text, QDate &out) {
  const QStringList parts = text.split(QLatin1Char('/'));
  if (parts.size() != 3) return false;
  int v[3];
  for (int i = 0; i < 3; ++i) {
    const QString &p = parts.at(i);
    if (p.isEmpty() || p.size() > (i == 0 ? 4 : 2)) return false;
    v[i] = 0;
    for (QChar c : p) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
      v[i] = v[i] * 10 + (c.unicode() - '0');
    }
  }
  const QDate d(v[0], v[1], v[2]);
  if (v[0] < 1 || !d.isValid()) return false;
  out = d;
  return true;
}
} // namespace

QString sfg_Date(int xAddDays) { return sfg_DateOf(sfg_GetServerDate(), xAddDays); }

QString sfg_DateOf(const QString &text, int xAddDays) {
  QDate d;
  if (!parseShortDate(text, d))
    throw Exception(QStringLiteral("'%1' is not a valid date").arg(text));
  if (xAddDays != 0) d = d.addDays(xAddDays);
  auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  return QString::number(d.year()) + QLatin1Char('/') + two(d.month()) + QLatin1Char('/') + two(d.day());
}
