#include "AMQPClassic.h"

#include "AMQPWorker.h"
#include "Json.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QtDebug>

EIPWorksIoT::EIPWorksIoT(int code, const QString &description)
    : Exception(QString::number(code) + QStringLiteral(": ") + description), m_code(code), m_description(description) {}

// ---------------------------------------------------------------------------------------------
// The component on the UI thread.

struct TiotAMQPClassic::Waiter {
  QEventLoop loop;
  AMQPAnswer answer;
  bool done = false;
};

struct TiotAMQPClassic::Running {
  AMQPDelivery delivery;
  bool settled = false;
};

TiotAMQPClassic::TiotAMQPClassic(QObject *parent) : QObject(parent) {
  m_worker = std::make_unique<AMQPWorker>(this);
}

TiotAMQPClassic::~TiotAMQPClassic() {
  m_worker.reset();
  // Calls still waiting (the component deleted from inside a handler) return with a failure.
  for (Waiter *w : std::as_const(m_waiters)) {
    w->answer = AMQPAnswer::fail(errNotConnected, QStringLiteral("The component was destroyed."));
    w->done = true;
    w->loop.exit();
  }
}

void TiotAMQPClassic::refuseWhileConnected(const char *property) const {
  if (m_connected)
    throw EiotAMQPClassic(errWhileConnected,
                          QStringLiteral("%1 cannot be changed while connected.").arg(QLatin1String(property)));
}

void TiotAMQPClassic::SetAuthScheme(AuthSchemes v) { refuseWhileConnected("AuthScheme"); m_authScheme = v; }
void TiotAMQPClassic::SetUser(const QString &v) { refuseWhileConnected("User"); m_user = v; }
void TiotAMQPClassic::SetPassword(const QString &v) { refuseWhileConnected("Password"); m_password = v; }
void TiotAMQPClassic::SetSSLEnabled(bool v) { refuseWhileConnected("SSLEnabled"); m_sslEnabled = v; }
void TiotAMQPClassic::SetVirtualHost(const QString &v) { refuseWhileConnected("VirtualHost"); m_virtualHost = v; }
void TiotAMQPClassic::SetHeartbeat(int seconds) {
  refuseWhileConnected("Heartbeat");
  if (seconds < 1 || seconds > 600)
    throw EiotAMQPClassic(errBadArgument, QStringLiteral("Heartbeat must be 1 to 600 seconds."));
  m_heartbeat = seconds;
}
void TiotAMQPClassic::SetTimeout(int seconds) {
  if (seconds < 1) throw EiotAMQPClassic(errBadArgument, QStringLiteral("Timeout must be at least 1 second."));
  m_timeoutSeconds = seconds;
}
void TiotAMQPClassic::SetPrefetchCount(int count) {
  if (count < 0 || count > 65535)
    throw EiotAMQPClassic(errBadArgument, QStringLiteral("PrefetchCount must be 0 to 65535."));
  m_prefetch = count;
}
void TiotAMQPClassic::SetMaxConsumersPerChannel(int count) { m_maxConsumers = qMax(0, count); }
void TiotAMQPClassic::SetMaxMessageSize(qint64 bytes) {
  m_maxMessageSize = qMax<qint64>(0, bytes);
  m_worker->setMaxBody(m_maxMessageSize);
}
void TiotAMQPClassic::SetHoldMessages(bool hold) {
  m_hold = hold;
  scheduleDispatch(); // what waits is given back, or gets its turn
}

QStringList TiotAMQPClassic::Channels() const { return m_consumers.keys(); }
QStringList TiotAMQPClassic::ConsumerTags(const QString &channelName) const {
  return m_consumers.value(channelName);
}

QString TiotAMQPClassic::ReceivedMessageBody() const { return Json::FromUtf8(ReceivedMessageBodyB()); }
QByteArray TiotAMQPClassic::ReceivedMessageBodyB() const {
  return m_running.isEmpty() ? QByteArray() : m_running.last()->delivery.body;
}

