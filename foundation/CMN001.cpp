/*
 * Builds a modal "System Error" dialog with a drawn stop-sign picture at the left, a centred bold
 * message memo, a suggestions panel, a grid of code labels, a button strip with Close and a
 * three-panel status bar. A caller fills the x-prefixed text fields and then calls ShowModal. Each
 * show that the program itself triggers refills the widgets through FormShow before the first
 * paint. Only the first show also sets the outer height, centres the window and focuses Close.
 * HideComments drops the suggestions panel and shrinks the window, and the dialog is closed only
 * by Close, Return or Enter, never by Esc.
 */
#include "CMN001.h"

#include "Text.h"

#include <QAction>
#include <QBoxLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QTextDocument>

#include <cmath>

namespace {

// The starting client size, applied by the resize at the end of the constructor; the layouts
// divide it among the widgets.
constexpr int kClientWidth = 559;
constexpr int kClientHeight = 411;
constexpr int kPictureWidth = 122;
constexpr int kStatusHeight = 21;
constexpr int kButtonStripHeight = 38;
constexpr int kMessageHeight = 133;
constexpr int kCodesHeight = 82;
constexpr int kSuggestionCaptionHeight = 24;
// An outer height with the window frame included, requested by HideComments; applyOuterHeight
// subtracts the frame to get the client height.
constexpr int kHiddenCommentsOuterHeight = 320;

// Sizes are set in pixels rather than points, so text height matches the fixed pixel heights of
// the panels it sits in.
QFont tahoma(int pixelHeight, bool bold = false) {
  // Tahoma is rarely installed on Linux; keep the family so font matching picks the nearest.
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(pixelHeight);
  f.setBold(bold);
  return f;
}

// Child widgets paint their Window colour only with autoFillBackground on, so both the palette and
// the flag are set together.
void fillWith(QWidget *w, const QColor &background, const QColor &text = Qt::black) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, background);
  p.setColor(QPalette::WindowText, text);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

// The large picture at the left: a red stop sign with an exclamation mark.
QPixmap errorPicture() {
  const int size = 96;
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);

  QPainterPath octagon;
  const QPointF c(size / 2.0, size / 2.0);
  const double r = size / 2.0 - 4;
  // Starting at 22.5° and stepping 45° gives flat top, bottom and side edges. With r = 44 and
  // centre 48, i = 0 lands near (88.7, 64.8), which leaves room for the 2-pixel pen inside the
  // 96-pixel pixmap.
  for (int i = 0; i < 8; ++i) {
    const double a = (22.5 + 45.0 * i) * 3.14159265358979 / 180.0;
    const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
    if (i == 0) octagon.moveTo(pt);
    else octagon.lineTo(pt);
  }
  octagon.closeSubpath();

  QLinearGradient g(0, 0, 0, size);
  g.setColorAt(0, QColor(0xE5, 0x4B, 0x4B));
  g.setColorAt(1, QColor(0xA8, 0x1C, 0x1C));
  p.setPen(QPen(QColor(0x7A, 0x10, 0x10), 2));
  p.setBrush(g);
  p.drawPath(octagon);

  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  // The bar spans y 20 to 58 and the dot is centred at y 70 with radius 7, so the whole mark stays
  // inside the octagon.
  p.drawRoundedRect(QRectF(c.x() - 6, 20, 12, 38), 5, 5);
  p.drawEllipse(QPointF(c.x(), 70), 7, 7);
  return pm;
}

// The small picture on the Close button: a white cross on a red disc.
QPixmap closeGlyph() {
  const int size = 16;
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xC6, 0x28, 0x28));
  // The disc is inset by half a pixel so its antialiased edge stays within the 16×16 pixmap.
  p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(5, 5), QPointF(11, 11));
  p.drawLine(QPointF(11, 5), QPointF(5, 11));
  return pm;
}

// Read-only with no horizontal scroll bar; QPlainTextEdit wraps at the widget width by default, so
// long lines wrap instead of scrolling sideways.
QPlainTextEdit *makeMemo(QWidget *parent, const char *name) {
  auto *m = new QPlainTextEdit(parent);
  m->setObjectName(QLatin1String(name));
  m->setReadOnly(true);
  m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m->setFrameShape(QFrame::NoFrame);
  return m;
}

} // namespace

