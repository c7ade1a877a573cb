#include "MAIN000.h"

#include "ADODB.h"
#include "AMQPClassic.h"
#include "AdvOfficeStatusBar.h"
#include "DataCMN.h"
#include "DataSLV.h"
#include "DataSYS.h"
#include "Exception.h"
#include "Json.h"
#include "Platform.h"
#include "RegionalSettings.h"
#include "SysFuncGlobal.h"
#include "SysFuncSolvane.h"
#include "SysLoadCommon.h"
#include "SysLoadData.h"
#include "SysLogIn.h"
#include "SysMachine.h"
#include "Text.h"
#include "qpDocQueues.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTabWidget>
#include <QTextBlock>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <limits>
#include <vector>

TfrmMAIN000 *frmMAIN000 = nullptr;
bool AMQPConnecting = false;

// The resource initialiser must be called from the global namespace.
static void initSslResources() { Q_INIT_RESOURCE(openssl); }

namespace {

const QString kUnit = QStringLiteral("MAIN000");
const int kLogCap = 2000; // lines kept before a new one
const int kBrokerPort = 5671;

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

// Ends the message loop, but only from its outermost level: exiting from inside a nested loop
// (a dialog, a blocking broker call) would make every loop return at once. Without a running
// loop there is nothing to end, and an exit then would make every later loop return at once.
void terminateApplication() {
  if (!QCoreApplication::instance()) return;
  const int level = QThread::currentThread()->loopLevel();
  if (level == 0) return;
  if (level > 1) {
    QTimer::singleShot(20, QCoreApplication::instance(), &terminateApplication);
    return;
  }
  QCoreApplication::exit(0);
}

QPixmap serverPicture(const QColor &colour) {
  QPixmap pic(18, 18);
  pic.fill(Qt::transparent);
  QPainter p(&pic);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(colour.darker(150));
  p.setBrush(QColor(0x50, 0x50, 0x58));
  p.drawRoundedRect(QRectF(2.5, 1.5, 13, 15), 2, 2);
  p.setBrush(colour);
  p.drawEllipse(QRectF(5.5, 11, 4, 4));
  p.setPen(QColor(0xB0, 0xB0, 0xB8));
  p.drawLine(5, 5, 13, 5);
  p.drawLine(5, 8, 13, 8);
  return pic;
}

QPixmap headerPicture() {
  QPixmap pic(64, 64);
  pic.fill(Qt::transparent);
  QPainter p(&pic);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1E, 0x5A, 0x9C));
  p.drawRoundedRect(QRectF(4, 14, 56, 36), 6, 6);
  p.setBrush(QColor(0x10, 0x30, 0x58));
  p.drawRect(QRectF(4, 22, 56, 8));
  p.setBrush(QColor(0xF2, 0xC1, 0x4E));
  p.drawRoundedRect(QRectF(10, 36, 14, 9), 2, 2);
  return pic;
}

// The design widths of the day grid's columns.
const int kGridWidths[15] = {100, 114, 80, 80, 80, 100, 70, 86, 115, 70, 103, 75, 90, 110, 98};
const char *const kGridHeaders[15] = {"Transaction #Id", "Reference",    "Amount",          "Fee Amount",
                                      "Profit Amount",   "Time Stamp",   "Status",          "Type",
                                      "Created By",      "Order #Id",    "Organisation #Id", "Shop Code",
                                      "Debit Org. Id",   "Debit Org. Name", "Debit Shop Code"};

} // namespace

// --- grid data and view ----------------------------------------------------------------------

TGridModel::TGridModel(int colCount, int rowCount, QObject *parent)
    : QAbstractTableModel(parent), TAdvStringGrid(colCount, rowCount) {
  m_shownRows = qMax(0, RowCount() - FixedRows);
  m_shownCols = ColCount();
}

int TGridModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_shownRows; }

int TGridModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_shownCols; }

QVariant TGridModel::alignment(int row, int col) const {
  Qt::Alignment h = Qt::AlignLeft, v = Qt::AlignTop;
  if (OnGetAlignment) OnGetAlignment(row, col, h, v);
  return QVariant::fromValue(h | v);
}

QVariant TGridModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid()) return QVariant();
  const int row = index.row() + FixedRows;
  switch (role) {
  case Qt::DisplayRole:
    return Cells(index.column(), row);
  case Qt::BackgroundRole: {
    const QColor c = RowColor(row);
    return c == QColor(Qt::white) ? QVariant() : QVariant(c);
  }
  case Qt::TextAlignmentRole:
    return alignment(row, index.column());
  default:
    return QVariant();
  }
}

QVariant TGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return QVariant();
  if (role == Qt::DisplayRole) return Cells(section, 0);
  if (role == Qt::TextAlignmentRole) return alignment(0, section);
  return QVariant();
}

void TGridModel::Changed() {
  const int rows = qMax(0, RowCount() - FixedRows);
  const int cols = ColCount();
  if (cols != m_shownCols) {
    beginResetModel();
    m_shownRows = rows;
    m_shownCols = cols;
    endResetModel();
    return;
  }
  // Row inserts and removals keep the view's column widths, which a reset would lose.
  if (rows > m_shownRows) {
    beginInsertRows(QModelIndex(), m_shownRows, rows - 1);
    m_shownRows = rows;
    endInsertRows();
  } else if (rows < m_shownRows) {
    beginRemoveRows(QModelIndex(), rows, m_shownRows - 1);
    m_shownRows = rows;
    endRemoveRows();
  }
  if (rows > 0 && cols > 0) emit dataChanged(index(0, 0), index(rows - 1, cols - 1));
  if (cols > 0) emit headerDataChanged(Qt::Horizontal, 0, cols - 1);
}

// An insert below the header into a grid the view is in step with is told as that insert, so
// the view keeps its scroll position, selection and widths; otherwise Changed() catches up.
void TGridModel::RowsAboutToBeInserted(int row, int count) {
  m_inserting = row >= FixedRows && m_shownCols == ColCount() && m_shownRows == qMax(0, RowCount() - FixedRows);
  if (m_inserting) beginInsertRows(QModelIndex(), row - FixedRows, row - FixedRows + count - 1);
}

void TGridModel::RowsInserted(int row, int count) {
  Q_UNUSED(row);
  if (!m_inserting) return;
  m_inserting = false;
  m_shownRows += count;
  endInsertRows();
}

TAdvGridView::TAdvGridView(int colCount, int rowCount, QWidget *parent)
    : QTableView(parent), m_grid(new TGridModel(colCount, rowCount, this)) {
  setModel(m_grid);
  verticalHeader()->hide(); // no fixed column
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(22);
  horizontalHeader()->setFixedHeight(22);
  horizontalHeader()->setHighlightSections(false);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
}

void TAdvGridView::AutoSizeColumn(int col) { resizeColumnToContents(col); }

// --- the window ------------------------------------------------------------------------------

TfrmMAIN000::TfrmMAIN000(QWidget *parent) : QMainWindow(parent) {
  if (!frmMAIN000) frmMAIN000 = this;
  setObjectName(QStringLiteral("frmMAIN000"));
  Arguments = QCoreApplication::arguments();
  buildLayout();
  // Error dialogs beyond the bound are logged here instead; the text may hold a message's.
  m_oldOverflow = sfg_SetErrorOverflowHandler([this](const QString &no, const QString &message, int unshown) {
    WriteLog(QStringLiteral("Error %1 not shown (%2 error dialogs open, %3 not shown so far): %4")
                 .arg(no)
                 .arg(sfg_OpenErrorDialogs())
                 .arg(unshown)
                 .arg(Text::EscapeControls(message)),
             lmtError, ldNone);
  });
}

TfrmMAIN000::~TfrmMAIN000() {
  sfg_SetErrorOverflowHandler(m_oldOverflow);
  if (frmMAIN000 == this) frmMAIN000 = nullptr;
}

qint64 TfrmMAIN000::MaxMessageBytes() {
  bool ok = false;
  const qint64 v = qEnvironmentVariable("SLVPAY_MAX_MESSAGE_BYTES").trimmed().toLongLong(&ok);
  return ok && v > 0 ? v : qint64(4) * 1024 * 1024;
}

