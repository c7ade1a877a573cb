#pragma once
// Where the service window's work waits until it may begin.
//
// The window's handlers dispatch waiting messages (every log line, every dialog, every blocking
// broker call), so work is asked for inside other work. What may not begin yet is kept here and
// begins later, each piece in a turn of the loop of its own. The window tells the room what may
// begin now, and wakes it when its outermost handler returns and when a delivery is settled. A
// wake runs the first piece that may begin and posts one more wake for the rest; a wake that
// finds nothing able to begin does nothing until the next. Nothing waits by asking again.
//
// Order: among what may begin, work begins in the order asked. A piece that may not begin yet is
// overtaken by later work that may: a tick, the keep-alive, a part of the grid or a STOP's hold
// step overtakes a command that waits for the outermost handler. The close overtakes everything:
// it ends whatever else waits.
//
// Asked again: the three commands wait in the order asked, and asking for the one that is already
// the last of them adds nothing (START, STOP, START keeps all three; STOP, STOP keeps one). Of
// every other kind one waits, however often it is asked for.
//
// A STOP or ABORT that waits is counted from the ask until it has run, or until the close clears
// the room. Meanwhile no tick and no grid work begins (it is about to end them), and a hold step
// waits ahead of it; the window holds the intake while the count is not zero.
#include <QList>
#include <QObject>

#include <functional>

class TWaitingRoom : public QObject {
public:
  enum class Work { Hold, Start, Stop, Abort, Close, Tick, KeepAlive, Grid };

  // What the window gives the room.
  struct Window {
    // Whether the work may begin now, whatever waits here.
    std::function<bool(Work)> mayBegin;
    // The count of STOP and ABORT that wait has changed.
    std::function<void()> stopsChanged;
    // The hold step: in a turn of its own once a STOP or ABORT waits, and still waits.
    std::function<void()> hold;
  };

  explicit TWaitingRoom(Window window, QObject *parent = nullptr);

  // True when the work may begin now: the window lets it, and no waiting STOP or ABORT holds it.
  bool MayBegin(Work work) const;
  // Keeps the work to begin later and returns true, unless it may begin now: nothing keeps it
  // and nothing asked for before it may begin and waits for its turn. Then false: the caller
  // runs it.
  bool Defer(Work work, std::function<void()> run);
  // Lets what waits begin, in a turn of the loop of its own.
  void Wake();
  // Forgets the work of that kind that waits.
  void Drop(Work work);
  // The window closes: nothing waits any more, and no STOP or ABORT.
  void Clear();

  bool IsEmpty() const { return m_waiting.isEmpty(); }
  bool Waits(Work work) const;
  int StopsWaiting() const { return m_stops; }

private:
  struct Waiting {
    Work work;
    std::function<void()> run;
  };
  bool mustWait(Work work) const;
  bool askedAgain(Work work) const;
  void keep(Work work, std::function<void()> run);
  void runFirst();

  Window m_window;
  QList<Waiting> m_waiting; // in the order asked
  bool m_wakePosted = false;
  int m_stops = 0;
};
