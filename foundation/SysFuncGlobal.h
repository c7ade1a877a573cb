#pragma once
// Process-wide state shared by every part of the system, and the general helpers around it.
// Variables are read and written in place, on the UI thread only.
#include <QString>
#include <QStringList>
#include <functional>

#include "SQLLiteral.h"

class TADOQuery;
class TMemo;
class TAdvStringGrid;

// --- suite, user and program -------------------------------------------------------------
extern QString gSuite, gUserCode, gModCode, gSvrName, gEXEName, gEXETitle, gEXEPath;
extern QString gLogPath, gTempPath, gSQLPath, gPDFPath, gReportPath, gImagePath, gSYNCPath;
extern QString gPCName, gVersion, gSystemVersion;
extern QString gMACAddress, gSerialID, gWindowsUser, gIPAddress;

// --- last error --------------------------------------------------------------------------
extern QString gErrorMsg, gErrorComment, gErrorLogMsg;

// --- database connections ----------------------------------------------------------------
extern QString gDBConnector, gSLVConnector;
extern QString gCmnConnector, gCmnHost, gCmnUser, gCmnPswd, gCmnDBName;
extern QString gLocConnector, gLocHost, gLocUser, gLocPswd, gLocDBName, gLocString, gLocStandAlone;

// --- company, branch and period ----------------------------------------------------------
extern QString gCO, gBranch, gBRName;
extern int gAP;
extern QString gCmbCO, gCmbBranch, gAPFrom, gAPTo;

// --- user (loaded by the user check) -----------------------------------------------------
extern QString gUserPswd, gUserName, gUserEMail, gUserCellNo, gUseSession, gDefaultPrinter, gUserGroup;

// --- company details ---------------------------------------------------------------------
extern QString gCOName, gCOBusAdd1, gCOBusAdd2, gCOBusAdd3, gCOBusAdd4;
extern QString gCOPostAdd1, gCOPostAdd2, gCOPostAdd3, gCOPostAdd4;
extern QString gCOPhone, gCOFax, gCOEMail, gCORegNo, gCOVatNo, gCOWebSite;
extern QString gCOBankName, gCOBranchName, gCOBranchCode, gCOAccNo, gCOAccName;

// --- currency ----------------------------------------------------------------------------
extern QString gCCYActive, gCCY, gCCYDesc, gCCYSymbol, gCCYCode1, gCCYCOde2, gCCYCode3, gCCYCode4, gCCYCode5;
extern int gCCYNumCode;

// --- branch details ----------------------------------------------------------------------
extern QString gBRShortName, gBRBusAdd1, gBRBusAdd2, gBRBusAdd3, gBRBusAdd4;
extern QString gBRPostAdd1, gBRPostAdd2, gBRPostAdd3, gBRPostAdd4;
extern QString gBRPhone, gBRFax, gBREMail, gBRWebSite, gBRRegNo, gBRVATNo, gBROnline, gBRType;
extern QString gBRTrading, gBRCategory, gBRStatusBarColor, gBRBankName, gBRBranchName, gBRBranchCode;
extern QString gBRAccNo, gBRAccName;

// --- settings of the run -----------------------------------------------------------------
extern int gAllowedAccessKey;
extern bool gMainRefresh, gMainClose, gAutomatedProcess, gShowHints, gFreeTextInstalled;
extern QString gRegFmt, gMACSessionID, gLogFile, gSvrCatCode, gSessionKEY, gSyncBATFile, gDBMessage;
extern QString gMinDBVersion, gSlvUserCode, gSvrCatString;
extern int gTSSessionID;
extern QString psDark, psBold, psReset;
extern QString gSvrCatArray[51]; // indexes 1 to 50

// --- further keys of the machine configuration file (stored only) ------------------------
extern QString gTillHost, gTillUser, gTillPswd, gTillDBName, gTillAllowDBConnect, gFixIP, gMorvint;
extern QString gScaleAttached, gScalePort, gScaleBaudRate, gScaleDataBits, gScaleStopBits, gScaleParity;
extern QString gScaleMachine, gSignPad, gTillLoginWH, gTillCardDeviceType, gTillCardDeviceID;
extern QString gTillAltPrinter1, gTillAltPrinter2, gTillAltPrinter3;
extern QString gCGActive, gCGInitSettings, gCGUseComm, gCGComPort, gCGUseIP, gCGIPAddress, gCGIPPort;
extern QString gTazlenActive, gTazlenURL, gBDActive, gBDDeviceCode, gBDDeviceName;

// --- status-bar messages -----------------------------------------------------------------
extern QString gStatusType1, gStatusType2, gStatusType3, gStatusType4, gStatusType5, gStatusType6;
extern QString gStatusMsg1, gStatusMsg2, gStatusMsg3, gStatusMsg4, gStatusMsg5, gStatusMsg6;

// --- scratch slots -----------------------------------------------------------------------
extern QString gSParam1, gSParam2, gSParam3, gSParam4, gSParam5, gSParam6, gSParam7, gSParam8;
extern QString gSParam9, gSParam10, gSParam11, gSParam12, gSParam13, gSParam14, gSParam15;
extern int gIParam1, gIParam2, gIParam3, gIParam4, gIParam5, gIParam6;
extern int gIParam7, gIParam8, gIParam9, gIParam10, gIParam11, gIParam12;
extern double gDParam1, gDParam2, gDParam3, gDParam4, gDParam5, gDParam6;
extern double gDParam7, gDParam8, gDParam9, gDParam10, gDParam11, gDParam12;
extern bool gBParam1, gBParam2, gBParam3, gBParam4, gBParam5, gBParam6;

