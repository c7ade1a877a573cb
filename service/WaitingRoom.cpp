#include "WaitingRoom.h"

#include <QScopeGuard>

#include <algorithm>

using Work = TWaitingRoom::Work;

namespace {

bool isCommand(Work w) { return w == Work::Start || w == Work::Stop || w == Work::Abort; }
bool endsTheService(Work w) { return w == Work::Stop || w == Work::Abort; }

} // namespace

TWaitingRoom::TWaitingRoom(Window window, QObject *parent) : QObject(parent), m_window(std::move(window)) {}

bool TWaitingRoom::MayBegin(Work work) const {
  // A waiting STOP or ABORT is about to end the ticks and the grid's work.
  if (m_stops > 0 && (work == Work::Tick || work == Work::Grid)) return false;
  return m_window.mayBegin(work);
}

bool TWaitingRoom::mustWait(Work work) const {
  if (!MayBegin(work)) return true;
  return work != Work::Close &&
         std::any_of(m_waiting.cbegin(), m_waiting.cend(), [this](const Waiting &w) { return MayBegin(w.work); });
}

bool TWaitingRoom::Defer(Work work, std::function<void()> run) {
  if (!mustWait(work)) return false;
  if (askedAgain(work)) return true;
  if (endsTheService(work)) {
    ++m_stops;
    if (!askedAgain(Work::Hold))
      keep(Work::Hold, [this] {
        if (m_stops > 0) m_window.hold();
      });
    run = [this, run = std::move(run)] {
      const auto ran = qScopeGuard([this] {
        if (m_stops == 0) return; // the close has cleared the room meanwhile
        --m_stops;
        m_window.stopsChanged();
      });
      run();
    };
    m_window.stopsChanged();
  }
  keep(work, std::move(run));
  return true;
}

bool TWaitingRoom::askedAgain(Work work) const {
  for (auto it = m_waiting.crbegin(); it != m_waiting.crend(); ++it)
    if (it->work == work || (isCommand(it->work) && isCommand(work))) return it->work == work;
  return false;
}

void TWaitingRoom::keep(Work work, std::function<void()> run) {
  m_waiting.append({work, std::move(run)});
  Wake();
}

void TWaitingRoom::Wake() {
  if (m_wakePosted || m_waiting.isEmpty()) return;
  m_wakePosted = true;
  QMetaObject::invokeMethod(
      this, [this] { runFirst(); }, Qt::QueuedConnection);
}

void TWaitingRoom::runFirst() {
  m_wakePosted = false;
  for (qsizetype i = 0; i < m_waiting.size(); ++i) {
    if (!MayBegin(m_waiting.at(i).work)) continue;
    const std::function<void()> run = m_waiting.takeAt(i).run;
    Wake(); // the next one, after this one
    run();
    return;
  }
}

void TWaitingRoom::Drop(Work work) {
  m_waiting.removeIf([work](const Waiting &w) { return w.work == work; });
}

void TWaitingRoom::Clear() {
  m_waiting.clear();
  if (m_stops == 0) return;
  m_stops = 0;
  m_window.stopsChanged();
}

bool TWaitingRoom::Waits(Work work) const {
  return std::any_of(m_waiting.cbegin(), m_waiting.cend(), [work](const Waiting &w) { return w.work == work; });
}
