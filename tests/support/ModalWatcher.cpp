/*
 * Polls the application's active modal widget every 5 ms, records a snapshot of each one the first
 * time it is seen, and then closes it unless holding or the inspector declines. Closing uses the
 * set closer, or defaultClose when none is set. A "slvpay_seen" property on the widget marks it,
 * so a dialog left open across many polls is recorded once.
 */
#include "ModalWatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

ModalWatcher::ModalWatcher(QObject *parent) : QObject(parent) {
  m_timer.setInterval(5);
  connect(&m_timer, &QTimer::timeout, this, &ModalWatcher::poll);
  m_timer.start();
}

ModalWatcher::~ModalWatcher() { m_timer.stop(); }

ModalRecord ModalWatcher::snapshot(QWidget *w) {
  ModalRecord r;
  r.className = QString::fromLatin1(w->metaObject()->className());
  r.objectName = w->objectName();
  r.title = w->windowTitle();
  // A message box is recorded by its main text alone; its children are not walked.
  if (auto *box = qobject_cast<QMessageBox *>(w)) {
    r.texts << box->text();
    return r;
  }
  const auto children = w->findChildren<QWidget *>();
  for (QWidget *c : children) {
    QString text;
    if (auto *l = qobject_cast<QLabel *>(c)) text = l->text();
    else if (auto *p = qobject_cast<QPlainTextEdit *>(c)) text = p->toPlainText();
    else if (auto *t = qobject_cast<QTextEdit *>(c)) text = t->toPlainText();
    else if (auto *b = qobject_cast<QAbstractButton *>(c)) {
      // A named button goes into named but never into texts; other widget kinds are skipped.
      if (!c->objectName().isEmpty()) r.named.insert(c->objectName(), b->text());
      continue; // buttons stay out of texts, as before
    } else continue;
    r.texts << text;
    if (!c->objectName().isEmpty()) r.named.insert(c->objectName(), text);
  }
  return r;
}

void ModalWatcher::defaultClose(QWidget *w) {
  if (auto *box = qobject_cast<QMessageBox *>(w)) {
    QAbstractButton *b = box->defaultButton();
    // With no default button the first button is clicked; a box without buttons is finished with
    // result 0.
    if (!b && !box->buttons().isEmpty()) b = box->buttons().first();
    if (b) b->click();
    else box->done(0);
    return;
  }
  QTest::keyClick(w, Qt::Key_Return);
}

void ModalWatcher::poll() {
  QWidget *w = QApplication::activeModalWidget();
  // A hidden modal widget is neither recorded nor closed.
  if (!w || !w->isVisible()) return;
  if (!w->property("slvpay_seen").toBool()) {
    w->setProperty("slvpay_seen", true);
    m_records << snapshot(w);
  }
  if (m_holding) return;
  // The inspector gets the newest record; returning false leaves the widget open until a later
  // tick.
  if (m_inspector && !m_inspector(w, m_records.last())) return;
  QPointer<QWidget> guard(w);
  if (m_closer) m_closer(w);
  else defaultClose(w);
  Q_UNUSED(guard);
}