bool TiotAMQPClassic::MessagePending() const { return !m_running.isEmpty() && !m_running.last()->settled; }

void TiotAMQPClassic::SettleMessage(int Accept) {
  if (m_running.isEmpty()) throw EiotAMQPClassic(errBadArgument, QStringLiteral("No message event is running."));
  settle(*m_running.last(), Accept);
  scheduleDispatch();
}

bool TiotAMQPClassic::MessageValid() const {
  return !m_running.isEmpty() && standing(m_running.last()->delivery) == Standing::Live;
}

AMQPAnswer TiotAMQPClassic::call(const std::shared_ptr<AMQPRequest> &req) {
  Waiter w;
  req->id = ++m_nextRequestId;
  req->timeoutMs = m_timeoutSeconds * 1000;
  m_waiters.insert(req->id, &w);
  m_worker->post(req);
  // The worker owns the time limit; this only guards against a worker stuck inside the library
  // (a write to a peer that stopped reading has no time limit there).
  QTimer backstop;
  backstop.setSingleShot(true);
  QObject::connect(&backstop, &QTimer::timeout, &w.loop, [&w] {
    if (w.done) return;
    w.answer = AMQPAnswer::fail(errTimeout, AMQPTimeoutText());
    w.done = true;
    w.loop.exit();
  });
  backstop.start(req->timeoutMs + 2000);
  if (!w.done) w.loop.exec();
  m_waiters.remove(req->id);
  return w.answer;
}

QString TiotAMQPClassic::callOrThrow(const std::shared_ptr<AMQPRequest> &req) {
  const AMQPAnswer a = call(req);
  if (!a.ok) throw EiotAMQPClassic(a.code, a.description);
  return a.tag;
}

void TiotAMQPClassic::ConnectTo(const QString &host, int port) {
  if (m_connected) throw EiotAMQPClassic(errWhileConnected, QStringLiteral("Already connected."));
  if (host.trimmed().isEmpty() || port <= 0 || port > 65535)
    throw EiotAMQPClassic(errBadArgument, QStringLiteral("Invalid host or port."));
  auto r = std::make_shared<AMQPRequest>();
  r->kind = AMQPRequest::Connect;
  r->host = host;
  r->port = port;
  r->user = m_user;
  r->password = m_password;
  r->vhost = m_virtualHost;
  r->tls = m_sslEnabled;
  r->heartbeat = m_heartbeat;
  callOrThrow(r);
}

void TiotAMQPClassic::CreateChannel(const QString &channelName) {
  auto r = std::make_shared<AMQPRequest>();
  r->kind = AMQPRequest::OpenChannel;
  r->channel = channelName;
  callOrThrow(r);
  if (m_connected) m_consumers.insert(channelName, {});
}

void TiotAMQPClassic::CloseChannel(const QString &channelName) {
  auto r = std::make_shared<AMQPRequest>();
  r->kind = AMQPRequest::CloseChannel;
  r->channel = channelName;
  callOrThrow(r);
  m_consumers.remove(channelName);
}

void TiotAMQPClassic::Consume(const QString &channelName, const QString &queue, const QString &consumerTag,
                              bool noLocal, bool noAck, bool exclusive, bool noWait) {
  if (m_maxConsumers > 0) {
    while (m_consumers.value(channelName).size() >= m_maxConsumers) {
      try {
        Cancel(channelName, m_consumers.value(channelName).first());
      } catch (const EiotAMQPClassic &e) {
        // One the broker knows no more is off the list now, which is all the bound needs.
        if (e.Code() != errUnknownConsumer) throw;
      }
    }
  }
  const quint64 generation = m_generation;
  auto r = std::make_shared<AMQPRequest>();
  r->kind = AMQPRequest::Consume;
  r->channel = channelName;
  r->queue = queue;
  r->tag = consumerTag;
  r->noLocal = noLocal;
  r->noAck = noAck;
  r->exclusive = exclusive;
  r->noWait = noWait;
  r->prefetch = m_prefetch;
  const QString tag = callOrThrow(r);
  // Listed on the connection it was made on only: one that replaced it during the wait (a
  // dialog's loop runs there) never had it.
  if (m_connected && m_generation == generation && m_consumers.contains(channelName))
    m_consumers[channelName].append(tag);
}

