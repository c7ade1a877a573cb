#include "AdvOfficeStatusBar.h"

#include <QIcon>
#include <QPainter>
#include <QScopeGuard>

void TCanvas::FillRect(const QRect &rect) {
  if (m_painter) m_painter->fillRect(rect, BrushColor);
}

void TCanvas::TextRect(const QRect &rect, int x, int y, const QString &text) {
  if (!m_painter) return;
  m_painter->save();
  m_painter->setClipRect(rect);
  m_painter->setFont(Font);
  m_painter->setPen(FontColor);
  const QFontMetrics fm(Font);
  m_painter->drawText(QPoint(x, y + fm.ascent()), text);
  m_painter->restore();
}

void TCanvas::Draw(int x, int y, const QPixmap &picture) {
  if (m_painter && !picture.isNull()) m_painter->drawPixmap(x, y, picture);
}

void TImageList::Set(int index, const QPixmap &picture) {
  if (index < 0) return;
  while (m_images.size() <= index) m_images.append(QPixmap());
  m_images[index] = picture;
}

QPixmap TImageList::Image(int index) const { return m_images.value(index); }

void TImageList::Draw(TCanvas *canvas, int x, int y, int index, bool enabled) const {
  if (!canvas || index < 0 || index >= m_images.size()) return;
  const QPixmap &pic = m_images.at(index);
  if (pic.isNull()) return;
  if (enabled) {
    canvas->Draw(x, y, pic);
  } else {
    canvas->Draw(x, y, QIcon(pic).pixmap(pic.size(), QIcon::Disabled));
  }
}

TAdvOfficeStatusBar::TAdvOfficeStatusBar(QWidget *parent) : QWidget(parent) {
  setFixedHeight(23);
}

TAdvOfficeStatusBar::~TAdvOfficeStatusBar() { qDeleteAll(m_panels); }

TAdvOfficeStatusPanel *TAdvOfficeStatusBar::AddPanel() {
  auto *p = new TAdvOfficeStatusPanel;
  p->Index = m_panels.size();
  m_panels.append(p);
  update();
  return p;
}

QRect TAdvOfficeStatusBar::PanelRect(int index) const {
  int left = 0;
  for (int i = 0; i < index && i < m_panels.size(); ++i) left += m_panels.at(i)->Width;
  if (index < 0 || index >= m_panels.size()) return QRect();
  const int width = index == m_panels.size() - 1 ? qMax(m_panels.at(index)->Width, this->width() - left)
                                                 : m_panels.at(index)->Width;
  return QRect(left, 0, width, height());
}

void TAdvOfficeStatusBar::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), Color);
  TCanvas canvas(&painter);
  canvas.Font = font();
  canvas.BrushColor = Color;
  canvas.FontColor = palette().color(QPalette::WindowText);
  m_canvas = &canvas;
  const auto reset = qScopeGuard([this] { m_canvas = nullptr; });
  for (TAdvOfficeStatusPanel *p : m_panels) {
    const QRect r = PanelRect(p->Index);
    if (p->Style == TStatusPanelStyle::psOwnerDraw) {
      if (OnDrawPanel) OnDrawPanel(this, p, r);
      continue;
    }
    if (p->Dark) painter.fillRect(r, DarkColor);
    painter.setPen(p->Dark ? QColor(Qt::white) : palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(r.adjusted(4, 0, -4, 0), int(p->Alignment | Qt::AlignVCenter), p->Text);
    painter.setPen(QColor(0xC0, 0xC0, 0xC0));
    painter.drawLine(r.topRight(), r.bottomRight());
  }
}
