#pragma once
// The service window: the day's queue rows, the log pane, START / STOP / ABORT and the start-up
// checks that run when it is first shown. Everything runs on the UI thread.
#include <QAbstractTableModel>
#include <QList>
#include <QSet>
#include <QFont>
#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <optional>

#include "ADODB.h"
#include "AdvGridView.h"
#include "SysFuncGlobal.h"
#include "TickTimer.h"
#include "WaitingRoom.h"

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class TAdvOfficeStatusBar;
class TAdvOfficeStatusPanel;
class TiotAMQPClassic;
class TDocQueues;
namespace Json {
class Value;
}

enum TLogMessageType { lmtInformation, lmtWarning, lmtError };
enum TLogDirection { ldNone, ldIn, ldOut };

enum TCloseAction { caNone, caHide, caFree, caMinimize };

class TfrmMAIN000 : public QMainWindow {
  Q_OBJECT
public:
  explicit TfrmMAIN000(QWidget *parent = nullptr);
  ~TfrmMAIN000() override;

  // --- components; each objectName equals its member name ---------------------------------
  QFrame *TitleBarPanel1 = nullptr;
  QGroupBox *grpHeader = nullptr;
  QLabel *Image2 = nullptr;
  QLabel *lblCaption = nullptr;
  QLabel *cxLabel2 = nullptr;
  QLabel *lblSoftwareName = nullptr;
  QLabel *lblVersion = nullptr;
  QLabel *lblCOName = nullptr;
  QGroupBox *grpFooter = nullptr;
  QPushButton *btnStart = nullptr;
  QPushButton *btnStop = nullptr;
  QPushButton *btnAbort = nullptr;
  QGroupBox *grpMain = nullptr;
  QTabWidget *pgMain = nullptr;
  QWidget *pgPage0 = nullptr;
  QWidget *pgPage1 = nullptr;
  TAdvGridView *grdLines = nullptr;
  QPlainTextEdit *memLog = nullptr;
  QFrame *AdvGroupBox1 = nullptr;
  QLabel *imgServerRed = nullptr;
  QLabel *imgServerGreen = nullptr;
  QLabel *lblConnectionStatus = nullptr;
  TAdvOfficeStatusBar *StatusBar1 = nullptr;
  TiotAMQPClassic *AMQP = nullptr;
  // Its ticks keep coming whatever dialog is open beneath them (TickTimer.h).
  TTickTimer *PollTimer = nullptr;
  QObject *ActionList1 = nullptr;
  QAction *acStart = nullptr;
  QAction *acStop = nullptr;
  QAction *acAbort = nullptr;

  // The command line as the program was started: the program, then up to four arguments.
  QStringList Arguments;

  // --- service settings and the values of the last message ------------------------------
  QString sSlvDBConnector, sSlvHost, sSlvDBase, sSlvUser, sSlvPswd;
  qint32 sTxnId = 0, sOrganisationId = 0, sDebOrgId = 0, sOrderId = 0;
  QString sResponse, sReference, sTimeStamp, sStatus, sTxnType, sCreatedByUser, sShopCode, sDebOrgName,
      sDebShopCode;
  double sAmount = 0, sFeeAmount = 0, sProfitAmount = 0;
  QString sSvrCO, sSvrBranch;
  QString sSvrAuto;
  QString sSvrStop;
  QString sSvrAppName;
  QString sSvrAppType, sSvrAppActive, sSvrStoreURL, sSvrOAuthConsumerKey, sSvrOAuthConsumerSecret;
  qint32 sSvrAppID = 0, sSvrFTPPort = 0;

  // --- start-up ---------------------------------------------------------------------------
  // The start-up sequence; the main block runs it once the window is shown.
  void FormShow(QObject *Sender);
  bool Check_EXE_Version();
  bool Extract_SSL_Libraries();
  bool Read_Services();

  // --- service control --------------------------------------------------------------------
  // START, STOP and ABORT never run inside one another: one asked for while another runs (or
  // while the start-up runs) waits and runs after it. A STOP or ABORT that waits holds the intake,
  // the ticks and the rebuilds until it has run; the keep-alive goes on, as STOP leaves the common
  // database open.
  void btnStartClick(QObject *Sender);
  void btnStopClick(QObject *Sender);
  void btnAbortClick(QObject *Sender);
  bool Login_to_Company();
  void PollTimerTimer(QObject *Sender);
  void FormClose(QObject *Sender, TCloseAction &Action);
  void DestroyGlobalGrids();