void TiotAMQPClassic::Cancel(const QString &channelName, const QString &consumerTag) {
  auto r = std::make_shared<AMQPRequest>();
  r->kind = AMQPRequest::Cancel;
  r->channel = channelName;
  r->tag = consumerTag;
  const AMQPAnswer a = call(r);
  // An unknown consumer is gone already; keep the list true either way.
  if (m_consumers.contains(channelName) && (a.ok || a.code == errUnknownConsumer))
    m_consumers[channelName].removeAll(consumerTag);
  if (!a.ok) throw EiotAMQPClassic(a.code, a.description);
}

void TiotAMQPClassic::Disconnect() {
  auto r = std::make_shared<AMQPRequest>();
  r->kind = AMQPRequest::Disconnect;
  callOrThrow(r);
}

void TiotAMQPClassic::raiseHandlerError(const char *eventName, const QString &message) {
  emitError(errHandler, QStringLiteral("An unhandled error occurred in the %1 event handler: %2")
                            .arg(QLatin1String(eventName), message));
}

// A failing error handler has nowhere left to report to.
void TiotAMQPClassic::emitError(int code, const QString &text) {
  try {
    emit OnError(code, text);
  } catch (const std::exception &e) {
    qWarning("TiotAMQPClassic: the Error event handler failed: %s", e.what());
  } catch (...) {
    qWarning("TiotAMQPClassic: the Error event handler failed");
  }
}

template <typename F> void TiotAMQPClassic::guarded(const char *eventName, F &&emitEvent) {
  try {
    emitEvent();
  } catch (const std::exception &e) {
    raiseHandlerError(eventName, QString::fromUtf8(e.what()));
  } catch (...) {
    raiseHandlerError(eventName, QStringLiteral("Unknown exception."));
  }
}

void TiotAMQPClassic::deliverFromWorker(const std::shared_ptr<AMQPEvent> &ev) {
  QPointer<TiotAMQPClassic> self(this);
  switch (ev->kind) {
  case AMQPEvent::Status:
    guarded("ConnectionStatus", [&] { emit OnConnectionStatus(ev->text, ev->code, ev->extra); });
    break;
  case AMQPEvent::Connected:
    m_connected = true;
    m_generation = ev->requestId;
    m_consumers.clear();
    guarded("Connected", [&] { emit OnConnected(ev->code, ev->text); });
    break;
  case AMQPEvent::Disconnected:
    m_connected = false;
    m_consumers.clear();
    m_waiting.clear(); // the broker takes back what was not settled
    guarded("Disconnected", [&] { emit OnDisconnected(ev->code, ev->text); });
    break;
  case AMQPEvent::Error:
    emitError(ev->code, ev->text);
    break;
  case AMQPEvent::Log:
    guarded("Log", [&] { emit OnLog(ev->code, ev->text, ev->extra); });
    break;
  case AMQPEvent::ConsumerGone:
    if (m_consumers.contains(ev->channel)) m_consumers[ev->channel].removeAll(ev->tag);
    break;
  case AMQPEvent::Delivery:
    handleDelivery(ev->delivery);
    break;
  case AMQPEvent::Answer:
    if (Waiter *w = m_waiters.value(ev->requestId)) {
      if (!w->done) {
        w->answer = ev->answer;
        w->done = true;
        w->loop.exit();
      }
    }
    break;
  }
}

// A delivery gets its event once no earlier one is still unsettled; until then it waits. So a
// handler that dispatches window messages (a log line, a dialog) before it has settled never
// finds another delivery's event running inside it.
void TiotAMQPClassic::handleDelivery(const AMQPDelivery &d) {
  if (MessagePending() || !m_waiting.isEmpty()) {
    m_waiting.append(d);
    if (!MessagePending()) scheduleDispatch();
    return;
  }
  runDelivery(d);
}