void TfrmMAIN000::buildLayout() {
  setWindowTitle(QStringLiteral("SOLVANE RETAIL SOFTWARE\u00AE: TRADORIA PAYMENT QUEUES"));
  auto named = [](QObject *o, const char *name) { o->setObjectName(QLatin1String(name)); };

  auto *central = new QWidget(this);
  setCentralWidget(central);
  auto *outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Title strip.
  TitleBarPanel1 = new QFrame(central);
  named(TitleBarPanel1, "TitleBarPanel1");
  TitleBarPanel1->setFixedHeight(31);
  TitleBarPanel1->setStyleSheet(QStringLiteral("background-color: #1E3A5F; color: white;"));
  {
    auto *l = new QHBoxLayout(TitleBarPanel1);
    l->setContentsMargins(10, 0, 10, 0);
    auto *title = new QLabel(windowTitle(), TitleBarPanel1);
    l->addWidget(title);
  }
  outer->addWidget(TitleBarPanel1);

  // Header.
  grpHeader = new QGroupBox(central);
  named(grpHeader, "grpHeader");
  grpHeader->setFixedHeight(86);
  Image2 = new QLabel(grpHeader);
  named(Image2, "Image2");
  Image2->setPixmap(headerPicture());
  Image2->setGeometry(10, 11, 64, 64);
  lblCaption = new QLabel(QStringLiteral("TRADORIA PAYMENT QUEUES"), grpHeader);
  named(lblCaption, "lblCaption");
  {
    QFont f = lblCaption->font();
    f.setPointSize(16);
    f.setBold(true);
    lblCaption->setFont(f);
  }
  lblCaption->setGeometry(84, 6, 560, 30);
  cxLabel2 = new QLabel(QStringLiteral("Tradoria is a payment, cash management, and order processing system that "
                                       "allows users to make and receive payments, sell vouchers, and store cash."),
                        grpHeader);
  named(cxLabel2, "cxLabel2");
  cxLabel2->setWordWrap(true);
  cxLabel2->setGeometry(84, 38, 600, 40);
  lblSoftwareName = new QLabel(QStringLiteral("Solvane Retail Software\u00AE"), grpHeader);
  named(lblSoftwareName, "lblSoftwareName");
  lblSoftwareName->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblSoftwareName->setGeometry(690, 6, 300, 22);
  lblVersion = new QLabel(QStringLiteral("13.38.42"), grpHeader);
  named(lblVersion, "lblVersion");
  lblVersion->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblVersion->setGeometry(690, 30, 300, 20);
  lblCOName = new QLabel(QStringLiteral("Company Information"), grpHeader);
  named(lblCOName, "lblCOName");
  lblCOName->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblCOName->setGeometry(490, 54, 500, 22);
  outer->addWidget(grpHeader);

  // Main part: pager and connection strip.
  grpMain = new QGroupBox(central);
  named(grpMain, "grpMain");
  auto *mainLayout = new QVBoxLayout(grpMain);
  mainLayout->setContentsMargins(4, 4, 4, 0);
  mainLayout->setSpacing(0);
  pgMain = new QTabWidget(grpMain);
  named(pgMain, "pgMain");
  pgPage0 = new QWidget;
  named(pgPage0, "pgPage0");
  pgPage1 = new QWidget;
  named(pgPage1, "pgPage1");
  pgMain->addTab(pgPage0, QStringLiteral("Queues"));
  pgMain->addTab(pgPage1, QStringLiteral("Logs"));

  grdLines = new TAdvGridView(15, 2, pgPage0);
  named(grdLines, "grdLines");
  grdLines->Grid()->FixedRows = 1;
  grdLines->Grid()->FixedCols = 0;
  for (int c = 0; c < 15; ++c) {
    grdLines->Grid()->SetCells(c, 0, QLatin1String(kGridHeaders[c]));
    grdLines->setColumnWidth(c, kGridWidths[c]);
  }
  grdLines->Grid()->OnGetAlignment = [this](int row, int col, Qt::Alignment &h, Qt::Alignment &v) {
    grdLinesGetAlignment(grdLines, row, col, h, v);
  };
  {
    auto *l = new QVBoxLayout(pgPage0);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(grdLines);
  }

  memLog = new QPlainTextEdit(pgPage1);
  named(memLog, "memLog");
  memLog->setReadOnly(true);
  memLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  {
    QFont f(QStringLiteral("Consolas"));
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    memLog->setFont(f);
    auto *l = new QVBoxLayout(pgPage1);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(memLog);
  }
  mainLayout->addWidget(pgMain, 1);

  AdvGroupBox1 = new QFrame(grpMain);
  named(AdvGroupBox1, "AdvGroupBox1");
  AdvGroupBox1->setFixedHeight(25);
  imgServerRed = new QLabel(AdvGroupBox1);
  named(imgServerRed, "imgServerRed");
  imgServerRed->setPixmap(serverPicture(QColor(0xE0, 0x30, 0x30)));
  imgServerRed->setGeometry(4, 3, 18, 18);
  imgServerRed->hide();
  imgServerGreen = new QLabel(AdvGroupBox1);
  named(imgServerGreen, "imgServerGreen");
  imgServerGreen->setPixmap(serverPicture(QColor(0x30, 0xC0, 0x50)));
  imgServerGreen->setGeometry(4, 3, 18, 18);
  imgServerGreen->hide();
  lblConnectionStatus = new QLabel(AdvGroupBox1);
  named(lblConnectionStatus, "lblConnectionStatus");
  lblConnectionStatus->setGeometry(28, 3, 900, 18);
  mainLayout->addWidget(AdvGroupBox1);
  outer->addWidget(grpMain, 1);

  // Footer with the three commands.
  grpFooter = new QGroupBox(central);
  named(grpFooter, "grpFooter");
  grpFooter->setFixedHeight(56);
  {
    auto *l = new QHBoxLayout(grpFooter);
    l->setContentsMargins(8, 6, 8, 6);
    btnStart = new QPushButton(QStringLiteral("START"), grpFooter);
    named(btnStart, "btnStart");
    btnStart->setToolTip(QStringLiteral("F10"));
    btnStop = new QPushButton(QStringLiteral("STOP"), grpFooter);
    named(btnStop, "btnStop");
    btnAbort = new QPushButton(QStringLiteral("ABORT"), grpFooter);
    named(btnAbort, "btnAbort");
    for (QPushButton *b : {btnStart, btnStop, btnAbort}) {
      b->setMinimumSize(110, 36);
      b->setAutoDefault(false);
    }
    l->addWidget(btnStart);
    l->addWidget(btnStop);
    l->addStretch(1);
    l->addWidget(btnAbort);
  }
  outer->addWidget(grpFooter);

  StatusBar1 = new TAdvOfficeStatusBar(central);
  named(StatusBar1, "StatusBar1");
  {
    TAdvOfficeStatusPanel *p0 = StatusBar1->AddPanel();
    p0->Text = QStringLiteral("MAIN000");
    p0->Width = 80;
    p0->Alignment = Qt::AlignHCenter;
    p0->Dark = true;
    TAdvOfficeStatusPanel *p1 = StatusBar1->AddPanel();
    p1->Text = QStringLiteral("Tradoria\u2122 RabbitMQ Payment Queue");
    p1->Width = 759;
    p1->Alignment = Qt::AlignHCenter;
    TAdvOfficeStatusPanel *p2 = StatusBar1->AddPanel();
    p2->Width = 50;
    p2->DateFormat = QStringLiteral("yyyy/mm/dd");
    p2->TimeFormat = QStringLiteral("hh:nn:ss");
  }
  StatusBar1->OnDrawPanel = [this](TAdvOfficeStatusBar *bar, TAdvOfficeStatusPanel *panel, const QRect &r) {
    StatusBar1DrawPanel(bar, panel, r);
  };
  outer->addWidget(StatusBar1);

  // The broker component.
  AMQP = new TiotAMQPClassic(this);
  AMQP->setObjectName(QStringLiteral("AMQP"));
  AMQP->SetTimeout(5);
  AMQP->SetPrefetchCount(kPrefetchCount);
  AMQP->SetMaxConsumersPerChannel(kMaxConsumers);
  AMQP->SetMaxMessageSize(MaxMessageBytes());
  connect(AMQP, &TiotAMQPClassic::OnConnected, this,
          [this](int code, const QString &d) { AMQPConnected(AMQP, code, d); });
  connect(AMQP, &TiotAMQPClassic::OnConnectionStatus, this,
          [this](const QString &ev, int code, const QString &d) { AMQPConnectionStatus(AMQP, ev, code, d); });
  connect(AMQP, &TiotAMQPClassic::OnDisconnected, this,
          [this](int code, const QString &d) { AMQPDisconnected(AMQP, code, d); });
  connect(AMQP, &TiotAMQPClassic::OnError, this,
          [this](int code, const QString &d) { AMQPError(AMQP, code, d); });
  connect(AMQP, &TiotAMQPClassic::OnLog, this,
          [this](int level, const QString &m, const QString &t) { AMQPLog(AMQP, level, m, t); });
  // Direct: the accept value is a reference into the component's call.
  connect(
      AMQP, &TiotAMQPClassic::OnMessageIn, this,
      [this](const QString &channel, const QString &tag, quint64 delivery, bool redelivered, const QString &exchange,
             const QString &key, qint64 count, int &accept) {
        AMQPMessageIn(AMQP, channel, tag, delivery, redelivered, exchange, key, count, accept);
      },
      Qt::DirectConnection);

  m_gridTimer = new QTimer(this);
  m_gridTimer->setSingleShot(true);
  m_gridTimer->setInterval(kGridRebuildDelayMs);
  connect(m_gridTimer, &QTimer::timeout, this, [this] {
    if (quiet()) return;
    // A rebuild under way (this fired from one of its dispatches) may have read its rows before
    // the request: ask again for after it.
    if (m_gridBuilding) {
      m_gridTimer->start();
      return;
    }
    handler([this] {
      try {
        RefreshGrid();
      } catch (const std::exception &e) {
        // The failing read has shown its own dialog; the next request or tick tries again.
        WriteLog(QStringLiteral("[BuildGrid] ") + errorText(e), lmtError, ldNone);
      }
    });
  });

  PollTimer = new QTimer(this);
  named(PollTimer, "PollTimer");
  PollTimer->setInterval(5000);
  connect(PollTimer, &QTimer::timeout, this, [this] { PollTimerTimer(PollTimer); });

  // The shortcuts belong to the window, so they act whichever buttons are shown.
  ActionList1 = new QObject(this);
  named(ActionList1, "ActionList1");
  auto makeAction = [this](const char *name, const QString &text, const QKeySequence &key) {
    auto *a = new QAction(text, this);
    a->setObjectName(QLatin1String(name));
    a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a);
    return a;
  };
  acStart = makeAction("acStart", QStringLiteral("START"), QKeySequence(Qt::Key_F10));
  acStop = makeAction("acStop", QStringLiteral("STOP"), QKeySequence(Qt::Key_F5));
  acAbort = makeAction("acAbort", QStringLiteral("ABORT"), QKeySequence(Qt::Key_Escape));
  connect(acStart, &QAction::triggered, this, [this] { btnStartClick(acStart); });
  connect(acStop, &QAction::triggered, this, [this] { btnStopClick(acStop); });
  connect(acAbort, &QAction::triggered, this, [this] { btnAbortClick(acAbort); });
  connect(btnStart, &QPushButton::clicked, this, [this] { btnStartClick(btnStart); });
  connect(btnStop, &QPushButton::clicked, this, [this] { btnStopClick(btnStop); });
  connect(btnAbort, &QPushButton::clicked, this, [this] { btnAbortClick(btnAbort); });

  if (sData) {
    StatusBar1->setStyleSheet(sData->StatusBarWhite.StyleSheet);
    pgMain->setStyleSheet(sData->PageStylerWhite.StyleSheet);
  }

  resize(1000, 624);
  if (QScreen *s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
}

