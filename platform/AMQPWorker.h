#pragma once
// The AMQP component's worker thread (see AMQPClassic.h) and the messages it exchanges with the
// component. Internal to the component: only AMQPClassic.cpp and AMQPWorker.cpp include it.
//
// Threads: the worker thread owns the rabbitmq-c connection and all of the worker's state; the
// UI thread owns the component (TiotAMQPClassic). They meet in three places only: the request
// queue (under m_mutex), the wake-up descriptor and m_maxBody (atomic). The worker answers by
// queuing events to the component's thread, never by touching the component.
#include <QByteArray>
#include <QHash>
#include <QString>

#include <amqp.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/time.h>

class TiotAMQPClassic;

// ---------------------------------------------------------------------------------------------
// Messages between the UI thread and the worker. Each is filled in by one thread and handed over
// whole through a shared_ptr; neither side changes it after that (a posted request may still be
// read by its caller, so both only read it).

// UI thread -> worker: a call of the component, or the settlement of a delivery.
struct AMQPRequest {
  enum Kind { Connect, OpenChannel, CloseChannel, Consume, Cancel, Disconnect, Settle } kind;
  quint64 id = 0;
  int timeoutMs = 5000;
  // Connect
  QString host, user, password, vhost;
  int port = 0, heartbeat = 30;
  bool tls = false;
  // channels and consumers
  QString channel, queue, tag;
  bool noLocal = false, noAck = false, exclusive = false, noWait = false;
  int prefetch = 0;
  // Settle
  quint64 generation = 0, channelSerial = 0, deliveryTag = 0;
  int accept = 0;
};

// The result of one request; the blocking call that posted it waits for it.
struct AMQPAnswer {
  bool ok = true;
  int code = 0;
  QString description;
  QString tag; // Consume: the tag the broker confirmed
  static AMQPAnswer fail(int code, const QString &d) { return AMQPAnswer{false, code, d, {}}; }
};

// A complete delivery. generation and channelSerial name the connection and channel it came on,
// so a settlement that arrives after they have ended is dropped.
struct AMQPDelivery {
  quint64 generation = 0, channelSerial = 0, deliveryTag = 0;
  QString channel, consumerTag, exchange, routingKey;
  bool redelivered = false, noAck = true;
  QByteArray body;
};

// Worker -> UI thread, in the order the worker produced them: events and answers share this one
// queue, so an event caused by a call reaches the component before that call's answer.
struct AMQPEvent {
  enum Kind { Status, Connected, Disconnected, Error, Log, Delivery, ConsumerGone, Answer } kind;
  int code = 0;
  QString text, extra; // Status: event text / description; Log: message / type
  QString channel, tag; // ConsumerGone
  quint64 requestId = 0;
  AMQPAnswer answer;
  AMQPDelivery delivery;
};

// The text of a call that ran out of time, whether the worker or the component's backstop saw it.
inline QString AMQPTimeoutText() { return QStringLiteral("Timeout."); }

// ---------------------------------------------------------------------------------------------
// The worker: a thread that owns the rabbitmq-c connection and keeps reading its frames (the
// library is not thread-safe and sends heartbeats only while called). It runs the requests in
// the order posted and reports everything back as AMQPEvents to the owner's thread.
class AMQPWorker {
public:
  // Called on the UI thread; the owner outlives the worker (its destructor deletes it first).
  explicit AMQPWorker(TiotAMQPClassic *owner);
  ~AMQPWorker(); // stops and joins the thread; an open connection is dropped, not closed

  // Any thread. Read at each delivery's header, so a change applies from the next delivery.
  void setMaxBody(qint64 bytes) { m_maxBody.store(bytes); }
  // Any thread: queues a request and wakes the worker.
  void post(std::shared_ptr<AMQPRequest> req);

private:
  using Clock = std::chrono::steady_clock;

