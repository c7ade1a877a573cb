#pragma once
// AMQP 0-9-1 client component (the main window's AMQP) over rabbitmq-c.
//
// rabbitmq-c is neither thread-safe nor asynchronous and sends heartbeats only while it is called,
// so one worker thread owns the connection and keeps reading frames. The UI thread talks to it by
// requests with an id; a blocking call waits for its answer in a local QEventLoop, so timers,
// window messages and this component's own events run while it waits. Every event is a signal
// emitted on the thread that created the component, in the order the worker produced it: the
// status, connected and disconnected events of a call come before the call returns.
//
// Threads: every member of TiotAMQPClassic belongs to the thread that created it (the UI thread);
// it is called from there only, and the worker never touches it. The worker and the messages
// between the two are in AMQPWorker.h.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <stdexcept>

#include "Exception.h"

// Base of the component kit's failures: an integer code and a description; what() is
// "code: description".
class EIPWorksIoT : public Exception {
public:
  EIPWorksIoT(int code, const QString &description);
  int Code() const { return m_code; }
  QString Description() const { return m_description; }
  QString Message() const { return QString::fromUtf8(what()); }

private:
  int m_code;
  QString m_description;
};

class EiotAMQPClassic : public EIPWorksIoT {
public:
  using EIPWorksIoT::EIPWorksIoT;
};

class AMQPWorker;
struct AMQPAnswer;
struct AMQPDelivery;

class TiotAMQPClassic : public QObject {
  Q_OBJECT
public:
  enum AuthSchemes { authSASLPlain = 0 };

  // Codes of the failures the component itself raises. Failures reported by the broker carry
  // the AMQP reply code (e.g. 403, 404, 406); failures of rabbitmq-c carry its (negative) status.
  enum ErrorCodes {
    errHandler = -1,            // an exception left an event handler
    errNotConnected = 107,
    errUnknownChannel = 108,
    errChannelExists = 109,
    errUnknownConsumer = 110,
    errBadArgument = 111,
    errInvalidUTF8 = 112,       // the delivered body is not valid UTF-8
    errInvalidAccept = 113,
    errConnectionLost = 114,
    errBodyTooLarge = 115,      // a delivery above MaxMessageSize, rejected unread
    errWhileConnected = 211,    // property cannot change while connected
    errTimeout = 301,
  };

  // What the message handler may leave in Accept (consumers with manual acknowledgement only).
  enum AcceptValues { acceptAck = 0, acceptNone = 1, acceptAckMultiple = 2, acceptReject = 3,
                      acceptRejectRequeue = 4 };

  explicit TiotAMQPClassic(QObject *parent = nullptr);
  ~TiotAMQPClassic() override; // stops and joins the worker; the connection is dropped, not closed

  // Settings; AuthScheme, User, Password, SSLEnabled, VirtualHost and Heartbeat are refused with
  // code 211 while connected.
  AuthSchemes AuthScheme() const { return m_authScheme; }
  void SetAuthScheme(AuthSchemes v);
  QString User() const { return m_user; }
  void SetUser(const QString &v);
  QString Password() const { return m_password; }
  void SetPassword(const QString &v);
  bool SSLEnabled() const { return m_sslEnabled; }
  void SetSSLEnabled(bool v);
  QString VirtualHost() const { return m_virtualHost; }
  void SetVirtualHost(const QString &v);
  int Heartbeat() const { return m_heartbeat; }          // seconds proposed to the broker, 1..600
  void SetHeartbeat(int seconds);
  int Timeout() const { return m_timeoutSeconds; }       // time limit of each blocking call
  void SetTimeout(int seconds);
  // Unacknowledged deliveries per consumer with manual acknowledgement (basic.qos before each
  // such consumer); 0 means no limit.
  int PrefetchCount() const { return m_prefetch; }
  void SetPrefetchCount(int count);
  // At most this many consumers per channel; starting one more cancels the oldest. 0: no bound.
  int MaxConsumersPerChannel() const { return m_maxConsumers; }
  void SetMaxConsumersPerChannel(int count);
  // Bodies larger than this many bytes are never read into memory: the delivery is rejected
  // (without requeue) as soon as its header tells its size, and OnError reports it with
  // errBodyTooLarge. 0 means no limit.
  qint64 MaxMessageSize() const { return m_maxMessageSize; }
  void SetMaxMessageSize(qint64 bytes);
  // While true, deliveries are given back to the broker (rejected with requeue) without a
  // message event: for an owner that cannot store anything for a while.
  bool HoldMessages() const { return m_hold; }
  void SetHoldMessages(bool hold);

  bool Connected() const { return m_connected; }

  // Blocking calls: each fails with EiotAMQPClassic, "Timeout." after Timeout() seconds.
  void ConnectTo(const QString &host, int port);
  void CreateChannel(const QString &channelName);
  void CloseChannel(const QString &channelName);
  void Consume(const QString &channelName, const QString &queue, const QString &consumerTag,
               bool noLocal, bool noAck, bool exclusive, bool noWait);
  void Cancel(const QString &channelName, const QString &consumerTag);
  void Disconnect(); // closes the connection; a no-op when not connected

