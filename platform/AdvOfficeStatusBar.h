#pragma once
// The office status bar of the windows: a row of panels, each with its own width, text and
// style, and owner-drawn panels painted by a handler through a small drawing surface. The image
// list that such handlers draw their icons from lives here too.
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QVector>
#include <QWidget>
#include <functional>

class QPainter;

// The drawing surface handed to owner-draw handlers: a painter with a current font, fill colour
// and text colour that stay as they are until a handler changes them.
class TCanvas {
public:
  explicit TCanvas(QPainter *painter) : m_painter(painter) {}
  QFont Font;
  QColor BrushColor = Qt::white;
  QColor FontColor = Qt::black;

  void FillRect(const QRect &rect);
  // Text with its top-left corner at (x, y), clipped to rect.
  void TextRect(const QRect &rect, int x, int y, const QString &text);
  void Draw(int x, int y, const QPixmap &picture);
  QPainter *Painter() const { return m_painter; }

private:
  QPainter *m_painter;
};

// A list of equally sized pictures addressed by index.
class TImageList {
public:
  TImageList(int width = 16, int height = 16) : Width(width), Height(height) {}
  int Width, Height;
  int Count() const { return m_images.size(); }
  // Replaces (growing the list with empty pictures) the picture at index.
  void Set(int index, const QPixmap &picture);
  QPixmap Image(int index) const;
  // Draws the picture at (x, y); a disabled picture is drawn greyed. An index outside the list
  // draws nothing.
  void Draw(TCanvas *canvas, int x, int y, int index, bool enabled = true) const;

private:
  QVector<QPixmap> m_images;
};

enum class TStatusPanelStyle { psHTML, psText, psOwnerDraw };

class TAdvOfficeStatusPanel {
public:
  int Index = 0;
  QString Text;
  int Width = 50;
  TStatusPanelStyle Style = TStatusPanelStyle::psHTML;
  Qt::Alignment Alignment = Qt::AlignLeft;
  bool Button = false;  // the panel acts as a button
  bool Dark = false;    // drawn in the bar's dark look
  QString DateFormat, TimeFormat;
};

class TAdvOfficeStatusBar : public QWidget {
  Q_OBJECT
public:
  explicit TAdvOfficeStatusBar(QWidget *parent = nullptr);
  ~TAdvOfficeStatusBar() override;

  int PanelCount() const { return m_panels.size(); }
  TAdvOfficeStatusPanel *Panels(int index) const { return m_panels.value(index); }
  TAdvOfficeStatusPanel *AddPanel();
  // Panel rectangles side by side from the left; the last one takes what is left.
  QRect PanelRect(int index) const;

  QColor Color = Qt::white;
  QColor DarkColor = QColor(0x40, 0x40, 0x40);

  using DrawPanelHandler = std::function<void(TAdvOfficeStatusBar *, TAdvOfficeStatusPanel *, const QRect &)>;
  // Runs for each owner-drawn panel on every paint.
  DrawPanelHandler OnDrawPanel;

  // The surface of the paint under way; null outside a paint.
  TCanvas *Canvas() const { return m_canvas; }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QVector<TAdvOfficeStatusPanel *> m_panels;
  TCanvas *m_canvas = nullptr;
};