  struct Channel {
    QString name;
    quint64 serial = 0;                  // tells a reopened channel number from the old one
    QHash<QString, bool> noAckByTag;     // live consumers
    struct Content {                     // a delivery whose header or body frames are due
      AMQPDelivery d;
      quint64 size = 0, read = 0;
      bool header = false;
      bool skip = false;                 // too large: its body frames are read and dropped
    };
    std::unique_ptr<Content> content;
  };
  // A request waiting for its reply method.
  struct Pending {
    quint64 requestId;
    amqp_channel_t channel;
    std::vector<amqp_method_number_t> expect;
    Clock::time_point deadline;
    std::function<void(const amqp_method_t &)> onReply;
  };

  // Everything below runs on the worker thread, except where a comment says otherwise.

  // sending to the UI thread
  void emitEvent(std::shared_ptr<AMQPEvent> ev);
  void status(const QString &event, int code = 0, const QString &description = QString());
  void log(const QString &message, const QString &type = QStringLiteral("Info"));
  void error(int code, const QString &description);
  void answer(quint64 id, const AMQPAnswer &a);

  // the wake-up descriptor (opened and closed on the UI thread, before and after the thread runs)
  void openWakeup();
  void closeWakeup();
  void wakeUp(); // any thread
  void clearWakeup();
  int sleepLimitMs() const;
  void waitForWork();

  // main loop
  void run();
  void handle(const AMQPRequest &r);
  Clock::time_point deadlineOf(const AMQPRequest &r) const;
  static timeval remaining(Clock::time_point deadline);
  bool requireConnection(const AMQPRequest &r);
  Channel *channelByName(const QString &name, amqp_channel_t *number = nullptr);
  Channel *requireChannel(const AMQPRequest &r, amqp_channel_t *number);
  bool send(amqp_channel_t ch, amqp_method_number_t id, void *decoded);

  // requests
  void connect(const AMQPRequest &r);
  void openChannel(const AMQPRequest &r);
  void closeChannel(const AMQPRequest &r);
  void consume(const AMQPRequest &r);
  void cancel(const AMQPRequest &r);
  void settle(const AMQPRequest &r);
  void disconnect(const AMQPRequest &r);
  void expect(const AMQPRequest &r, amqp_channel_t ch, std::vector<amqp_method_number_t> methods,
              std::function<void(const amqp_method_t &)> onReply);
  void expirePending();

  // reading frames
  bool pump();
  void onFrame(const amqp_frame_t &f);
  void refuseOversize(amqp_channel_t number, Channel::Content &c);
  void onMethod(amqp_channel_t ch, const amqp_method_t &m);

  // ending
  void forgetChannel(amqp_channel_t number);
  void lost(int code, const QString &text);
  void finish(int code, const QString &text, const AMQPAnswer &forPending);
  void drop();

  // Set once by the constructor; only the target of the queued events.
  TiotAMQPClassic *m_owner;
  // Started by the constructor and joined by the destructor, both on the UI thread.
  std::thread m_thread;

  // Shared: the request queue and the stop flag, under m_mutex.
  std::mutex m_mutex;
  std::deque<std::shared_ptr<AMQPRequest>> m_queue;
  bool m_stop = false;
  // Shared: written by post() on any thread, read by the worker; set up before the thread starts
  // and closed after it ends. The same eventfd on Linux, a pipe elsewhere.
  int m_wakeRead = -1, m_wakeWrite = -1;
  // Shared: set by the UI thread (MaxMessageSize), read by the worker at each header.
  std::atomic<qint64> m_maxBody{0};

  // The worker thread's alone: the connection and what the worker knows of it.
  amqp_connection_state_t m_conn = nullptr;
  bool m_closing = false;                          // our connection.close is sent
  quint64 m_generation = 0;                        // counts connections; stamped on deliveries
  quint64 m_channelSerial = 0;
  std::map<amqp_channel_t, Channel> m_channels;
  std::map<amqp_channel_t, QString> m_opening;     // channel.open sent, no open-ok yet
  std::vector<Pending> m_pending;
  std::map<quint64, Clock::time_point> m_deadlines; // a request's deadline, kept over its chained steps
  std::vector<quint64> m_closeWaiters;             // Disconnect calls answered when the close ends
};
