// The status-bar message painter: up to six typed messages in consecutive owner-drawn panels.
#include "SysFuncGlobal.h"

#include "AdvOfficeStatusBar.h"
#include "DataSYS.h"

namespace {

struct Look {
  QColor fill, text;
  int icon;
};

// The look of a kind; false for a kind outside the list (exact, case-sensitive texts).
bool lookOf(const QString &kind, Look *look) {
  if (kind == QLatin1String("Msg")) *look = {QColor(0xD5, 0xFF, 0xD5), Qt::black, 29};
  else if (kind == QLatin1String("Info")) *look = {QColor(0xFF, 0xF3, 0x9F), Qt::black, 28};
  else if (kind == QLatin1String("Error")) *look = {QColor(0xFF, 0x00, 0x00), Qt::white, 72};
  else if (kind == QLatin1String("Warn")) *look = {QColor(0xFF, 0xFF, 0x00), Qt::black, 50};
  else if (kind == QLatin1String("Alert")) *look = {QColor(0xFF, 0xA6, 0xA6), Qt::black, 101};
  else return false;
  return true;
}

} // namespace

void sfg_StatusBarDisplay(TAdvOfficeStatusBar *StatusBar, TAdvOfficeStatusPanel *Panel, const QRect &Rect) {
  if (!StatusBar || !Panel) return;
  TCanvas *canvas = StatusBar->Canvas();
  if (!canvas) return; // only meaningful while the bar paints

  // With panel 1 acting as a button the messages move one panel to the right.
  const TAdvOfficeStatusPanel *second = StatusBar->Panels(1);
  const int first = second && second->Button ? 2 : 1;

  canvas->Font.setPointSize(8);
  int icon = 49;

  const QString *const kinds[6] = {&gStatusType1, &gStatusType2, &gStatusType3,
                                   &gStatusType4, &gStatusType5, &gStatusType6};
  const QString *const texts[6] = {&gStatusMsg1, &gStatusMsg2, &gStatusMsg3,
                                   &gStatusMsg4, &gStatusMsg5, &gStatusMsg6};
  const int i = Panel->Index - first;
  if (i >= 0 && i < 6) {
    Look look;
    if (lookOf(*kinds[i], &look)) {
      canvas->BrushColor = look.fill;
      canvas->FontColor = look.text;
      icon = look.icon;
    }
    canvas->FillRect(Rect);
    canvas->TextRect(Rect, Rect.left() + 30, Rect.top() + 2, *texts[i]);
  }

  if (sData && sData->MainImages) sData->MainImages->Draw(canvas, Rect.left() + 6, Rect.top() + 2, icon, true);
  // Waiting messages are not dispatched here: Qt forbids painting re-entered from inside a
  // paint, and they run as soon as the paint returns.
}