  QStringList Channels() const;
  QStringList ConsumerTags(const QString &channelName) const; // oldest first

  // During OnMessageIn: the body of that event's delivery (also when events nest).
  QString ReceivedMessageBody() const;       // decoded as UTF-8, as the intake reads it (Json::FromUtf8)
  QByteArray ReceivedMessageBodyB() const;   // the bytes as delivered

  // During OnMessageIn: settles that event's delivery now rather than when the handler returns
  // (the Accept value left then is ignored). Message events run one at a time: the next
  // delivery's event is raised only once the one running has been settled, so a handler that
  // settles first and then waits (a dialog) lets later deliveries be handled meanwhile.
  void SettleMessage(int Accept);
  // True while a message event runs whose delivery is not settled yet (also while an event
  // raised on its behalf before it runs, such as the invalid UTF-8 error).
  bool MessagePending() const;
  // During OnMessageIn: false once that delivery may no longer be handled, because its
  // connection has ended (the broker sends it again) or messages are held now. A handler that
  // has dispatched asks again before it stores anything; what it settles then is given back,
  // or dropped where the connection has ended.
  bool MessageValid() const;

signals:
  void OnConnected(int StatusCode, const QString &Description);
  void OnConnectionStatus(const QString &ConnectionEvent, int StatusCode, const QString &Description);
  void OnDisconnected(int StatusCode, const QString &Description);
  void OnError(int ErrorCode, const QString &Description);
  void OnLog(int LogLevel, const QString &Message, const QString &LogType);
  // Accept is 0 on entry; handlers must be connected directly (same thread), as it is a reference.
  void OnMessageIn(const QString &ChannelName, const QString &ConsumerTag, quint64 DeliveryTag,
                   bool Redelivered, const QString &Exchange, const QString &RoutingKey,
                   qint64 MessageCount, int &Accept);
  // Raised when MessagePending() turns false: the delivery under way has been settled, or ends
  // unsettled because its connection has. What an owner held back for it may begin now.
  void MessageSettled();

private:
  friend class AMQPWorker;
  // Everything the worker reports reaches the UI thread through this one queued entry point,
  // so the order of events and answers is kept. The worker calls nothing else, and this only
  // through a queued call, so it runs on the UI thread.
  void deliverFromWorker(const std::shared_ptr<struct AMQPEvent> &ev);
  struct Running;
  // What may become of a delivery now: its connection has ended (the broker has taken it back),
  // messages are held (it goes back to the queue), or it may be handled.
  enum class Standing { Gone, Held, Live };
  Standing standing(const AMQPDelivery &d) const;
  void handleDelivery(const AMQPDelivery &d);
  // Raises the delivery's event unless it may no longer be handled; true when it did.
  bool runDelivery(const AMQPDelivery &d);
  void settle(Running &r, int accept);
  // Raises MessageSettled unless a delivery is still unsettled.
  void reportSettled();
  void dispatchWaiting();
  void scheduleDispatch();
  void postSettle(const AMQPDelivery &d, int accept);
  AMQPAnswer call(const std::shared_ptr<struct AMQPRequest> &req);
  // Raises the call's failure; returns the consumer tag the broker answered with, if any.
  QString callOrThrow(const std::shared_ptr<struct AMQPRequest> &req);
  void refuseWhileConnected(const char *property) const;
  void raiseHandlerError(const char *eventName, const QString &message);
  void emitError(int code, const QString &text);
  template <typename F> void guarded(const char *eventName, F &&emitEvent);

  // All below: the UI thread's. The settings are copied into each request when it is posted;
  // the one value the worker reads while it runs, the body limit, is handed to it as an atomic
  // (AMQPWorker::setMaxBody).
  AuthSchemes m_authScheme = authSASLPlain;
  QString m_user = QStringLiteral("guest");
  QString m_password = QStringLiteral("guest");
  bool m_sslEnabled = false;
  QString m_virtualHost = QStringLiteral("/");
  int m_heartbeat = 30;
  int m_timeoutSeconds = 5;
  int m_prefetch = 10;
  int m_maxConsumers = 0;
  qint64 m_maxMessageSize = 0;
  bool m_hold = false;

  // What the UI has heard from the worker so far: it may lag behind the worker, which is why
  // deliveries and settlements carry their connection's generation.
  bool m_connected = false;
  quint64 m_generation = 0;                       // connection the UI last heard of
  QHash<QString, QStringList> m_consumers;        // channel name -> consumer tags, oldest first
  // The message events now running, innermost last (later ones run only once the earlier
  // ones are settled), and the deliveries waiting for their turn.
  QList<Running *> m_running;
  QList<AMQPDelivery> m_waiting;
  bool m_dispatchScheduled = false;

  // Blocking calls waiting for their answer, by request id (nested calls each have their own).
  struct Waiter;
  QHash<quint64, Waiter *> m_waiters;
  quint64 m_nextRequestId = 0;

  // Created with the component and destroyed first by its destructor, which joins the thread.
  std::unique_ptr<AMQPWorker> m_worker;
};