void TiotAMQPClassic::scheduleDispatch() {
  if (m_dispatchScheduled || m_waiting.isEmpty()) return;
  m_dispatchScheduled = true;
  // Queued: the next event runs from whatever loop is running (an open dialog's, say), not
  // inside the call that settled.
  QMetaObject::invokeMethod(this, &TiotAMQPClassic::dispatchWaiting, Qt::QueuedConnection);
}

void TiotAMQPClassic::dispatchWaiting() {
  m_dispatchScheduled = false;
  QPointer<TiotAMQPClassic> self(this);
  while (self && !m_waiting.isEmpty() && !MessagePending()) {
    // One message event per turn: a handler below that dispatches (a grid refresh, a blocking
    // call) gets its loop back between deliveries, so it ends, and a command waiting for it runs,
    // while messages keep coming. runDelivery has queued the next turn.
    if (runDelivery(m_waiting.takeFirst())) return;
  }
}

TiotAMQPClassic::Standing TiotAMQPClassic::standing(const AMQPDelivery &d) const {
  if (!m_connected || d.generation != m_generation) return Standing::Gone;
  return m_hold ? Standing::Held : Standing::Live;
}

bool TiotAMQPClassic::runDelivery(const AMQPDelivery &d) {
  QPointer<TiotAMQPClassic> self(this);
  // Running from here until settled: whatever the events raised for it let through (a log line
  // dispatches) finds a message pending, so no later delivery starts before this one is settled.
  Running running{d, false};
  m_running.append(&running);
  // Decoding replaces the bad bytes: say so rather than pass it off silently.
  if (!d.body.isValidUtf8() && standing(d) == Standing::Live)
    emitError(errInvalidUTF8, QStringLiteral("The body of delivery %1 on consumer \"%2\" is not valid UTF-8.")
                                  .arg(d.deliveryTag).arg(d.consumerTag));
  if (!self) return false;
  // That event may have dispatched: the connection may have ended (the broker has the message
  // back already and sends it again) or the owner may hold messages now (it goes back).
  const Standing now = running.settled ? Standing::Gone : standing(d);
  if (now == Standing::Live) {
    int accept = acceptAck;
    guarded("MessageIn", [&] {
      emit OnMessageIn(d.channel, d.consumerTag, d.deliveryTag, d.redelivered, d.exchange, d.routingKey, 0,
                       accept);
    });
    if (!self) return true;
    settle(running, accept);
  } else if (now == Standing::Held) {
    settle(running, acceptRejectRequeue);
  }
  m_running.removeOne(&running);
  if (!running.settled) reportSettled(); // its connection has ended: the broker has it back
  scheduleDispatch();
  return now == Standing::Live;
}

void TiotAMQPClassic::settle(Running &r, int accept) {
  if (r.settled) return;
  r.settled = true;
  QPointer<TiotAMQPClassic> self(this);
  postSettle(r.delivery, accept);
  if (self) reportSettled();
}

void TiotAMQPClassic::reportSettled() {
  if (!MessagePending()) emit MessageSettled();
}

void TiotAMQPClassic::postSettle(const AMQPDelivery &d, int accept) {
  if (d.noAck || accept == acceptNone) return;
  const bool invalid = accept < acceptAck || accept > acceptRejectRequeue;
  auto r = std::make_shared<AMQPRequest>();
  r->kind = AMQPRequest::Settle;
  r->generation = d.generation;
  r->channelSerial = d.channelSerial;
  r->deliveryTag = d.deliveryTag;
  r->accept = invalid ? acceptRejectRequeue : accept;
  m_worker->post(r);
  // Only once the requeue is on its way: what runs inside the error event finds it settled.
  if (invalid)
    emitError(errInvalidAccept, QStringLiteral("Invalid accept value %1 for delivery %2; the message is requeued.")
                                    .arg(accept).arg(d.deliveryTag));
}