// Creates every widget and stores the member pointers that FormShow, HideComments and showEvent
// later use. No text from the x-fields is read here.
TfrmCMN001::TfrmCMN001(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmCMN001"));
  setWindowTitle(QStringLiteral("System Error"));
  // Sizeable, but with no system menu and no minimise, maximise or close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFont(tahoma(11));
  fillWith(this, Qt::white);

  auto *root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // --- picture and message area ---
  auto *body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  // Stretch 1 gives all extra height to the picture and message area, because the button strip and
  // status bar have fixed heights.
  root->addLayout(body, 1);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setFixedWidth(kPictureWidth);
  Image1->setAlignment(Qt::AlignCenter);
  Image1->setPixmap(errorPicture());
  body->addWidget(Image1);

  AdvPanel1 = new QFrame(this);
  AdvPanel1->setObjectName(QStringLiteral("AdvPanel1"));
  fillWith(AdvPanel1, QColor(0xF8, 0xFA, 0xFC));
  body->addWidget(AdvPanel1, 1);

  auto *area = new QVBoxLayout(AdvPanel1);
  // The panel's border: what is left between the message and the codes is 133 high.
  area->setContentsMargins(2, 2, 2, 2);
  area->setSpacing(0);

  edMessage = makeMemo(AdvPanel1, "edMessage");
  edMessage->setFixedHeight(kMessageHeight);
  edMessage->setFont(tahoma(15, true));
  edMessage->setFocusPolicy(Qt::ClickFocus); // not a tab stop
  {
    QTextOption centred = edMessage->document()->defaultTextOption();
    centred.setAlignment(Qt::AlignHCenter);
    edMessage->document()->setDefaultTextOption(centred);
  }
  area->addWidget(edMessage);

  pnlComments = new QFrame(AdvPanel1);
  pnlComments->setObjectName(QStringLiteral("pnlComments"));
  fillWith(pnlComments, Qt::white);
  // Stretch 1 makes the suggestions panel absorb the height left between the fixed-height message
  // memo and the fixed-height codes panel.
  area->addWidget(pnlComments, 1);
  // Takes the room of the suggestion panel when that is hidden, keeping the codes at the bottom.
  area->addStretch(0);

  auto *comments = new QVBoxLayout(pnlComments);
  comments->setContentsMargins(0, 0, 0, 0);
  comments->setSpacing(0);

  cxLabel1 = new QLabel(QStringLiteral("Suggestions / Solutions"), pnlComments);
  cxLabel1->setObjectName(QStringLiteral("cxLabel1"));
  cxLabel1->setFixedHeight(kSuggestionCaptionHeight);
  cxLabel1->setAlignment(Qt::AlignCenter);
  cxLabel1->setFont(tahoma(13, true));
  fillWith(cxLabel1, QColor(0x80, 0xFF, 0x80));
  comments->addWidget(cxLabel1);

  memComment = makeMemo(pnlComments, "memComment");
  memComment->setFont(tahoma(15));
  {
    QPalette p = memComment->palette();
    p.setColor(QPalette::Text, QColor(0x48, 0x46, 0x44));
    p.setColor(QPalette::Base, Qt::white);
    memComment->setPalette(p);
  }
  comments->addWidget(memComment, 1);

  pnlCodes = new QFrame(AdvPanel1);
  pnlCodes->setObjectName(QStringLiteral("pnlCodes"));
  pnlCodes->setFixedHeight(kCodesHeight);
  pnlCodes->setStyleSheet(QStringLiteral(
      "QFrame#pnlCodes { background: #FFFFFF; }"
      "QLabel { border: 1px solid #C3CDDC; background: #FFFFFF; color: #000000; padding: 0 4px; }"
      "QLabel#lblErrorNo, QLabel#lblPrgName, QLabel#lblRoutine, QLabel#lblLogMsg { color: #083772; }"));
  area->addWidget(pnlCodes);

  auto *grid = new QGridLayout(pnlCodes);
  grid->setContentsMargins(3, 3, 3, 3);
  grid->setHorizontalSpacing(2);
  grid->setVerticalSpacing(2);
  auto caption = [&](const QString &text, const char *name, int row, int col) {
    auto *l = new QLabel(text, pnlCodes);
    l->setObjectName(QLatin1String(name));
    l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred); // as wide as its text
    grid->addWidget(l, row, col);
  };
  auto value = [&](const char *name, const QString &design, int row, int col, int span) {
    auto *l = new QLabel(design, pnlCodes);
    l->setObjectName(QLatin1String(name));
    l->setFont(tahoma(11, true));
    // Long texts are clipped by the cell, never widen the dialog.
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    grid->addWidget(l, row, col, 1, span);
    return l;
  };
  caption(QStringLiteral("Error Number"), "lblCapErrorNo", 0, 0);
  // Design-time placeholder texts; FormShow replaces them before the dialog is first painted.
  lblErrorNo = value("lblErrorNo", QStringLiteral("999999"), 0, 1, 1);
  caption(QStringLiteral("Program Name"), "lblCapPrgName", 0, 2);
  lblPrgName = value("lblPrgName", QStringLiteral("QPOSX999"), 0, 3, 1);
  caption(QStringLiteral("Routine"), "lblCapRoutine", 1, 0);
  lblRoutine = value("lblRoutine", QStringLiteral("Routine Name"), 1, 1, 3);
  caption(QStringLiteral("Log Message"), "lblCapLogMsg", 2, 0);
  lblLogMsg = value("lblLogMsg", QStringLiteral("Routine Name"), 2, 1, 3);
  // Caption cells keep their text width, so columns 1 and 3 share the extra width equally.
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);

  // --- button strip ---
  AdvPanel4 = new QFrame(this);
  AdvPanel4->setObjectName(QStringLiteral("AdvPanel4"));
  AdvPanel4->setFixedHeight(kButtonStripHeight);
  fillWith(AdvPanel4, QColor(0x3A, 0x5E, 0xA4));
  root->addWidget(AdvPanel4);

  btnClose = new QPushButton(QStringLiteral("Close"), AdvPanel4);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  // AdvPanel4 has no layout, so this geometry is absolute. At the starting width of 559 the
  // button's right edge (446 + 99 = 545) sits 14 pixels from the side, and it does not move if the
  // dialog is widened.
  btnClose->setGeometry(446, 4, 99, 28);
  {
    QFont f(QStringLiteral("Segoe UI"));
    f.setPixelSize(15);
    btnClose->setFont(f);
  }
  btnClose->setIcon(QIcon(closeGlyph()));
  btnClose->setStyleSheet(QStringLiteral(
      "QPushButton { color: #000000; border: 1px solid #8FA6CF; border-radius: 3px;"
      "  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #FFFFFF, stop:1 #DCE5F2); }"
      "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #FFFFFF, stop:1 #FFF1C7); }"
      "QPushButton:pressed { background: #C9D6EA; }"
      "QPushButton:focus { border: 1px solid #F0B43C; }"));
  connect(btnClose, &QPushButton::clicked, this, &TfrmCMN001::btnCloseClick);

  // --- status bar ---
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(false);
  StatusBar1->setFixedHeight(kStatusHeight);
  StatusBar1->setFont(tahoma(12));
  fillWith(StatusBar1, QColor(0xE4, 0xEA, 0xF4));
  const struct {
    const char *text;
    int width;
    bool dark;
  } panels[3] = {{"CMN001", 80, true}, {"", 150, false}, {"System Error", 100, false}};
  for (int i = 0; i < 3; ++i) {
    auto *l = new QLabel(QLatin1String(panels[i].text), StatusBar1);
    l->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
    l->setFixedWidth(panels[i].width);
    l->setAlignment(Qt::AlignCenter);
    if (panels[i].dark) fillWith(l, QColor(0x2B, 0x45, 0x7A), Qt::white);
    else fillWith(l, QColor(0xF4, 0xF7, 0xFB), Qt::black);
    StatusBar1->addWidget(l);
    // Kept in StatusBar1Panels so FormShow can reach panel 1 by index.
    StatusBar1Panels[i] = l;
  }
  root->addWidget(StatusBar1);

  // --- keys ---
  // Return and Enter close the dialog wherever the focus is (the memos never take them as input).
  acClose = new QAction(this);
  acClose->setObjectName(QStringLiteral("acClose"));
  acClose->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  // WindowShortcut fires while any widget in this dialog has focus, including either memo.
  acClose->setShortcutContext(Qt::WindowShortcut);
  addAction(acClose);
  connect(acClose, &QAction::triggered, this, &TfrmCMN001::btnCloseClick);

  resize(kClientWidth, kClientHeight);
}