// --- handlers and their nesting --------------------------------------------------------------

template <typename F> void TfrmMAIN000::handler(F &&body, bool passErrors) {
  ++m_depth;
  std::exception_ptr pass;
  QString failure;
  bool failed = false;
  try {
    body();
  } catch (const std::exception &e) {
    if (passErrors) pass = std::current_exception();
    else failed = true, failure = errorText(e);
  } catch (...) {
    if (passErrors) pass = std::current_exception();
    else failed = true, failure = QStringLiteral("Unknown error");
  }
  if (failed) showDefaultException(failure);
  --m_depth;
  afterHandler();
  if (pass) std::rethrow_exception(pass);
}

void TfrmMAIN000::afterHandler() {
  if (m_depth != 0) return;
  if (m_closePending && !m_closed) {
    m_closePending = false;
    close();
    return;
  }
  // Commands asked for inside a tick or a delivery run now, with nothing under way below them.
  if (!m_commandQueue.isEmpty() && !m_commandRunning && !quiet()) runCommand(m_commandQueue.takeFirst());
}

void TfrmMAIN000::showDefaultException(const QString &message) {
  QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), message, QMessageBox::Ok,
                  isVisible() ? this : nullptr);
  box.exec();
}

void TfrmMAIN000::closeEvent(QCloseEvent *event) {
  if (m_closed) {
    event->accept();
    return;
  }
  // A close asked for inside a handler waits until the outermost handler returns, so nothing
  // under way finds its tables freed or its databases closed.
  if (m_depth > 0) {
    m_closePending = true;
    event->ignore();
    return;
  }
  m_closePending = false;
  TCloseAction action = caHide;
  FormClose(this, action);
  event->accept();
}

// --- start-up --------------------------------------------------------------------------------

void TfrmMAIN000::FormShow(QObject *Sender) {
  Q_UNUSED(Sender);
  if (m_closed) return;
  handler([this] {
    m_commandRunning = true;
    struct Reset {
      bool &b;
      ~Reset() { b = false; }
    } reset{m_commandRunning};

    try {
      // 1. Regional settings of the default locale; failures do not matter here.
      const QString locale = RegionalSettings::SystemDefaultLocale();
      RegionalSettings::SetLocaleInfo(locale, RegionalSettings::LocaleItem::SDate, QStringLiteral("/"));
      RegionalSettings::SetLocaleInfo(locale, RegionalSettings::LocaleItem::SShortDate, QStringLiteral("yyyy/MM/dd"));
      RegionalSettings::SetLocaleInfo(locale, RegionalSettings::LocaleItem::STimeFormat, QStringLiteral("HH:mm:ss"));

      // 2. The process's own formats: "." decimals and yyyy/mm/dd dates everywhere. The data
      // layer and the helpers write both explicitly; the default locale follows them.
      QLocale::setDefault(QLocale::c());

      // 3.
      sfg_InitGlobalVars();
      sfslv_InitSystem();

      // 4.
      gSuite = QStringLiteral("SOLVANE");
      gUserCode = QStringLiteral("VANTIK");
      gModCode = QStringLiteral("SYS");
      gSvrName = QStringLiteral("RQSVR");
      gEXEName = QStringLiteral("slvPay");
      gTempPath = QFileInfo(Platform::ExecutableFile()).absolutePath() + QStringLiteral("/TEMP/");

      // 5.
      for (int i = 1; i < Arguments.size() && i <= 4; ++i) {
        const QString &a = Arguments.at(i);
        if (i == 1) sSvrAppName = a;
        else if (i == 2) sSvrCO = a;
        else if (i == 3) sSvrBranch = a;
        else sSvrAuto = a;
      }

      // 6.
      WriteLog(QStringLiteral("Loading machine registration information..."), lmtInformation, ldOut);
      if (!sfg_ReadSysReg()) {
        sfg_ErrorDlg(QStringLiteral("000-001"), QStringLiteral("This Machine is NOT Registered to Use SOLVANE"), kUnit,
                     QStringLiteral("FormShow"));
        close();
        return;
      }
      WriteLog(QStringLiteral("Machine registration information loaded."), lmtInformation, ldIn);

      // 7.
      WriteLog(QStringLiteral("Connecting Common DB..."), lmtInformation, ldOut);
      if (!cData->ConnectDB_Common()) {
        sfg_ErrorDlg(QStringLiteral("000-002"), gErrorMsg, kUnit, QStringLiteral("FormShow"));
        close();
        return;
      }
      WriteLog(QStringLiteral("Connected to Common DB."), lmtInformation, ldIn);

      // 8.
      gEXETitle = slc_GetEXETitle(gEXEName);
      gAllowedAccessKey = 4;
      QGuiApplication::setApplicationDisplayName(gEXETitle);
      gVersion = sm_Version();

      // 9.
      if (!Check_EXE_Version()) {
        sfg_ErrorDlg(QStringLiteral("000-003"), QStringLiteral("Version Checking Error") + gErrorMsg, kUnit,
                     QStringLiteral("FormShow"));
        sfg_SetCursor(QStringLiteral("RESET"));
        close();
        return;
      }

      // 10.
      Extract_SSL_Libraries();

      // 11.
      if (!Read_Services()) {
        close();
        return;
      }

      // 12.
      lblVersion->setText(gVersion);
      pgMain->setCurrentWidget(pgPage0);
      btnStart->setFocus();

      // 13.
      if (sSvrAuto == QLatin1String("AUTO") && !quiet()) doStart();
    } catch (const std::exception &e) {
      showDefaultException(errorText(e));
    }
    drainCommands();
  });
}

