#pragma once
// A repeating timer whose ticks keep coming whatever is open beneath them.
//
// Qt delivers no tick of a timer while the slot of its previous tick is still running (the
// timer list skips a timer under activation). A tick that opens a modal dialog, or that runs
// anything that opens one in a nested message loop, would so hold back every later tick of
// its timer until someone closes that dialog. On the platform the system was written for a
// timer's ticks reach any nested message loop, a modal dialog's included, and the Parts count
// on it (the poll tick resumes the intake and reconnects the broker from inside open dialogs).
//
// TTickTimer re-arms at the start of each tick, before any other slot connected to timeout()
// runs: the tick under way then belongs to a timer id that no longer exists, and the next tick,
// a fresh timer event at the full interval from this one, comes in whatever loop runs then. A
// tick still inside a dialog so never holds back the next; ticks that run nested keep whatever
// guards their slots have. Everything else is QTimer's: stop() ends the ticks for good (also
// from inside a tick, nested or not), start() and setInterval() restart them, and a single-shot
// timer is left as QTimer has it.
#include <QTimer>

class TTickTimer : public QTimer {
  Q_OBJECT
public:
  explicit TTickTimer(QObject *parent = nullptr);
};
