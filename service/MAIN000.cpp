// The service window: its layout, its components' events, the nesting of its handlers, the rule of
// what may begin now and the close they may defer.
#include "MAIN000.h"
#include "MAIN000_p.h"

#include "Exception.h"
#include "AMQPClassic.h"
#include "AdvOfficeStatusBar.h"
#include "DataCMN.h"
#include "DataSYS.h"
#include "SysFuncGlobal.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

TfrmMAIN000 *frmMAIN000 = nullptr;
bool AMQPConnecting = false;

using namespace Main000;

namespace {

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

} // namespace

TfrmMAIN000::TfrmMAIN000(QWidget *parent) : QMainWindow(parent) {
  if (!frmMAIN000) frmMAIN000 = this;
  setObjectName(QStringLiteral("frmMAIN000"));
  m_room = new TWaitingRoom({[this](Work work) { return mayBeginNow(work); }, [this] { applyHold(); },
                             [this] { handler([this] { cancelConsumers(); }); }},
                            this);
  Arguments = QCoreApplication::arguments();
  buildLayout();
  // Error dialogs beyond the bound are logged here instead; the log line bounds and escapes the
  // text, which may hold a message's. Without the log's dispatch: past the bound the stack must
  // stop growing, and a delivery handled inside this line would nest one level deeper for each
  // failure, every level keeping its message until the open dialogs are closed.
  m_oldOverflow = sfg_SetErrorOverflowHandler([this](const QString &no, const QString &message, int unshown) {
    appendLogLine(QStringLiteral("Error %1 not shown (%2 error dialogs open, %3 not shown so far): %4")
                      .arg(no)
                      .arg(sfg_OpenErrorDialogs())
                      .arg(unshown)
                      .arg(message),
                  lmtError, ldNone);
  });
  // The common module's keep-alive is one of the window's handlers: a close or a command asked
  // for inside its reconnect dialogs waits for it, and while the window closes it does nothing.
  m_oldTickRunner = sfg_SetTickRunner([this](const std::function<void()> &tick) {
    if (quiet()) return;
    const auto run = [this, tick] { handler(tick); };
    if (!m_room->Defer(Work::KeepAlive, run)) run();
  });
}

TfrmMAIN000::~TfrmMAIN000() {
  sfg_SetTickRunner(m_oldTickRunner);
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

  setUpDayGrid(pgPage0);
  setUpLogPane(pgPage1);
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
  // Direct as well: the hold a waiting STOP or ABORT brings, which waited for this settle, must be
  // in place before the next delivery can begin.
  connect(AMQP, &TiotAMQPClassic::MessageSettled, this, [this] {
    m_room->Wake();
    if (m_room->StopsWaiting() > 0) applyHold();
  });

  m_gridTimer = new QTimer(this);
  m_gridTimer->setSingleShot(true);
  connect(m_gridTimer, &QTimer::timeout, this, [this] { gridWork(); });

  // A tick still inside a dialog (its own, a delivery's or one it runs in) does not hold back
  // the next one: each tick is a fresh timer event.
  PollTimer = new TTickTimer(this);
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

  applyStylers();

  resize(1000, 624);
  if (QScreen *s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
}

// The stylers live in the styles module, which the program creates after the window: they are
// taken up when the window is shown, as in any order of creation.
void TfrmMAIN000::applyStylers() {
  if (!sData) return;
  StatusBar1->setStyleSheet(sData->StatusBarWhite.StyleSheet);
  pgMain->setStyleSheet(sData->PageStylerWhite.StyleSheet);
}

void TfrmMAIN000::showEvent(QShowEvent *event) {
  applyStylers();
  QMainWindow::showEvent(event);
}

// --- handlers and their nesting --------------------------------------------------------------

void TfrmMAIN000::handler(const std::function<void()> &body, bool passErrors) {
  ++m_depth;
  std::exception_ptr pass;
  QString failure;
  bool failed = false;
  try {
    body();
  } catch (const std::exception &e) {
    if (passErrors) pass = std::current_exception();
    else failed = true, failure = ExceptionText(e);
  } catch (...) {
    if (passErrors) pass = std::current_exception();
    else failed = true, failure = QStringLiteral("Unknown error");
  }
  if (failed) showDefaultException(failure);
  --m_depth;
  if (m_depth == 0) m_room->Wake();
  if (pass) std::rethrow_exception(pass);
}

bool TfrmMAIN000::mayBeginNow(Work work) const {
  if (m_closed || AMQP->MessagePending()) return false;
  switch (work) {
  case Work::Close: return m_depth == 0;
  case Work::Start:
  case Work::Stop:
  case Work::Abort: return m_depth == 0 && !quiet();
  case Work::Hold:
  case Work::Tick:
  case Work::KeepAlive:
  case Work::Grid: break;
  }
  return !quiet();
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
  // under way finds its tables freed or its databases closed; and, like anything that may open a
  // dialog, until no delivery is unsettled.
  if (m_room->Defer(Work::Close, [this] { close(); })) {
    applyHold(); // none while the window closes
    event->ignore();
    return;
  }
  TCloseAction action = caHide;
  FormClose(this, action);
  event->accept();
}

void TfrmMAIN000::StatusBar1DrawPanel(TAdvOfficeStatusBar *StatusBar, TAdvOfficeStatusPanel *Panel,
                                      const QRect &Rect) {
  Q_UNUSED(StatusBar);
  sfg_StatusBarDisplay(StatusBar1, Panel, Rect);
}