TfrmCMN001::~TfrmCMN001() = default;

// Safe to call before the dialog is shown. The frame then counts as zero, and the first showEvent
// applies the height again with the real frame. For example, with a 30-pixel frame the client
// becomes 290 high.
void TfrmCMN001::HideComments() {
  pnlComments->hide();
  m_outerHeight = kHiddenCommentsOuterHeight;
  applyOuterHeight();
}

void TfrmCMN001::applyOuterHeight() {
  // Zero or less means no outer height was requested, so the constructor's size stays.
  if (m_outerHeight <= 0) return;
  // The frame is known only once the window exists; until then it counts as none.
  const int frame = frameGeometry().height() - geometry().height();
  resize(width(), m_outerHeight - frame);
}

// Centres the outer frame rather than the client area, so the title bar counts. For example, a
// 1920×1080 screen and a 561×440 frame put the window at (679, 320). Without any screen the window
// stays where it is.
void TfrmCMN001::centreOnScreen() {
  QScreen *s = screen();
  if (!s) s = QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect area = s->geometry();
  const QRect outer = frameGeometry();
  move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
}

// Passes the text through Text::ForScreen with the kScreenTextChars limit and keeps line breaks,
// for the two multi-line memos.
QString TfrmCMN001::MemoText(const QString &xText) {
  return Text::ForScreen(xText, Text::kScreenTextChars, Text::LineBreaks::Keep);
}