  // --- day grid and log pane --------------------------------------------------------------
  // Rebuilds the day grid (START, the poll tick): the server date first, whose failure leaves the
  // grid cleared and reaches the caller; then the day's rows, the first part at once and the rest
  // as events of their own. While a rebuild runs, this asks for one more right after it.
  void BuildGrid();
  // After a stored message: asks for a rebuild, merged with the requests that come until it runs.
  void RequestGridRebuild();
  // A rebuild reads the day's rows this many at a time, each part an event of its own, so a day of
  // many rows never holds up the intake for the whole read.
  static constexpr int kGridReadRows = 2000;
  void grdLinesGetAlignment(QObject *Sender, int ARow, int ACol, Qt::Alignment &HAlign, Qt::Alignment &VAlign);
  void WriteLog(const QString &xMessage, TLogMessageType LogMessageType, TLogDirection LogDirection);
  // The log pane's lines, first to last, as it shows them.
  QStringList LogLines() const;
  // The log pane's font: "Consolas" where that face is installed, the system's fixed font
  // otherwise.
  static QFont LogFont(const QStringList &xFamilies);

  // --- status bar -------------------------------------------------------------------------
  void StatusBar1DrawPanel(TAdvOfficeStatusBar *StatusBar, TAdvOfficeStatusPanel *Panel, const QRect &Rect);

  // --- broker (consumer and intake) -------------------------------------------------------
  bool ConnectToAMQP();
  bool FetchMessages();
  void AMQPConnected(QObject *Sender, int StatusCode, const QString &Description);
  void AMQPConnectionStatus(QObject *Sender, const QString &ConnectionEvent, int StatusCode,
                            const QString &Description);
  void AMQPDisconnected(QObject *Sender, int StatusCode, const QString &Description);
  void AMQPError(QObject *Sender, int ErrorCode, const QString &Description);
  void AMQPLog(QObject *Sender, int LogLevel, const QString &Message, const QString &LogType);
  void AMQPMessageIn(QObject *Sender, const QString &ChannelName, const QString &ConsumerTag, quint64 DeliveryTag,
                     bool Redelivered, const QString &Exchange, const QString &RoutingKey, qint64 MessageCount,
                     int &Accept);

  // --- message intake -----------------------------------------------------------------------
  // One delivery, given its body as delivered: checks, compacts and reads it, stores its row and
  // leaves in Accept how the broker is to settle it. AMQPMessageIn runs it with the body of the
  // current message event. An error leaving it has already set Accept to reject.
  void ReceiveMessage(const QByteArray &xBody, bool xRedelivered, int &Accept);
  // Reads member xPath of xObj into xValue (xDefault first); true when a value was read.
  bool TryGetJSONValue(const Json::Value *xObj, const QString &xPath, qint32 &xValue, qint32 xDefault);
  bool TryGetJSONValue(const Json::Value *xObj, const QString &xPath, double &xValue, double xDefault);
  bool TryGetJSONValue(const Json::Value *xObj, const QString &xPath, QString &xValue, const QString &xDefault);
  // Stores the last message's row; true when it was committed.
  bool WriteDocQueues();

  // Consumers with manual acknowledgement: unacknowledged deliveries per consumer, and consumers
  // per channel (starting one more cancels the oldest).
  static constexpr int kPrefetchCount = 4;
  static constexpr int kMaxConsumers = 3;

  // True once the close has run (tables freed, databases closed, termination asked for).
  bool Closed() const { return m_closed; }
  // True while the intake waits for the next poll tick after a fault that is not a message's.
  bool IntakePaused() const { return m_intakePaused; }
  // Largest message body read (SLVPAY_MAX_MESSAGE_BYTES, default 4 MiB); larger ones are refused.
  static qint64 MaxMessageBytes();
  // True while a close waits for the handlers under way to return or a delivery to settle.
  bool ClosePending() const { return m_room->Waits(Work::Close); }
  // True while work waits to begin: a command or the close for the handler under way to return,
  // or timer work for a delivery to settle or a STOP or ABORT to run.
  bool WorkWaiting() const { return !m_room->IsEmpty(); }

protected:
  void closeEvent(QCloseEvent *event) override;
  void showEvent(QShowEvent *event) override;

private:
  using Work = TWaitingRoom::Work;
  // What became of a row: committed; refused for the message's own content (dead-lettered); or
  // sent back to the queue for a fault that is not the message's (the store busy, full or gone,
  // the server date unreadable, the service's own values blank).
  enum class WriteResult { Stored, Refused, Requeued };

  // The service definition as Read_Services found it.
  struct ServiceRow {
    QString LocDBConnector, LocDBHost, LocDBDBase, LocDBUser, LocDBPswd, DefCO, DefBranch, AppID, AppName,
        AppType, AppActive, StoreURL, OAuthConsumerKey, OAuthConsumerSecret, FTPPort;
  };