bool TfrmMAIN000::Check_EXE_Version() {
  WriteLog(QStringLiteral("Validation application version..."), lmtInformation, ldOut);
  gErrorMsg.clear();

  QString pgm = gEXEName;
  pgm = pgm.mid(qMax(pgm.lastIndexOf(QLatin1Char('/')), pgm.lastIndexOf(QLatin1Char('\\'))) + 1);
  if (pgm.contains(QLatin1Char('.'))) pgm = pgm.left(pgm.indexOf(QLatin1Char('.')));

  TADOQuery *q = cData->qcLoadQuery1;
  const QString routine = QStringLiteral("Check_EXE_Version");
  QString recorded;
  try {
    sfslv_OpenQuery(q, {QStringLiteral("SELECT [Version], [Description] FROM qcVersions"),
                        QStringLiteral(" WHERE [PgmName] = ") + sfg_Quoted(pgm)});
    if (q->Eof()) {
      q->Close();
      sfg_ErrorDlg(QStringLiteral("000-004"), QStringLiteral("No VERSION Data Found for Program: ") + pgm,
                   sfslv_QueryUnitName(q), routine);
      return false;
    }
    recorded = q->FieldByName(QStringLiteral("Version")).AsString();
    if (sfg_IsBlank(gEXETitle)) gEXETitle = q->FieldByName(QStringLiteral("Description")).AsString();
  } catch (const std::exception &e) {
    q->Close();
    sfg_ErrorDlg(QStringLiteral("000-005"),
                 QStringLiteral("Error accessing version information from the database. Please contact "
                                "support.\r\nError Details: ") +
                     errorText(e),
                 sfslv_QueryUnitName(q), routine);
    return false;
  }
  q->Close();
  gSystemVersion = recorded;

  // The versions compare as whole numbers with their dots removed (14.29.41 -> 142941).
  auto asNumber = [](const QString &version, int *out) {
    try {
      *out = sfslv_StrToInt(QString(version).remove(QLatin1Char('.')));
      return true;
    } catch (const std::exception &) {
      return false;
    }
  };
  int program = 0, system = 0;
  for (const auto &[text, out] : {std::pair<QString, int *>{gVersion, &program}, {gSystemVersion, &system}}) {
    if (!asNumber(text, out)) {
      gErrorMsg = QStringLiteral(": the version \"%1\" is not a whole number once its dots are removed.").arg(text);
      return false;
    }
  }
  if (program < system) {
    sfg_ErrorDlg(QStringLiteral("000-006"),
                 QStringLiteral("This program is older than the system version.\r\nSystem Version: ") + gSystemVersion +
                     QStringLiteral("\r\n") + QStringLiteral("This Program: ") + gVersion,
                 kUnit, routine);
    return false;
  }

  QString today;
  try {
    today = sfg_Date(0);
  } catch (const std::exception &e) {
    gErrorMsg = QStringLiteral(": the server date cannot be read: ") + errorText(e);
    return false;
  }
  sfg_AddSQL(QStringLiteral("UPDATE qcVersions SET") + QStringLiteral(" [Version] = ") + sfg_Quoted(gVersion) +
                 QStringLiteral(",") + QStringLiteral(" [LastPCName] = ") + sfg_Quoted(gPCName) + QStringLiteral(",") +
                 QStringLiteral(" [LastUpd] = ") + sfg_Quoted(today) + QStringLiteral(" WHERE [PgmName] = ") +
                 sfg_Quoted(pgm),
             QStringLiteral("NEW"));
  if (cData->cmn_ExecSQL()) {
    WriteLog(QStringLiteral("Application version validated."), lmtInformation, ldOut);
    return true;
  }
  sfg_ErrorDlg(QStringLiteral("000-007"), gErrorMsg, kUnit, routine);
  return false;
}