// --- hidden objects ----------------------------------------------------------------------
extern TMemo *gEODLogs, *gARPLogs, *gMemo, *gSQL, *gSQL2, *gNotes;
extern QStringList *gWinProcs, *gVisProgs, *gOnlineLog;
extern TAdvStringGrid *grdForms, *grdRepCriteria, *grdSelectCriteria, *grdSelectionList;

// --- start-up defaults -------------------------------------------------------------------
void sfg_InitGlobalVars();
void sfg_ResetParamFields(const QString &xType);
// Frees the hidden objects; the application's end does this.
void sfg_FreeGlobalObjects();

// --- machine configuration file and connection strings -----------------------------------
bool sfg_ReadSysReg();
// Raises std::runtime_error with the refusal text on bad settings.
QString sfg_BuildConnectionStr(const QString &xDBConnector, const QString &xHost, const QString &xDBase,
                               const QString &xUser, const QString &xPswd);

// --- error dialog ------------------------------------------------------------------------
void sfg_ErrorDlg(const QString &xErrorNo, const QString &xMessage, const QString &xPrgName,
                  const QString &xRoutine);

// At most this many error dialogs are open at once. Past it a failure is handed to the overflow
// handler (the service logs it) with the message whole, as a dialog would have got it, and the
// count of failures not shown so far; the last error is cleared as a closed dialog would clear it.
constexpr int kMaxOpenErrorDialogs = 10;
int sfg_OpenErrorDialogs();
using TErrorOverflowHandler = std::function<void(const QString &xErrorNo, const QString &xMessage, int xUnshown)>;
// Returns the handler it replaces.
TErrorOverflowHandler sfg_SetErrorOverflowHandler(TErrorOverflowHandler xHandler);

// The data modules' timer ticks (the common module's keep-alive) run through this runner, so
// that the application can run them as its own handlers: counted, so that a close or a command
// asked for inside a tick's reconnect dialogs waits for the tick, and held back while a tick may
// not open a dialog. The runner may keep the tick and run it later. Without one a tick runs at
// once. Returns the runner it replaces.
using TTickRunner = std::function<void(const std::function<void()> &xTick)>;
TTickRunner sfg_SetTickRunner(TTickRunner xRunner);
void sfg_RunTick(const std::function<void()> &xTick);

// The common database's queries that the error catalogue (xErrorQuery) and the server date
// (xDateQuery) borrow. The global common data module lends its qcQuery1 and qcLoadQuery1 when it
// is created and takes them back when it goes; without them both reads fail as a failed read does.
void sfg_LendCommonQueries(TADOQuery *xErrorQuery, TADOQuery *xDateQuery);

// Looks catalogue number xErrorNo of suite gSuite up in qcErrorMessages (common database).
// True when found: its message and comment are then in gErrorMsg and gErrorComment (both are
// emptied first). A failed read is reported in a nested error dialog.
bool sfg_GetErrorMessage(int xErrorNo);

// --- pending SQL batch -------------------------------------------------------------------
// Appends xSQL + " ;" as one line of gSQL; "NEW" (any case) as xFunction empties gSQL first.
bool sfg_AddSQL(const QString &xSQL, const QString &xFunction);

// --- server date -------------------------------------------------------------------------
// The common database's date as "yyyy/mm/dd", or "Not Found" (a failed read shows "SFG-007").
QString sfg_GetServerDate();
// The server date plus xAddDays as "yyyy/mm/dd"; raises Exception "'<text>' is not a valid
// date" when the server date cannot be read.
QString sfg_Date(int xAddDays);
// The two steps of sfg_GetServerDate, for a caller that must act before the operator sees a
// failure: the read without a dialog (false with the failure's message; the date "Not Found"
// when no row came back) ...
bool sfg_ReadServerDate(QString &xDate, QString &xFailure);
// ... and the "SFG-007" dialog of a failed read.
void sfg_ReportServerDate(const QString &xFailure);
// sfg_Date of a server-date text already read; raises as sfg_Date does.
QString sfg_DateOf(const QString &xServerDate, int xAddDays);

// --- date, time, text and JSON helpers ---------------------------------------------------
QString sfg_Time();
QString sfg_GenerateDTReference();
QString sfg_DTOS(const QString &xDate);
QString sfg_StripCode(const QString &xString, const QString &xCheckChar, const QString &xKeepSpace);
QString sfg_StripCodeSpace(const QString &xString);
QString sfg_PADL(const QString &xString, QChar xChar, int xLength);
bool sfg_IsJSONString(const QString &xJson);
QString sfg_FormatJSON(const QString &xJson);
void sfg_SetCursor(const QString &xType);
void sfg_ClearGrid(TAdvStringGrid *xGrid, bool xTotalsRow, bool xFooter);

// Leading and trailing characters of codes 0 to 32 removed (Text::Trim).
QString sfg_Trim(const QString &s);
// True when empty once trimmed (Text::IsBlank).
bool sfg_IsBlank(const QString &s);
// A value as an SQL string literal (SQLQuoted) in the dialect of the connection the statement
// runs on (SQLDialectOf its query): the one way a value enters SQL text.
QString sfg_Quoted(const QString &s, TSQLDialect xDialect);
// Upper case of the ASCII letters a to z only (Text::AsciiUpper).
QString sfg_AsciiUpper(const QString &s);
void sfg_StatusBarDisplay(class TAdvOfficeStatusBar *StatusBar, class TAdvOfficeStatusPanel *Panel, const class QRect &Rect); // paints one status-bar message panel
