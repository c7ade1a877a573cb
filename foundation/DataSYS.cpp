#include "DataSYS.h"

#include "AdvOfficeStatusBar.h"

#include <QPainter>
#include <QPainterPath>

TsData *sData = nullptr;

namespace {

// A round 16 x 16 badge in the given colour with a short white glyph.
QPixmap badge(const QColor &fill, const QString &glyph) {
  QPixmap pic(16, 16);
  pic.fill(Qt::transparent);
  QPainter p(&pic);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(fill.darker(140));
  p.setBrush(fill);
  p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
  if (!glyph.isEmpty()) {
    QFont f = p.font();
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, glyph);
  }
  return pic;
}

// A warning triangle.
QPixmap triangle(const QColor &fill) {
  QPixmap pic(16, 16);
  pic.fill(Qt::transparent);
  QPainter p(&pic);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.moveTo(8, 1);
  path.lineTo(15, 15);
  path.lineTo(1, 15);
  path.closeSubpath();
  p.setPen(fill.darker(160));
  p.setBrush(fill);
  p.drawPath(path);
  p.setPen(Qt::black);
  p.drawLine(8, 6, 8, 10);
  p.drawPoint(8, 13);
  return pic;
}

} // namespace

TsData::TsData(QObject *owner) : QObject(owner) {
  setObjectName(QStringLiteral("sData"));
  if (!sData) sData = this;
  MainImages = new TImageList(16, 16);
  MainImages->Set(28, badge(QColor(0x1E, 0x78, 0xD2), QStringLiteral("i")));
  MainImages->Set(29, badge(QColor(0x2E, 0x9E, 0x44), QStringLiteral("\u2713")));
  MainImages->Set(49, badge(QColor(0x80, 0x80, 0x80), QString()));
  MainImages->Set(50, triangle(QColor(0xF5, 0xC2, 0x18)));
  MainImages->Set(72, badge(QColor(0xC8, 0x1E, 0x1E), QStringLiteral("!")));
  MainImages->Set(101, badge(QColor(0xE8, 0x6A, 0x10), QStringLiteral("!")));

  StatusBarWhite.Name = QStringLiteral("StatusBarWhite");
  StatusBarWhite.StyleSheet = QStringLiteral("background-color: white; color: #202020;");
  PageStylerWhite.Name = QStringLiteral("PageStylerWhite");
  PageStylerWhite.StyleSheet =
      QStringLiteral("QTabWidget::pane { background: white; border: 1px solid #C8C8C8; }"
                     "QTabBar::tab { background: #F0F0F0; padding: 4px 14px; }"
                     "QTabBar::tab:selected { background: white; }");
}

TsData::~TsData() {
  delete MainImages;
  if (sData == this) sData = nullptr;
}
