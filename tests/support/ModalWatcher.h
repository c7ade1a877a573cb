#pragma once
// Closes modal dialogs and message boxes as an operator would, and records what they showed.
// The real dialog code runs; the watcher only looks at the active modal widget from a timer.
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>

class QWidget;

struct ModalRecord {
  QString className;    // e.g. "TfrmCMN001", "QMessageBox"
  QString objectName;
  QString title;
  QStringList texts;    // every visible label, memo and message-box text, in widget order
  QMap<QString, QString> named; // objectName -> text of each named label, memo and button
  QString allText() const { return texts.join(QLatin1Char('\n')); }
  bool contains(const QString &s) const { return allText().contains(s); }
  // Text of the named child as it was shown; a null string when there is none.
  QString text(const QString &objectName) const { return named.value(objectName); }
};

class ModalWatcher : public QObject {
  Q_OBJECT
public:
  // Called with the live widget before it is closed; return false to leave it open this round.
  using Inspector = std::function<bool(QWidget *, const ModalRecord &)>;
  // How to close a widget; the default presses Return on dialogs and the default (or first)
  // button of a message box.
  using Closer = std::function<void(QWidget *)>;

  explicit ModalWatcher(QObject *parent = nullptr);
  ~ModalWatcher() override;

  void setInspector(Inspector f) { m_inspector = std::move(f); }
  void setCloser(Closer f) { m_closer = std::move(f); }
  // Stop closing (records still collected): lets a test hold dialogs open.
  void setHolding(bool hold) { m_holding = hold; }
  // How often it looks (5 ms unless set): a test that measures the program's own CPU use while
  // a dialog stays open looks less often meanwhile.
  void setInterval(int ms) { m_timer.setInterval(ms); }

  const QList<ModalRecord> &records() const { return m_records; }
  void clear() { m_records.clear(); }
  int count() const { return m_records.size(); }

  static ModalRecord snapshot(QWidget *w);
  static void defaultClose(QWidget *w);

private:
  void poll();
  QTimer m_timer;
  QList<ModalRecord> m_records;
  Inspector m_inspector;
  Closer m_closer;
  bool m_holding = false;
};