// Single-line labels use the kScreenLineChars limit and ForScreen's default line-break handling.
QString TfrmCMN001::LabelText(const QString &xText) { return Text::ForScreen(xText, Text::kScreenLineChars); }

// Copies the caller's fields into the widgets. Because showEvent calls it on every
// program-triggered show, fields changed between shows appear on the next show.
void TfrmCMN001::FormShow() {
  StatusBar1Panels[1]->setText(QStringLiteral("Version : ") + LabelText(xVersion));
  edMessage->setPlainText(MemoText(xMessage));
  memComment->setPlainText(MemoText(xComment));
  lblErrorNo->setText(LabelText(xErrorNo));
  lblPrgName->setText(LabelText(xPrgName));
  lblRoutine->setText(LabelText(xRoutine));
  lblLogMsg->setText(LabelText(xLogMsg));
}

// Closing a QDialog rejects it, which ends the exec loop that ShowModal started.
void TfrmCMN001::btnCloseClick() { close(); }

// Returns the QDialog exec result; since the only way out is close(), that result is the rejected
// value.
int TfrmCMN001::ShowModal() { return exec(); }

void TfrmCMN001::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, for example a restore; only shows from
  // show() or exec() go on to refill the widgets.
  if (event->spontaneous()) return;
  // Height, centring and focus are applied once, so a later show keeps any position or size the
  // user chose.
  if (!m_shownOnce) {
    m_shownOnce = true;
    applyOuterHeight();
    centreOnScreen();
    btnClose->setFocus();
  }
  // Filled before the first paint, so the design texts never show. Nothing here closes the
  // dialog, so it need not wait for the modal loop.
  FormShow();
}

void TfrmCMN001::keyPressEvent(QKeyEvent *event) {
  // QDialog would reject on Esc; this dialog is dismissed on purpose only (Return, Enter, Close).
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}