bool TfrmMAIN000::Extract_SSL_Libraries() {
  initSslResources();
  WriteLog(QStringLiteral("Extracting SSL libraries..."), lmtInformation, ldOut);

  auto extract = [](const QString &resource, const QString &target, QString *error) {
    QFile in(QStringLiteral(":/") + resource);
    if (!in.open(QIODevice::ReadOnly)) {
      *error = QStringLiteral("Resource %1 not found").arg(resource);
      return false;
    }
    const QByteArray bytes = in.readAll();
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      *error = QStringLiteral("Cannot create file \"%1\". %2").arg(target, out.errorString());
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
  for (const auto &p : pair) {
    QString error;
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

bool TfrmMAIN000::Read_Services() {
  WriteLog(QStringLiteral("Validating service connection details..."), lmtInformation, ldOut);
  TADOQuery *q = cData->qryServices;
  const QString routine = QStringLiteral("Read_Services");
  try {
    sfslv_OpenQuery(q, {QStringLiteral("SELECT * FROM qcServices WITH (NOLOCK)"),
                        QStringLiteral(" WHERE [Suite] = ") + sfg_Quoted(gSuite),
                        QStringLiteral("   AND [SvrName] = ") + sfg_Quoted(gSvrName),
                        QStringLiteral("   AND [DefCO] = ") + sfg_Quoted(sSvrCO),
                        QStringLiteral("   AND [DefBranch] = ") + sfg_Quoted(sSvrBranch),
                        QStringLiteral("   AND [AppName] = ") + sfg_Quoted(sSvrAppName),
                        QStringLiteral("   AND [AppType] = ") + sfg_Quoted(QStringLiteral("TRADORIA")),
                        QStringLiteral("   AND [AppActive] = ") + sfg_Quoted(QStringLiteral("Y"))});
    if (q->Eof()) {
      sfg_ErrorDlg(QStringLiteral("000-010"),
                   QStringLiteral("NO Company/Branch Settings found : ") + sSvrCO + QStringLiteral("/") + sSvrBranch,
                   sfslv_QueryUnitName(q), routine);
      return false;
    }
    // START works from this copy: a reconnect of the common database closes the query.
    auto text = [q](const char *column) { return q->FieldByName(QLatin1String(column)).AsString(); };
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
    sfg_ErrorDlg(QStringLiteral("000-011"), QStringLiteral("SQL Error on Table: qcServices: \r") + errorText(e),
                 sfslv_QueryUnitName(q), routine);
    return false;
  }
  WriteLog(QStringLiteral("Service connection details validated."), lmtInformation, ldIn);
  return true;
}

// --- service control -------------------------------------------------------------------------

void TfrmMAIN000::btnStartClick(QObject *Sender) {
  Q_UNUSED(Sender);
  runCommand(Command::Start);
}

void TfrmMAIN000::btnStopClick(QObject *Sender) {
  Q_UNUSED(Sender);
  runCommand(Command::Stop);
}

void TfrmMAIN000::btnAbortClick(QObject *Sender) {
  Q_UNUSED(Sender);
  runCommand(Command::Abort);
}

void TfrmMAIN000::runCommand(Command c) {
  if (quiet()) return;
  // Inside another command, a tick or a delivery the command waits for the outermost level:
  // STOP or ABORT must never close the store under a handler that is using it.
  if (m_commandRunning || m_depth > 0) {
    // Pressing the same key again while it waits adds nothing.
    if (m_commandQueue.isEmpty() || m_commandQueue.last() != c) m_commandQueue.append(c);
    return;
  }
  handler([this, c] {
    m_commandRunning = true;
    struct Reset {
      bool &b;
      ~Reset() { b = false; }
    } reset{m_commandRunning};
    execCommand(c);
    drainCommands();
  });
}

void TfrmMAIN000::drainCommands() {
  while (!m_commandQueue.isEmpty() && !quiet()) execCommand(m_commandQueue.takeFirst());
  m_commandQueue.clear();
}

void TfrmMAIN000::execCommand(Command c) {
  // Each command ends on its own error with the default report; waiting commands still run.
  try {
    switch (c) {
    case Command::Start: doStart(); break;
    case Command::Stop: doStop(); break;
    case Command::Abort: doAbort(); break;
    }
  } catch (const std::exception &e) {
    showDefaultException(errorText(e));
  }
}

void TfrmMAIN000::doStart() {
  WriteLog(QStringLiteral("Starting service..."), lmtInformation, ldOut);
  btnStart->hide();
  btnStop->show();
  btnAbort->hide();
  sSvrStop = sSvrAuto;

  // An integer column of the definition; an empty one reads as 0.
  auto asInt = [](const QString &text) { return sfg_IsBlank(text) ? 0 : sfslv_StrToInt(text); };
  const ServiceRow &r = m_service;
  sSlvDBConnector = r.LocDBConnector;
  sSlvHost = r.LocDBHost;
  sSlvDBase = r.LocDBDBase;
  sSlvUser = r.LocDBUser;
  sSlvPswd = r.LocDBPswd;
  sSvrCO = r.DefCO;
  sSvrBranch = r.DefBranch;
  sSvrAppID = asInt(r.AppID);
  sSvrAppName = r.AppName;
  sSvrAppType = r.AppType;
  sSvrAppActive = r.AppActive;
  sSvrStoreURL = r.StoreURL;
  sSvrOAuthConsumerKey = r.OAuthConsumerKey;
  sSvrOAuthConsumerSecret = r.OAuthConsumerSecret;
  sSvrFTPPort = asInt(r.FTPPort);

  const QChar dq = QLatin1Char('"');
  WriteLog(QStringLiteral("Connecting to Store Database..."), lmtInformation, ldOut);
  WriteLog(QStringLiteral(" Local Host: ") + dq + sSlvHost + dq, lmtInformation, ldOut);
  WriteLog(QStringLiteral(" Local Database: ") + dq + sSlvDBase + dq, lmtInformation, ldOut);

  if (!gData->ConnectDB_SLV(sSlvDBConnector, sSlvHost, sSlvDBase, sSlvUser, sSlvPswd)) {
    WriteLog(QStringLiteral("Failed to connect to the store database. ") + gErrorMsg, lmtError, ldIn);
    return;
  }
  WriteLog(QStringLiteral("Successfully connected to the store database."), lmtInformation, ldIn);
  WriteLog(QStringLiteral(" "), lmtInformation, ldOut);

  sli_DBDefCO = sSvrCO;
  sli_UserCode = gUserCode;
  sli_UserPswd = sli_ServicePassword(gUserCode);
  if (!sli_VerifyUser()) {
    WriteLog(gErrorMsg, lmtError, ldIn);
    return;
  }

  gCO = sSvrCO;
  gBranch = sSvrBranch;
  QCoreApplication::processEvents();

  WriteLog(QStringLiteral("Logging into Company: ") + dq + gCO + dq + QStringLiteral("..."), lmtInformation, ldOut);
  if (!Login_to_Company()) return;

  WriteLog(QStringLiteral("Successfully logged into company: ") + dq + gBRName + dq, lmtInformation, ldIn);
  WriteLog(QStringLiteral(" "), lmtInformation, ldOut);

  lblCOName->setText(
      sfg_AsciiUpper(QStringLiteral("Processing Organisation: *") + sSvrAppName + QStringLiteral("* ") + gBRName));
  QCoreApplication::processEvents();

  BuildGrid();
  FetchMessages();
  if (!quiet()) PollTimer->start();
}

bool TfrmMAIN000::Login_to_Company() {
  auto fail = [this] {
    WriteLog(gErrorMsg, lmtError, ldNone);
    return false;
  };
  gCO = sSvrCO;
  gBranch = sSvrBranch;
  if (!sli_LoadCompany()) return fail();
  if (!sli_LoadBranch()) return fail();
  gAP = sld_GetPeriod(sfg_Date(0));
  if (gAP == 0) return fail();
  gAPFrom = gSParam1;
  gAPTo = gSParam2;
  gCmbCO = gCO;
  gCmbBranch = gBranch;
  if (!sli_SharedBranches()) return fail();
  if (!sli_LoadSolvaneSettings()) return fail();
  return true;
}

void TfrmMAIN000::doStop() {
  const QString stopping = QStringLiteral("Disconnecting from AMQP server...");
  WriteLog(stopping, lmtInformation, ldOut);
  lblConnectionStatus->setText(stopping);
  QCoreApplication::processEvents();

  PollTimer->stop();
  sSvrStop = QStringLiteral("STOP");

  if (AMQP->Connected()) {
    AMQP->Disconnect();
    QCoreApplication::processEvents();
  }

  gData->Close_Query_SLV();
  gData->CloseDB_SLV();
  // Only now: a message stored while the connection was ending (dispatched by the waits above)
  // asks for a refresh too, which would find the store closed.
  m_gridTimer->stop();

  btnStart->show();
  btnStop->hide();
  btnAbort->show();

  const QString stopped = QStringLiteral("Disconnect from AMQP server.");
  WriteLog(stopped, lmtInformation, ldOut);
  lblConnectionStatus->setText(stopped);
  QCoreApplication::processEvents();
}

void TfrmMAIN000::doAbort() {
  m_gridTimer->stop();
  QCoreApplication::processEvents();
  gData->Solvane->Close();
  close();
}

void TfrmMAIN000::PollTimerTimer(QObject *Sender) {
  Q_UNUSED(Sender);
  if (quiet()) return;
  handler([this] { FetchMessages(); });
}

void TfrmMAIN000::DestroyGlobalGrids() {
  sfslv_FreeWorkTable(grdVATRate);
  sfslv_FreeWorkTable(grdPostGL);
  sfslv_FreeWorkTable(grdHQTriggers);
  sfslv_FreeWorkTable(grdParams);
  sfslv_FreeWorkTable(grdAccess);
}

void TfrmMAIN000::FormClose(QObject *Sender, TCloseAction &Action) {
  Q_UNUSED(Sender);
  m_closed = true;
  m_commandQueue.clear();
  PollTimer->stop();
  m_gridTimer->stop();
  if (cData) cData->HeartbeatTimer->stop();

  delete gWinProcs;
  gWinProcs = nullptr;
  delete gVisProgs;
  gVisProgs = nullptr;
  delete gOnlineLog;
  gOnlineLog = nullptr;

  DestroyGlobalGrids();

  if (gData) gData->Close_Query_SLV();
  if (cData) cData->Close_Query_Common();
  if (gData) gData->CloseDB_SLV();
  if (cData) {
    try {
      cData->CloseDB_Common();
    } catch (const std::exception &e) {
      cData->LogError(QStringLiteral("CloseDB_Common"), QStringLiteral("Failed to close database: ") + errorText(e), 0);
    }
  }

  Action = caFree;
  terminateApplication();
}

// --- day grid and log pane -------------------------------------------------------------------

namespace {

// One row of the day grid as read, before it is written into the grid.
struct GridRow {
  QString cells[15];
  bool coloured = false, processed = false;
  qint64 recId = 0;
};

// Today's rows of the company and branch, newest first; with aboveRecID > 0 only those stored
// after that row. The rows are read whole before anything is dispatched, so a nested borrower of
// the query cannot pull it away under the fill.
std::vector<GridRow> readGridRows(TADOQuery *q, const QString &co, const QString &branch, const QString &today,
                                  qint64 aboveRecID) {
  // Only the columns the grid shows, the document number for the colour and the RecID for the
  // next refresh; never the whole row (the body alone is most of it).
  QStringList sql = {QStringLiteral("SELECT [RecID], [TxnId], [Reference], [Amount], [FeeAmount], [ProfitAmount],"
                                    " [TimeStamp], [Status], [TxnType], [CreatedByUser], [OrderId],"
                                    " [OrganisationId], [ShopCode], [DebOrgId], [DebOrgName], [DebShopCode],"
                                    " [DocNo]"),
                     QStringLiteral("  FROM DocQueues WITH (NOLOCK)"),
                     QStringLiteral(" WHERE [CO] = ") + sfg_Quoted(co),
                     QStringLiteral("   AND [Branch] = ") + sfg_Quoted(branch),
                     QStringLiteral("   AND [DTODate] = ") + sfg_Quoted(today)};
  if (aboveRecID > 0) sql << QStringLiteral("   AND [RecID] > ") + QString::number(aboveRecID);
  sql << QStringLiteral(" ORDER BY [RecID] DESC");
  sfslv_OpenQuery(q, sql);

  enum Kind { Int, Num, Text };
  const struct {
    const char *column;
    Kind kind;
  } cols[15] = {{"TxnId", Int},        {"Reference", Text},      {"Amount", Num},       {"FeeAmount", Num},
                {"ProfitAmount", Num}, {"TimeStamp", Text},      {"Status", Text},      {"TxnType", Text},
                {"CreatedByUser", Text}, {"OrderId", Int},       {"OrganisationId", Int}, {"ShopCode", Text},
                {"DebOrgId", Int},     {"DebOrgName", Text},     {"DebShopCode", Text}};
  std::vector<TField> fields;
  for (const auto &c : cols) fields.push_back(q->FieldByName(QLatin1String(c.column)));
  const TField docNo = q->FieldByName(QStringLiteral("DocNo"));
  const TField recId = q->FieldByName(QStringLiteral("RecID"));
  std::vector<GridRow> rows;
  rows.reserve(size_t(q->RecordCount()));
  for (q->First(); !q->Eof(); q->Next()) {
    GridRow &row = rows.emplace_back();
    for (int c = 0; c < 15; ++c) {
      switch (cols[c].kind) {
      case Int: row.cells[c] = QString::number(fields[c].AsInteger()); break;
      case Num: row.cells[c] = FormatFloat2(fields[c].AsFloat()); break;
      case Text: row.cells[c] = fields[c].AsString(); break;
      }
    }
    row.recId = recId.AsString().toLongLong(); // 0 (no refresh from it) if not a whole number
    const bool succeeded = sfg_AsciiUpper(row.cells[6]) == QLatin1String("SUCCEEDED");
    row.processed = succeeded;
    row.coloured = !succeeded || !docNo.AsString().isEmpty();
  }
  q->Close();
  return rows;
}

const QColor kFailedColour(0xFF, 0x80, 0x80);    // light red
const QColor kProcessedColour(0xD9, 0xFF, 0xD9); // light green

// Writes one read row into grid row r; true when it is coloured.
bool fillGridRow(TAdvStringGrid *grid, int r, const GridRow &row) {
  for (int c = 0; c < 15; ++c) grid->SetCells(c, r, row.cells[c]);
  if (row.coloured) grid->SetRowColor(r, row.processed ? kProcessedColour : kFailedColour);
  return row.coloured;
}

} // namespace

void TfrmMAIN000::BuildGrid() { runGrid(true); }

void TfrmMAIN000::RefreshGrid() { runGrid(false); }

void TfrmMAIN000::runGrid(bool full) {
  if (m_closed) return;
  // A rebuild asked for while one runs (from a dispatch inside it) runs once more afterwards,
  // in full if any of those asking wanted it in full.
  if (m_gridBuilding) {
    m_gridAgain = true;
    m_gridAgainFull = m_gridAgainFull || full;
    return;
  }
  m_gridBuilding = true;
  struct Reset {
    bool &b;
    ~Reset() { b = false; }
  } reset{m_gridBuilding};
  bool pass = full;
  do {
    m_gridAgain = false;
    m_gridAgainFull = false;
    rebuildGridOnce(pass);
    pass = m_gridAgainFull;
  } while (m_gridAgain && !m_closed);
}

void TfrmMAIN000::RequestGridRebuild() {
  if (m_closed) return;
  if (!m_gridTimer->isActive()) m_gridTimer->start();
}

bool TfrmMAIN000::GridRebuildPending() const { return m_gridTimer->isActive(); }

void TfrmMAIN000::rebuildGridOnce(bool full) {
  // This pass reads every row committed so far: a request waiting until now is served by it.
  m_gridTimer->stop();
  TGridModel *grid = grdLines->Grid();

  if (!full) {
    QString today;
    try {
      today = sfg_Date(0);
    } catch (const std::exception &) {
      // As the full rebuild leaves it when the date cannot be read: cleared, the error passed on.
      m_gridTopRecID = 0;
      sfg_ClearGrid(grid, false, false);
      throw;
    }
    if (refreshGridOnce(today)) return;
  }

  ++m_fullGridBuilds;
  m_ticksSinceFull = 0;
  m_gridTopRecID = 0; // until this rebuild has filled the grid
  // One bracket from the clear to the last row: the view is told once, with the rows' count
  // before and after, rather than of every row.
  QString failure;
  TADOQuery *q = gData->vQuery1;
  QString today;
  std::vector<GridRow> rows;
  {
    grid->BeginUpdate();
    struct Bracket {
      TAdvStringGrid *g;
      ~Bracket() { g->EndUpdate(); }
    } bracket{grid};
    sfg_ClearGrid(grid, false, false);

    today = sfg_Date(0);
    try {
      rows = readGridRows(q, sSvrCO, gDebBranch, today, 0);
    } catch (const std::exception &e) {
      q->Close();
      failure = errorText(e);
      rows.clear();
    }

    if (!rows.empty()) {
      // The append rule: the first record takes data row 1 (its id cell is never blank), each
      // next one a new last row; so the grid holds exactly one row per record.
      grid->SetRowCount(int(rows.size()) + 1);
      // Waiting window messages (deliveries among them) are dispatched at the first coloured row
      // and then at most every few milliseconds, not after each coloured row.
      constexpr qint64 kDispatchEveryMs = 15;
      QElapsedTimer sinceDispatch;
      for (size_t i = 0; i < rows.size(); ++i) {
        if (!fillGridRow(grid, int(i) + 1, rows[i])) continue;
        if (!sinceDispatch.isValid() || sinceDispatch.elapsed() >= kDispatchEveryMs) {
          QCoreApplication::processEvents();
          if (m_closed) return;
          sinceDispatch.start();
        }
      }
    }
  }
  if (!failure.isEmpty()) {
    sfg_ErrorDlg(QStringLiteral("000-013"), QStringLiteral("SQL Error on Table: DocQueues :-\r") + failure,
                 sfslv_QueryUnitName(q), QStringLiteral("BuildGrid"));
    return;
  }
  if (!rows.empty() && rows.front().recId > 0) {
    m_gridDay = today;
    m_gridTopRecID = rows.front().recId;
    m_gridTopTxn = rows.front().cells[0];
    m_gridRows = grid->RowCount();
  }
  for (int c = 0; c < 15; ++c) grdLines->AutoSizeColumn(c);
}

bool TfrmMAIN000::refreshGridOnce(const QString &today) {
  TGridModel *grid = grdLines->Grid();
  // Only a grid this window filled itself, for the same day, with its top row where it was left.
  if (m_gridTopRecID <= 0 || today != m_gridDay || grid->RowCount() != m_gridRows ||
      grid->Cells(0, 1) != m_gridTopTxn || grid->Updating())
    return false;

  TADOQuery *q = gData->vQuery1;
  std::vector<GridRow> rows;
  try {
    rows = readGridRows(q, sSvrCO, gDebBranch, today, m_gridTopRecID);
  } catch (const std::exception &) {
    q->Close();
    return false; // the full rebuild reads again and reports what fails
  }
  // Newer than the top row and newest first, or the rows are not what the grid expects.
  qint64 above = std::numeric_limits<qint64>::max();
  for (const GridRow &row : rows) {
    if (row.recId <= m_gridTopRecID || row.recId >= above) return false;
    above = row.recId;
  }
  if (rows.empty()) return true;

  bool coloured = false;
  {
    grid->BeginUpdate();
    struct Bracket {
      TAdvStringGrid *g;
      ~Bracket() { g->EndUpdate(); }
    } bracket{grid};
    grid->InsertRows(1, int(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) coloured = fillGridRow(grid, int(i) + 1, rows[i]) || coloured;
  }
  m_gridTopRecID = rows.front().recId;
  m_gridTopTxn = rows.front().cells[0];
  m_gridRows = grid->RowCount();
  // A few rows: one dispatch for all of them rather than one every few milliseconds.
  if (coloured) {
    QCoreApplication::processEvents();
    if (m_closed) return true;
  }
  for (int c = 0; c < 15; ++c) grdLines->AutoSizeColumn(c);
  return true;
}

void TfrmMAIN000::grdLinesGetAlignment(QObject *Sender, int ARow, int ACol, Qt::Alignment &HAlign,
                                       Qt::Alignment &VAlign) {
  Q_UNUSED(Sender);
  Q_UNUSED(ARow);
  VAlign = Qt::AlignVCenter;
  switch (ACol) {
  case 0:
  case 9:
  case 11:
  case 12: HAlign = Qt::AlignHCenter; break;
  case 2:
  case 3:
  case 4: HAlign = Qt::AlignRight; break;
  default: break;
  }
}

void TfrmMAIN000::WriteLog(const QString &xMessage, TLogMessageType LogMessageType, TLogDirection LogDirection) {
  TfrmMAIN000 *w = frmMAIN000 ? frmMAIN000 : this;
  QString line;
  switch (LogMessageType) {
  case lmtInformation: line = QStringLiteral(" "); break;
  case lmtWarning: line = QStringLiteral("? "); break;
  case lmtError: line = QStringLiteral("! "); break;
  }
  switch (LogDirection) {
  case ldNone: line += QStringLiteral(" "); break;
  case ldIn: line += QStringLiteral("<- "); break;
  case ldOut: line += QStringLiteral("-> "); break;
  }
  const QString day = Platform::Now().date().toString(QStringLiteral("yyyy/MM/dd")).right(5);
  const QString time = Platform::Now().time().toString(QStringLiteral("HH:mm:ss"));
  line += QLatin1Char('[') + day + QLatin1Char('-') + time + QStringLiteral("]  ") + xMessage;
  line.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  line.replace(QLatin1Char('\r'), QLatin1Char('\n'));

  QTextDocument *doc = w->memLog->document();
  while (doc->blockCount() > kLogCap) {
    QTextCursor first(doc);
    first.movePosition(QTextCursor::Start);
    first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    first.removeSelectedText();
  }
  // A new block each time: the pane's first, empty line stays until the cap drops it.
  QTextCursor end(doc);
  end.movePosition(QTextCursor::End);
  end.insertBlock();
  end.insertText(line);
  w->memLog->moveCursor(QTextCursor::End);
  QCoreApplication::processEvents();
}

QStringList TfrmMAIN000::LogLines() const {
  QStringList lines;
  const TfrmMAIN000 *w = frmMAIN000 ? frmMAIN000 : this;
  for (QTextBlock b = w->memLog->document()->begin(); b.isValid(); b = b.next()) lines << b.text();
  return lines;
}

// --- status bar ------------------------------------------------------------------------------

void TfrmMAIN000::StatusBar1DrawPanel(TAdvOfficeStatusBar *StatusBar, TAdvOfficeStatusPanel *Panel,
                                      const QRect &Rect) {
  Q_UNUSED(StatusBar);
  sfg_StatusBarDisplay(StatusBar1, Panel, Rect);
}

// --- broker: the consumer --------------------------------------------------------------------

bool TfrmMAIN000::ConnectToAMQP() {
  if (AMQPConnecting) {
    WriteLog(QStringLiteral("[ConnectToAMQP] Connection already in progress."), lmtWarning, ldOut);
    return true;
  }
  AMQPConnecting = true;
  struct Reset {
    ~Reset() { AMQPConnecting = false; }
  } reset;

  bool result = true;
  WriteLog(QStringLiteral("Connecting to rabbit message queuing services..."), lmtInformation, ldOut);
  // The settings are read anew at each attempt. The component refuses them while a connection
  // is open, which only a failed disconnect can leave behind: that connection is used as it is.
  if (!AMQP->Connected()) {
    AMQP->SetAuthScheme(TiotAMQPClassic::authSASLPlain);
    AMQP->SetUser(gParam_SYS[207]);
    AMQP->SetPassword(gParam_SYS[208]);
    AMQP->SetSSLEnabled(true);
    try {
      AMQP->ConnectTo(gParam_SYS[205], kBrokerPort);
    } catch (const std::exception &e) {
      WriteLog(QStringLiteral("[ConnectToAMQP] Error connecting: ") + errorText(e), lmtError, ldIn);
      result = false;
    }
  }
  if (AMQP->Connected()) {
    try {
      AMQP->CreateChannel(gSuite);
    } catch (const std::exception &e) {
      // A connection without its channel can take no consumer: drop it, the next tick starts over.
      WriteLog(QStringLiteral("[ConnectToAMQP] Error opening channel: ") + errorText(e), lmtError, ldIn);
      dropConnection();
      return false;
    }
    WriteLog(QStringLiteral("Connected to rabbit message queuing services."), lmtInformation, ldOut);
  }
  return result;
}

bool TfrmMAIN000::FetchMessages() {
  if (AMQPConnecting) {
    WriteLog(QStringLiteral("[FetchMessages] Connection attempt already in progress."), lmtWarning, ldOut);
    return true;
  }
  bool result = true;
  if (AMQP->Connected()) {
    // After a pause one consumer brings the next try: at most one per tick while the fault stands.
    if (m_intakePaused) resumeIntake();
    const QString tag = QStringLiteral("consumerTag_") + sfg_GenerateDTReference();
    try {
      AMQP->Consume(gSuite, gParam_SYS[209], tag, false, false, false, false);
    } catch (const std::exception &e) {
      result = false;
      WriteLog(QStringLiteral("[FetchMessages] Error consuming messages: ") + errorText(e), lmtError, ldIn);
      dropConnection();
      Platform::Sleep(5000);
      ConnectToAMQP();
    }
  } else {
    ConnectToAMQP();
  }
  // Only this service adds rows, but others may change or delete them (a row's document number
  // is given when it is processed): every so many ticks a full rebuild shows those too.
  if (++m_ticksSinceFull >= kFullRebuildEveryTicks) BuildGrid();
  else RefreshGrid();
  return result;
}

void TfrmMAIN000::dropConnection() {
  try {
    AMQP->Disconnect();
  } catch (const std::exception &e) {
    WriteLog(QStringLiteral("[Disconnect] ") + errorText(e), lmtError, ldIn);
  }
}

// The broker's events run as handlers: they count towards the nesting that defers a close, and
// an error leaving them goes back to the component, which reports it through OnError. Window
// changes come before the log line, whose dispatch may run a later event of the connection.
void TfrmMAIN000::AMQPConnected(QObject *Sender, int StatusCode, const QString &Description) {
  Q_UNUSED(Sender);
  Q_UNUSED(StatusCode);
  Q_UNUSED(Description);
  if (quiet()) return;
  handler(
      [this] {
        imgServerGreen->show();
        imgServerRed->hide();
        WriteLog(QStringLiteral("Connected to server!"), lmtInformation, ldIn);
      },
      true);
}

void TfrmMAIN000::AMQPConnectionStatus(QObject *Sender, const QString &ConnectionEvent, int StatusCode,
                                       const QString &Description) {
  Q_UNUSED(Sender);
  Q_UNUSED(StatusCode);
  Q_UNUSED(Description);
  if (quiet()) return;
  handler(
      [this, &ConnectionEvent] {
        const QString text = QStringLiteral("Connection Status: ") + ConnectionEvent;
        lblConnectionStatus->setText(text);
        WriteLog(text, lmtInformation, ldIn);
      },
      true);
}

void TfrmMAIN000::AMQPDisconnected(QObject *Sender, int StatusCode, const QString &Description) {
  Q_UNUSED(Sender);
  Q_UNUSED(StatusCode);
  Q_UNUSED(Description);
  if (quiet()) return;
  handler(
      [this] {
        imgServerRed->show();
        imgServerGreen->hide();
        btnStart->show();
        btnStop->hide();
        btnAbort->show();
        WriteLog(QStringLiteral("Disconnected from server!"), lmtInformation, ldOut);
      },
      true);
}

void TfrmMAIN000::AMQPError(QObject *Sender, int ErrorCode, const QString &Description) {
  Q_UNUSED(Sender);
  if (quiet()) return;
  handler(
      [&] {
        WriteLog(QStringLiteral("Error Occured : [") + QString::number(ErrorCode) + QStringLiteral("] ") + Description,
                 lmtError, ldIn);
      },
      true);
}

void TfrmMAIN000::AMQPLog(QObject *Sender, int LogLevel, const QString &Message, const QString &LogType) {
  Q_UNUSED(Sender);
  Q_UNUSED(LogLevel);
  Q_UNUSED(LogType);
  if (quiet()) return;
  handler([&] { WriteLog(Message, lmtInformation, ldIn); }, true);
}

// --- broker: the intake ----------------------------------------------------------------------

void TfrmMAIN000::AMQPMessageIn(QObject *Sender, const QString &ChannelName, const QString &ConsumerTag,
                                quint64 DeliveryTag, bool Redelivered, const QString &Exchange,
                                const QString &RoutingKey, qint64 MessageCount, int &Accept) {
  Q_UNUSED(Sender);
  Q_UNUSED(ChannelName);
  Q_UNUSED(ConsumerTag);
  Q_UNUSED(DeliveryTag);
  Q_UNUSED(Exchange);
  Q_UNUSED(RoutingKey);
  Q_UNUSED(MessageCount);
  // While the window closes a delivery stays unsettled: the broker takes it back when the
  // connection ends with the process.
  if (quiet()) {
    Accept = TiotAMQPClassic::acceptNone;
    return;
  }
  Accept = TiotAMQPClassic::acceptReject;
  ++m_messageDepth;
  const auto depth = qScopeGuard([this] { --m_messageDepth; });
  try {
    handler([&] { ReceiveMessage(AMQP->ReceivedMessageBodyB(), Redelivered, Accept); }, true);
  } catch (...) {
    // Settled before the component reports the error.
    settleNow(Accept, Accept);
    throw;
  }
}

void TfrmMAIN000::settleNow(int &Accept, int xAccept) {
  Accept = xAccept;
  if (m_messageDepth > 0 && AMQP->MessagePending()) AMQP->SettleMessage(xAccept);
}

void TfrmMAIN000::ReceiveMessage(const QByteArray &xBody, bool xRedelivered, int &Accept) {
  // Until the row is committed the answer is reject: also what an error leaving here means.
  Accept = TiotAMQPClassic::acceptReject;
  WriteLog(QStringLiteral("Message received!"), lmtInformation, ldIn);
  if (quiet()) { // a close asked for meanwhile: leave the delivery to the broker
    settleNow(Accept, TiotAMQPClassic::acceptNone);
    return;
  }

  // One parse gives the check, the compact text stored in Response and the values read below.
  // Bytes that are not UTF-8 would be stored with replacement characters: refuse them whole.
  Json::Value doc;
  if (!xBody.isValidUtf8() || !Json::ParseCompact(xBody, doc, sResponse)) {
    sResponse = QString::fromUtf8(xBody);
    settleNow(Accept, TiotAMQPClassic::acceptReject);
    WriteLog(QStringLiteral("Invalid response received"), lmtError, ldIn);
    return;
  }
  if (!doc.isObject()) {
    settleNow(Accept, TiotAMQPClassic::acceptReject);
    throw Exception(QStringLiteral("Invalid class typecast"));
  }

  TryGetJSONValue(&doc, QStringLiteral("txnId"), sTxnId, 0);
  TryGetJSONValue(&doc, QStringLiteral("reference"), sReference, QString());
  TryGetJSONValue(&doc, QStringLiteral("amount"), sAmount, 0.0);
  TryGetJSONValue(&doc, QStringLiteral("feeAmount"), sFeeAmount, 0.0);
  TryGetJSONValue(&doc, QStringLiteral("profitAmount"), sProfitAmount, 0.0);
  TryGetJSONValue(&doc, QStringLiteral("timeStamp"), sTimeStamp, QString());
  TryGetJSONValue(&doc, QStringLiteral("status"), sStatus, QString());
  TryGetJSONValue(&doc, QStringLiteral("txnType"), sTxnType, QString());
  TryGetJSONValue(&doc, QStringLiteral("createdByUser"), sCreatedByUser, QString());
  TryGetJSONValue(&doc, QStringLiteral("organisationId"), sOrganisationId, 0);
  TryGetJSONValue(&doc, QStringLiteral("shopCode"), sShopCode, QString());
  TryGetJSONValue(&doc, QStringLiteral("orderId"), sOrderId, 0);
  sDebOrgId = 0;
  sDebOrgName.clear();
  sDebShopCode.clear();
  const Json::Value *debit = doc.find(QStringLiteral("debitAccount"));
  if (debit && debit->isObject()) {
    TryGetJSONValue(debit, QStringLiteral("orgId"), sDebOrgId, 0);
    TryGetJSONValue(debit, QStringLiteral("orgName"), sDebOrgName, QString());
    TryGetJSONValue(debit, QStringLiteral("shopCode"), sDebShopCode, QString());
  }

  // Later and merged: a burst of messages costs one rebuild.
  if (writeDocQueues(xRedelivered, Accept) == WriteResult::Stored) RequestGridRebuild();
}

bool TfrmMAIN000::TryGetJSONValue(const Json::Value *xObj, const QString &xPath, qint32 &xValue, qint32 xDefault) {
  return Json::TryGetJSONValue(xObj, xPath, xValue, xDefault);
}

bool TfrmMAIN000::TryGetJSONValue(const Json::Value *xObj, const QString &xPath, double &xValue, double xDefault) {
  return Json::TryGetJSONValue(xObj, xPath, xValue, xDefault);
}

bool TfrmMAIN000::TryGetJSONValue(const Json::Value *xObj, const QString &xPath, QString &xValue,
                                  const QString &xDefault) {
  return Json::TryGetJSONValue(xObj, xPath, xValue, xDefault);
}

bool TfrmMAIN000::WriteDocQueues() {
  int accept = TiotAMQPClassic::acceptReject;
  return writeDocQueues(false, accept) == WriteResult::Stored;
}

// Every path settles the delivery before it logs or shows anything: a dialog left open then
// holds nothing but itself. Only the message's own content dead-letters it; what is not its
// fault sends it back to the queue and pauses the intake until the next poll tick.
TfrmMAIN000::WriteResult TfrmMAIN000::writeDocQueues(bool xRedelivered, int &Accept) {
  auto giveBack = [&](const QString &why) {
    settleNow(Accept, TiotAMQPClassic::acceptRejectRequeue);
    pauseIntake(why);
    return WriteResult::Requeued;
  };

  TDocQueues rec;
  rec.Prepare();
  rec.zTxnId = sTxnId;
  rec.zReference = sReference;
  rec.zAmount = sAmount;
  rec.zFeeAmount = sFeeAmount;
  rec.zProfitAmount = sProfitAmount;
  rec.zTimeStamp = sTimeStamp;
  rec.zStatus = sStatus;
  rec.zTxnType = sTxnType;
  rec.zCreatedByUser = sCreatedByUser;
  rec.zOrderId = sOrderId;
  rec.zOrganisationId = sOrganisationId;
  rec.zShopCode = sShopCode;
  rec.zDebOrgId = sDebOrgId;
  rec.zDebOrgName = sDebOrgName;
  rec.zDebShopCode = sDebShopCode;
  rec.zResponse = sResponse;
  rec.zCO = gCO;
  rec.zBranch = gDebBranch;
  // The server date comes from the common database: its failure is not the message's.
  QString serverDate, failure;
  if (!sfg_ReadServerDate(serverDate, failure)) {
    giveBack(QStringLiteral("the server date cannot be read."));
    sfg_ReportServerDate(failure);
    return WriteResult::Requeued;
  }
  try {
    rec.zDTODate = sfg_DateOf(serverDate, 0);
  } catch (const std::exception &e) {
    return giveBack(QStringLiteral("the server date cannot be read: ") + errorText(e));
  }
  rec.zDTOTime = sfg_Time();
  rec.zDTOUser = gUserCode;
  rec.zDTOMacID = gPCName;

  const QString answer = rec.GenerateSQL();
  if (answer != QLatin1String("0")) {
    // Company, DEB branch, date, time, user and computer come from the service, not the message.
    const bool ours = sfg_IsBlank(rec.zCO) || sfg_IsBlank(rec.zBranch) || sfg_IsBlank(rec.zDTODate) ||
                      sfg_IsBlank(rec.zDTOTime) || sfg_IsBlank(rec.zDTOUser) || sfg_IsBlank(rec.zDTOMacID);
    if (ours)
      giveBack(QStringLiteral("the service's own part of the row is blank (company, DEB branch, user or "
                              "computer name)."));
    else
      settleNow(Accept, TiotAMQPClassic::acceptReject);
    const QChar dq = QLatin1Char('"');
    sfg_ErrorDlg(QStringLiteral("000-012"),
                 QStringLiteral("Error creating queue: ") + dq + QStringLiteral("Reference: ") + rec.zReference + dq +
                     QStringLiteral(".\r") + answer,
                 kUnit, QStringLiteral("WriteDocQueues"));
    return ours ? WriteResult::Requeued : WriteResult::Refused;
  }
  // A redelivery may follow a commit whose acknowledgement never reached the broker.
  if (xRedelivered && alreadyStored(rec)) {
    settleNow(Accept, TiotAMQPClassic::acceptAck);
    WriteLog(QStringLiteral("Message already stored: \"Reference: ") + Text::EscapeControls(rec.zReference) +
                 QStringLiteral("\"."),
             lmtWarning, ldIn);
    return WriteResult::Stored;
  }
  sfg_AddSQL(rec.zReturnSQL, QString());
  const DataModule::TBatchResult r = gData->slv_RunSQL(1);
  if (r.Ok) {
    settleNow(Accept, TiotAMQPClassic::acceptAck);
    return WriteResult::Stored;
  }
  const bool refused = r.Fault == TDBFault::Values;
  if (refused) settleNow(Accept, TiotAMQPClassic::acceptReject);
  else giveBack(QStringLiteral("the store database cannot take the row (%1).").arg(faultText(r.Fault)));
  gData->slv_ReportSQL(1, r);
  return refused ? WriteResult::Refused : WriteResult::Requeued;
}

// What stops the intake for a while is said in the log and the status line; the consumers are
// cancelled and what they had brought goes back to the queue untouched, so a fault that lasts
// costs one try per poll tick, not a spin through the whole queue.
void TfrmMAIN000::pauseIntake(const QString &xReason) {
  const QString text = QStringLiteral("Intake paused: ") + xReason +
                       QStringLiteral(" The message goes back to the queue; the next poll tries again.");
  const bool already = m_intakePaused;
  m_intakePaused = true;
  AMQP->SetHoldMessages(true);
  lblConnectionStatus->setText(text);
  WriteLog(text, lmtWarning, ldNone);
  if (already) return;
  for (const QString &tag : AMQP->ConsumerTags(gSuite)) {
    try {
      AMQP->Cancel(gSuite, tag);
    } catch (const std::exception &e) {
      WriteLog(QStringLiteral("[Cancel] ") + errorText(e), lmtError, ldIn);
    }
  }
}

void TfrmMAIN000::resumeIntake() {
  m_intakePaused = false;
  AMQP->SetHoldMessages(false);
  const QString text = QStringLiteral("Intake resumed.");
  lblConnectionStatus->setText(text);
  WriteLog(text, lmtInformation, ldNone);
}

QString TfrmMAIN000::faultText(TDBFault xFault) {
  switch (xFault) {
  case TDBFault::Busy: return QStringLiteral("busy or locked");
  case TDBFault::Resource: return QStringLiteral("full, read-only, out of memory or not allowed");
  case TDBFault::Connection: return QStringLiteral("not reachable");
  default: return QStringLiteral("not the message's fault");
  }
}

bool TfrmMAIN000::alreadyStored(const TDocQueues &xRec) {
  TADOQuery *q = gData->vQuery3;
  try {
    sfslv_OpenQuery(q, {QStringLiteral("SELECT COUNT(*) AS Found FROM DocQueues"),
                        QStringLiteral(" WHERE [TxnId] = ") + sfg_Quoted(QString::number(xRec.zTxnId)),
                        QStringLiteral("   AND [CO] = ") + sfg_Quoted(xRec.zCO.left(10)),
                        QStringLiteral("   AND [Branch] = ") + sfg_Quoted(xRec.zBranch.left(10)),
                        QStringLiteral("   AND [Response] = ") + sfg_Quoted(xRec.zResponse)});
    const bool found = q->FieldByName(QStringLiteral("Found")).AsInteger() > 0;
    q->Close();
    return found;
  } catch (const std::exception &e) {
    // Not knowing, store it: a second row is better than none.
    q->Close();
    WriteLog(QStringLiteral("[WriteDocQueues] ") + errorText(e), lmtWarning, ldIn);
    return false;
  }
}