  void buildLayout();
  void setUpDayGrid(QWidget *xPage);
  void setUpLogPane(QWidget *xPage);
  // WriteLog without its dispatch of waiting window messages.
  void appendLogLine(const QString &xMessage, TLogMessageType LogMessageType, TLogDirection LogDirection);
  void applyStylers();
  // START, STOP or ABORT (Work::Start, Stop or Abort).
  void runCommand(Work c);
  void execCommand(Work c);
  void doStart();
  void doStop();
  void doAbort();
  // The day grid's rebuild. scheduleGridWork holds the rule of when its work runs; gridWork is
  // what every event of it runs (each part, and a rebuild asked for meanwhile or after stored
  // messages).
  void scheduleGridWork();
  void gridWork();
  void gridStep();
  // Begins the rebuild asked for with its server date, and reads its first part.
  void startGridRebuild();
  // Reads the next part of the rebuild under way; once all are read, shows them.
  void readGridPart();
  void showGridRows();
  // Drops the rebuild under way and every request: the grid keeps what it shows.
  void cancelGridWork();
  // The server date a rebuild reads the day of; one that cannot be read clears the grid first.
  QString readGridDate();
  // As a failed rebuild leaves the grid: the header row and one empty data row, the widths as
  // they were. The rebuild under way goes with it.
  void clearGrid();
  // Runs a handler body: counts the nesting, turns an escaping error into the default report
  // (or, for broker events, lets it through to the component) and, once the outermost handler
  // returns, wakes what waits for it.
  void handler(const std::function<void()> &body, bool passErrors = false);
  // The window's rule for the work that waits (WaitingRoom.h). Nothing that may open a dialog
  // begins while a delivery is taken and not yet settled: that delivery, and every later one
  // behind it, would wait for someone to close a dialog that is not its own. Commands and the
  // close wait for the outermost handler as well, so nothing under way finds the store closed.
  bool mayBeginNow(Work work) const;
  // Holds the intake while it is paused or a STOP or ABORT waits: deliveries go back to the queue.
  void applyHold();
  bool intakeHeld() const { return m_intakePaused || m_room->StopsWaiting() > 0; }
  void showDefaultException(const QString &message);
  // The poll tick itself, once it may begin.
  void pollTick();
  WriteResult writeDocQueues(bool xRedelivered, int &Accept);
  // Sets Accept and, inside a message event, settles the delivery at once.
  void settleNow(int &Accept, int xAccept);
  // False once the message event's delivery may no longer be handled (see
  // TiotAMQPClassic::MessageValid); asked after anything that may have dispatched. Outside a
  // message event there is no delivery to lose: true.
  bool deliveryStands() const;
  void giveBackUnread(int &Accept);
  void pauseIntake(const QString &xReason);
  void resumeIntake();
  // True while the delivery that paused the intake is still handling its failure.
  bool pauseSettling() const;
  // Starts one consumer on the channel; false when that failed (then the connection was dropped
  // and made again).
  bool startConsumer();
  // Cancels the channel's consumers while the intake is paused and connected.
  void cancelConsumers();
  // Cancels one; one the broker knows no more is gone already, any other failure is logged.
  void cancelConsumer(const QString &tag);
  static QString faultText(TDBFault xFault);
  // Disconnects; a failure is logged, not raised.
  void dropConnection();
  bool alreadyStored(const TDocQueues &xRec);
  bool quiet() const { return m_closed || ClosePending(); }

  ServiceRow m_service;
  int m_depth = 0;
  bool m_closed = false;
  TWaitingRoom *m_room = nullptr; // the work that waits, the close among it
  // The rebuild under way: the day's rows read so far, kept apart from the grid until all are read.
  struct GridRead {
    QString co, branch, today;
    QVector<qint64> recIds;
    QVector<QColor> colours;
    // For each row, the data row the grid shows it in just so, or -1 and its cells in `fresh`
    // (ColCount() a row, after room for the header row).
    QVector<int> from;
    QVector<QString> fresh;
    qsizetype shownAt = 0; // how far the parts have come in the rows the grid shows
    qint64 costMs = 0;     // of its own work, without what ran between its parts
  };
  std::optional<GridRead> m_gridRead;
  QString m_gridAskedDate;           // a rebuild asked for by START or a tick, with the server date it read
  bool m_gridStale = false;          // a rebuild asked for by stored messages
  QTimer *m_gridTimer = nullptr;     // the next part, or the rebuild asked for
  qint64 m_gridCostMs = 0;           // what the last rebuild cost
  QVector<qint64> m_gridRecIds;      // the RecID of each data row the grid shows
  QStringList m_logLines{QString()}; // the pane starts with one empty line
  int m_messageDepth = 0; // message events under way (nested once settled, while their dialogs are open)
  bool m_intakePaused = false; // consumers cancelled after a fault that is not the message's
  // The message-event depth and the open error dialogs when the intake was last paused.
  int m_pauseMessageDepth = 0, m_pauseDialogs = 0;
  bool m_tickReportOpen = false; // a poll tick's error report is on screen
  QStringList m_consumerStarts;   // tags of consumer starts under way, innermost last
  QSet<QString> m_cancelledStarts; // of those, the ones cancelled before their start returned
  TErrorOverflowHandler m_oldOverflow;
  TTickRunner m_oldTickRunner;
};

extern TfrmMAIN000 *frmMAIN000;
// True while a connection attempt to the broker runs.
extern bool AMQPConnecting;
