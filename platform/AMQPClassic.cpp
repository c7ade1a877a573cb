#include "AMQPClassic.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QtDebug>

#include <amqp.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/eventfd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

EIPWorksIoT::EIPWorksIoT(int code, const QString &description)
    : Exception(QString::number(code) + QStringLiteral(": ") + description), m_code(code), m_description(description) {}

// ---------------------------------------------------------------------------------------------
// Messages between the UI thread and the worker.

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

struct AMQPAnswer {
  bool ok = true;
  int code = 0;
  QString description;
  QString tag; // Consume: the tag the broker confirmed
  static AMQPAnswer fail(int code, const QString &d) { return AMQPAnswer{false, code, d, {}}; }
};

struct AMQPDelivery {
  quint64 generation = 0, channelSerial = 0, deliveryTag = 0;
  QString channel, consumerTag, exchange, routingKey;
  bool redelivered = false, noAck = true;
  QByteArray body;
};

struct AMQPEvent {
  enum Kind { Status, Connected, Disconnected, Error, Log, Delivery, ConsumerGone, Answer } kind;
  int code = 0;
  QString text, extra; // Status: event text / description; Log: message / type
  QString channel, tag; // ConsumerGone
  quint64 requestId = 0;
  AMQPAnswer answer;
  AMQPDelivery delivery;
};

namespace {

QString amqpText(amqp_bytes_t b) {
  return QString::fromUtf8(static_cast<const char *>(b.bytes), int(b.len));
}
QByteArray amqpBytes(amqp_bytes_t b) {
  return QByteArray(static_cast<const char *>(b.bytes), int(b.len));
}

QString libraryError(int status) { return QString::fromUtf8(amqp_error_string2(status)); }

// The code and text of a failed rabbitmq-c call that returns an RPC reply.
AMQPAnswer replyFailure(const amqp_rpc_reply_t &r, const QString &context) {
  switch (r.reply_type) {
  case AMQP_RESPONSE_LIBRARY_EXCEPTION:
    return AMQPAnswer::fail(r.library_error, context + libraryError(r.library_error));
  case AMQP_RESPONSE_SERVER_EXCEPTION:
    if (r.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
      auto *m = static_cast<amqp_connection_close_t *>(r.reply.decoded);
      return AMQPAnswer::fail(m->reply_code, context + amqpText(m->reply_text));
    }
    if (r.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
      auto *m = static_cast<amqp_channel_close_t *>(r.reply.decoded);
      return AMQPAnswer::fail(m->reply_code, context + amqpText(m->reply_text));
    }
    return AMQPAnswer::fail(TiotAMQPClassic::errConnectionLost,
                            context + QStringLiteral("unexpected reply from the broker"));
  default:
    return AMQPAnswer::fail(TiotAMQPClassic::errConnectionLost,
                            context + QStringLiteral("no reply from the broker"));
  }
}

QString timeoutText() { return QStringLiteral("Timeout."); }

} // namespace

// ---------------------------------------------------------------------------------------------
// The worker: owns the rabbitmq-c connection and nothing else touches it.

class AMQPWorker {
public:
  explicit AMQPWorker(TiotAMQPClassic *owner) : m_owner(owner) {
    openWakeup();
    m_thread = std::thread([this] { run(); });
  }
  ~AMQPWorker() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    wakeUp();
    m_thread.join();
    closeWakeup();
  }

  // Read at each delivery's header; the UI thread may change it at any time.
  void setMaxBody(qint64 bytes) { m_maxBody.store(bytes); }

  void post(std::shared_ptr<AMQPRequest> req) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back(std::move(req));
    }
    wakeUp();
  }

private:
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

  // -- sending to the UI thread ----------------------------------------------------------------
  void emitEvent(std::shared_ptr<AMQPEvent> ev) {
    TiotAMQPClassic *owner = m_owner;
    QMetaObject::invokeMethod(owner, [owner, ev] { owner->deliverFromWorker(ev); }, Qt::QueuedConnection);
  }
  void status(const QString &event, int code = 0, const QString &description = QString()) {
    auto ev = std::make_shared<AMQPEvent>();
    ev->kind = AMQPEvent::Status; ev->code = code; ev->text = event; ev->extra = description;
    emitEvent(ev);
  }
  void log(const QString &message, const QString &type = QStringLiteral("Info")) {
    auto ev = std::make_shared<AMQPEvent>();
    ev->kind = AMQPEvent::Log; ev->code = 1; ev->text = message; ev->extra = type;
    emitEvent(ev);
  }
  void error(int code, const QString &description) {
    auto ev = std::make_shared<AMQPEvent>();
    ev->kind = AMQPEvent::Error; ev->code = code; ev->text = description;
    emitEvent(ev);
  }
  void answer(quint64 id, const AMQPAnswer &a) {
    if (id == 0) return;
    auto ev = std::make_shared<AMQPEvent>();
    ev->kind = AMQPEvent::Answer; ev->requestId = id; ev->answer = a;
    emitEvent(ev);
  }

  // -- waking the worker ----------------------------------------------------------------------
  // A posted request must not wait for the socket's next frame or a poll time-out: the worker
  // sleeps in poll() on the socket and on this descriptor, which post() makes readable.
  void openWakeup() {
#if defined(__linux__)
    m_wakeRead = m_wakeWrite = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
#else
    int fds[2];
    if (pipe(fds) == 0) {
      for (int fd : fds) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
      m_wakeRead = fds[0];
      m_wakeWrite = fds[1];
    }
#endif
    if (m_wakeRead < 0)
      qWarning("TiotAMQPClassic: no wake-up descriptor (errno %d); requests may wait up to 10 ms", errno);
  }
  void closeWakeup() {
    if (m_wakeRead >= 0) ::close(m_wakeRead);
    if (m_wakeWrite >= 0 && m_wakeWrite != m_wakeRead) ::close(m_wakeWrite);
    m_wakeRead = m_wakeWrite = -1;
  }
  void wakeUp() {
    if (m_wakeWrite < 0) return;
    const std::uint64_t one = 1; // eventfd wants 8 bytes; a pipe takes any of them
    ssize_t n;
    do n = ::write(m_wakeWrite, &one, sizeof one);
    while (n < 0 && errno == EINTR);
    // EAGAIN: the descriptor is readable already, which is all a wake-up needs.
  }
  void clearWakeup() {
    if (m_wakeRead < 0) return;
    char buf[64];
    for (;;) {
      const ssize_t n = ::read(m_wakeRead, buf, sizeof buf);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      break;
    }
  }

  // How long the worker may sleep: rabbitmq-c sends and checks heartbeats only while it is
  // called, and the deadlines of waiting requests are checked between sleeps.
  int sleepLimitMs() const {
    if (m_wakeRead < 0) return 10;
    if (!m_conn) return 1000;
    Clock::duration limit = std::chrono::milliseconds(250);
    const int heartbeat = amqp_get_heartbeat(m_conn);
    if (heartbeat > 0) limit = std::min<Clock::duration>(limit, std::chrono::milliseconds(heartbeat * 1000 / 4));
    const auto now = Clock::now();
    for (const Pending &p : m_pending) limit = std::min<Clock::duration>(limit, p.deadline - now);
    if (limit <= Clock::duration::zero()) return 0;
    return int(std::chrono::ceil<std::chrono::milliseconds>(limit).count());
  }

  // Sleeps until a request is posted, the socket has data, or the limit passes.
  void waitForWork() {
    int timeoutMs = sleepLimitMs();
    pollfd fds[2];
    nfds_t n = 0;
    if (m_wakeRead >= 0) fds[n++] = pollfd{m_wakeRead, POLLIN, 0};
    if (m_conn) {
      // With TLS, bytes already read from the socket may be waiting inside rabbitmq-c (or
      // decrypted in OpenSSL), where poll() cannot see them.
      if (amqp_frames_enqueued(m_conn) || amqp_data_in_buffer(m_conn)) timeoutMs = 0;
      const int sock = amqp_get_sockfd(m_conn);
      if (sock >= 0) fds[n++] = pollfd{sock, POLLIN, 0};
    }
    if (timeoutMs > 0) ::poll(fds, n, timeoutMs); // EINTR and the like: the loop comes back soon
    clearWakeup();
  }

  // -- main loop -----------------------------------------------------------------------------
  void run() {
    for (;;) {
      std::deque<std::shared_ptr<AMQPRequest>> work;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop) break;
        work.swap(m_queue);
      }
      for (auto &r : work) handle(*r);
      bool idle = true;
      if (m_conn) idle = pump();
      if (m_conn) expirePending();
      if (idle && work.empty()) waitForWork();
    }
    if (m_conn) drop(); // the destructor does not close the connection politely
  }

  void handle(const AMQPRequest &r) {
    switch (r.kind) {
    case AMQPRequest::Connect: connect(r); break;
    case AMQPRequest::OpenChannel: openChannel(r); break;
    case AMQPRequest::CloseChannel: closeChannel(r); break;
    case AMQPRequest::Consume: consume(r); break;
    case AMQPRequest::Cancel: cancel(r); break;
    case AMQPRequest::Disconnect: disconnect(r); break;
    case AMQPRequest::Settle: settle(r); break;
    }
  }

  Clock::time_point deadlineOf(const AMQPRequest &r) const {
    return Clock::now() + std::chrono::milliseconds(r.timeoutMs);
  }
  static timeval remaining(Clock::time_point deadline) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (us < 1000) us = 1000;
    timeval tv;
    tv.tv_sec = us / 1000000;
    tv.tv_usec = us % 1000000;
    return tv;
  }

  bool requireConnection(const AMQPRequest &r) {
    if (m_conn && !m_closing) return true;
    answer(r.id, AMQPAnswer::fail(TiotAMQPClassic::errNotConnected, QStringLiteral("Not connected.")));
    return false;
  }
  Channel *channelByName(const QString &name, amqp_channel_t *number = nullptr) {
    for (auto &kv : m_channels)
      if (kv.second.name == name) {
        if (number) *number = kv.first;
        return &kv.second;
      }
    return nullptr;
  }
  Channel *requireChannel(const AMQPRequest &r, amqp_channel_t *number) {
    if (!requireConnection(r)) return nullptr;
    Channel *ch = channelByName(r.channel, number);
    if (!ch)
      answer(r.id, AMQPAnswer::fail(TiotAMQPClassic::errUnknownChannel,
                                    QStringLiteral("Unknown channel \"%1\".").arg(r.channel)));
    return ch;
  }

  // Sends a method; a failed send means the connection is gone.
  bool send(amqp_channel_t ch, amqp_method_number_t id, void *decoded) {
    int st = amqp_send_method(m_conn, ch, id, decoded);
    if (st == AMQP_STATUS_OK) return true;
    lost(st, QStringLiteral("Connection lost: ") + libraryError(st));
    return false;
  }

  // -- connect ---------------------------------------------------------------------------------
  void connect(const AMQPRequest &r) {
    if (m_conn) {
      answer(r.id, AMQPAnswer::fail(TiotAMQPClassic::errWhileConnected, QStringLiteral("Already connected.")));
      return;
    }
    const auto deadline = deadlineOf(r);
    const QString where = QStringLiteral("%1:%2").arg(r.host).arg(r.port);
    status(QStringLiteral("Connecting to %1").arg(where));

    amqp_connection_state_t conn = amqp_new_connection();
    auto failed = [&](const AMQPAnswer &a) {
      amqp_destroy_connection(conn);
      status(QStringLiteral("Connection failed"), a.code, a.description);
      answer(r.id, a);
    };
    amqp_socket_t *sock = nullptr;
    if (r.tls) {
      sock = amqp_ssl_socket_new(conn);
      if (!sock) return failed(AMQPAnswer::fail(AMQP_STATUS_SSL_ERROR, QStringLiteral("Cannot create a TLS socket.")));
      amqp_ssl_socket_set_verify_peer(sock, 1);
      amqp_ssl_socket_set_verify_hostname(sock, 1);
      amqp_ssl_socket_set_ssl_versions(sock, AMQP_TLSv1_2, AMQP_TLSvLATEST);
      const QByteArray caFile = qgetenv("SLVPAY_AMQP_CACERT");
      if (!caFile.isEmpty()) {
        int st = amqp_ssl_socket_set_cacert(sock, caFile.constData());
        if (st != AMQP_STATUS_OK)
          return failed(AMQPAnswer::fail(st, QStringLiteral("Cannot read the CA file %1: %2")
                                                 .arg(QString::fromLocal8Bit(caFile), libraryError(st))));
      } else {
        auto *ctx = static_cast<SSL_CTX *>(amqp_ssl_socket_get_context(sock));
        if (!ctx || SSL_CTX_set_default_verify_paths(ctx) != 1)
          return failed(AMQPAnswer::fail(AMQP_STATUS_SSL_ERROR, QStringLiteral("Cannot load the system CA store.")));
      }
    } else {
      sock = amqp_tcp_socket_new(conn);
      if (!sock) return failed(AMQPAnswer::fail(AMQP_STATUS_SOCKET_ERROR, QStringLiteral("Cannot create a socket.")));
    }

    timeval tv = remaining(deadline);
    const QByteArray host = r.host.toUtf8();
    int st = amqp_socket_open_noblock(sock, host.constData(), r.port, &tv);
    if (st != AMQP_STATUS_OK) {
      if (st == AMQP_STATUS_TIMEOUT || Clock::now() >= deadline)
        return failed(AMQPAnswer::fail(TiotAMQPClassic::errTimeout, timeoutText()));
      return failed(AMQPAnswer::fail(st, QStringLiteral("Cannot connect to %1: %2").arg(where, libraryError(st))));
    }
    status(r.tls ? QStringLiteral("TLS connection to %1 established").arg(where)
                 : QStringLiteral("TCP connection to %1 established").arg(where));

    tv = remaining(deadline);
    amqp_set_handshake_timeout(conn, &tv);
    amqp_set_rpc_timeout(conn, &tv);
    // Announce that we understand basic.cancel from the broker and a close on failed login.
    amqp_table_entry_t caps[2];
    caps[0].key = amqp_cstring_bytes("consumer_cancel_notify");
    caps[0].value.kind = AMQP_FIELD_KIND_BOOLEAN;
    caps[0].value.value.boolean = 1;
    caps[1].key = amqp_cstring_bytes("authentication_failure_close");
    caps[1].value.kind = AMQP_FIELD_KIND_BOOLEAN;
    caps[1].value.value.boolean = 1;
    amqp_table_entry_t props[2];
    props[0].key = amqp_cstring_bytes("product");
    props[0].value.kind = AMQP_FIELD_KIND_UTF8;
    props[0].value.value.bytes = amqp_cstring_bytes("slvPay");
    props[1].key = amqp_cstring_bytes("capabilities");
    props[1].value.kind = AMQP_FIELD_KIND_TABLE;
    props[1].value.value.table.num_entries = 2;
    props[1].value.value.table.entries = caps;
    amqp_table_t table{2, props};
    const QByteArray vhost = r.vhost.toUtf8(), user = r.user.toUtf8(), pass = r.password.toUtf8();
    amqp_rpc_reply_t reply = amqp_login_with_properties(conn, vhost.constData(), 0, 131072, r.heartbeat,
                                                        &table, AMQP_SASL_METHOD_PLAIN,
                                                        user.constData(), pass.constData());
    if (reply.reply_type != AMQP_RESPONSE_NORMAL) {
      if (reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION && reply.library_error == AMQP_STATUS_TIMEOUT)
        return failed(AMQPAnswer::fail(TiotAMQPClassic::errTimeout, timeoutText()));
      if (reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION &&
          reply.library_error == AMQP_STATUS_CONNECTION_CLOSED)
        return failed(AMQPAnswer::fail(AMQP_STATUS_CONNECTION_CLOSED,
                                       QStringLiteral("Login refused: the broker closed the connection.")));
      return failed(replyFailure(reply, QString()));
    }
    amqp_set_rpc_timeout(conn, nullptr);

    m_conn = conn;
    m_closing = false;
    ++m_generation;
    status(QStringLiteral("AMQP handshake complete"));
    auto ev = std::make_shared<AMQPEvent>();
    ev->kind = AMQPEvent::Connected;
    ev->code = 0;
    ev->text = QStringLiteral("Connected to %1").arg(where);
    ev->requestId = m_generation;
    emitEvent(ev);
    answer(r.id, AMQPAnswer{});
  }

  // -- channels and consumers ----------------------------------------------------------------
  void openChannel(const AMQPRequest &r) {
    if (!requireConnection(r)) return;
    if (channelByName(r.channel)) {
      answer(r.id, AMQPAnswer::fail(TiotAMQPClassic::errChannelExists,
                                    QStringLiteral("Channel \"%1\" already exists.").arg(r.channel)));
      return;
    }
    amqp_channel_t number = 1;
    const int channelMax = amqp_get_channel_max(m_conn) > 0 ? amqp_get_channel_max(m_conn) : 2047;
    while (m_channels.count(number) || m_opening.count(number)) ++number;
    if (number > channelMax) {
      answer(r.id, AMQPAnswer::fail(TiotAMQPClassic::errBadArgument, QStringLiteral("No free channel number.")));
      return;
    }
    amqp_channel_open_t open{amqp_empty_bytes};
    if (!send(number, AMQP_CHANNEL_OPEN_METHOD, &open)) return;
    m_opening.insert({number, r.channel});
    const QString name = r.channel;
    expect(r, number, {AMQP_CHANNEL_OPEN_OK_METHOD}, [this, number, name, id = r.id](const amqp_method_t &) {
      m_opening.erase(number);
      Channel &ch = m_channels[number];
      ch.name = name;
      ch.serial = ++m_channelSerial;
      log(QStringLiteral("Channel \"%1\" opened.").arg(name));
      answer(id, AMQPAnswer{});
    });
  }

  void closeChannel(const AMQPRequest &r) {
    amqp_channel_t number = 0;
    Channel *ch = requireChannel(r, &number);
    if (!ch) return;
    amqp_channel_close_t close{AMQP_REPLY_SUCCESS, amqp_cstring_bytes("OK"), 0, 0};
    if (!send(number, AMQP_CHANNEL_CLOSE_METHOD, &close)) return;
    expect(r, number, {AMQP_CHANNEL_CLOSE_OK_METHOD}, [this, number, id = r.id](const amqp_method_t &) {
      forgetChannel(number);
      answer(id, AMQPAnswer{});
    });
  }

  void consume(const AMQPRequest &r) {
    amqp_channel_t number = 0;
    Channel *ch = requireChannel(r, &number);
    if (!ch) return;
    if (r.noWait && r.tag.isEmpty()) {
      answer(r.id, AMQPAnswer::fail(TiotAMQPClassic::errBadArgument,
                                    QStringLiteral("A consumer tag is required with no-wait.")));
      return;
    }
    if (ch->noAckByTag.contains(r.tag)) {
      answer(r.id, AMQPAnswer::fail(TiotAMQPClassic::errBadArgument,
                                    QStringLiteral("Consumer tag \"%1\" is in use.").arg(r.tag)));
      return;
    }
    auto start = [this, number, r]() {
      const QByteArray queue = r.queue.toUtf8(), tag = r.tag.toUtf8();
      amqp_basic_consume_t c{};
      c.queue = amqp_bytes_t{size_t(queue.size()), const_cast<char *>(queue.constData())};
      c.consumer_tag = amqp_bytes_t{size_t(tag.size()), const_cast<char *>(tag.constData())};
      c.no_local = r.noLocal;
      c.no_ack = r.noAck;
      c.exclusive = r.exclusive;
      c.nowait = r.noWait;
      c.arguments = amqp_empty_table;
      if (!send(number, AMQP_BASIC_CONSUME_METHOD, &c)) return;
      if (r.noWait) {
        m_channels[number].noAckByTag.insert(r.tag, r.noAck);
        AMQPAnswer a;
        a.tag = r.tag;
        answer(r.id, a);
        return;
      }
      expect(r, number, {AMQP_BASIC_CONSUME_OK_METHOD}, [this, number, r](const amqp_method_t &m) {
        const QString tag = amqpText(static_cast<amqp_basic_consume_ok_t *>(m.decoded)->consumer_tag);
        m_channels[number].noAckByTag.insert(tag, r.noAck);
        AMQPAnswer a;
        a.tag = tag;
        answer(r.id, a);
      });
    };
    // The prefetch limit must be in place before the consumer exists, or the broker may push
    // the whole backlog at once.
    if (!r.noAck && r.prefetch > 0) {
      amqp_basic_qos_t q{0, uint16_t(qMin(r.prefetch, 65535)), 0};
      if (!send(number, AMQP_BASIC_QOS_METHOD, &q)) return;
      expect(r, number, {AMQP_BASIC_QOS_OK_METHOD}, [start](const amqp_method_t &) { start(); });
    } else {
      start();
    }
  }

  void cancel(const AMQPRequest &r) {
    amqp_channel_t number = 0;
    Channel *ch = requireChannel(r, &number);
    if (!ch) return;
    if (!ch->noAckByTag.contains(r.tag)) {
      answer(r.id, AMQPAnswer::fail(TiotAMQPClassic::errUnknownConsumer,
                                    QStringLiteral("Unknown consumer \"%1\".").arg(r.tag)));
      return;
    }
    const QByteArray tag = r.tag.toUtf8();
    amqp_basic_cancel_t c{amqp_bytes_t{size_t(tag.size()), const_cast<char *>(tag.constData())}, 0};
    if (!send(number, AMQP_BASIC_CANCEL_METHOD, &c)) return;
    expect(r, number, {AMQP_BASIC_CANCEL_OK_METHOD}, [this, number, id = r.id, t = r.tag](const amqp_method_t &) {
      m_channels[number].noAckByTag.remove(t);
      answer(id, AMQPAnswer{});
    });
  }

  void settle(const AMQPRequest &r) {
    if (!m_conn || m_closing || r.generation != m_generation) return; // its connection is gone
    amqp_channel_t number = 0;
    Channel *ch = nullptr;
    for (auto &kv : m_channels)
      if (kv.second.serial == r.channelSerial) { number = kv.first; ch = &kv.second; }
    if (!ch) return; // its channel is closed: the broker has requeued the delivery already
    int st = AMQP_STATUS_OK;
    switch (r.accept) {
    case TiotAMQPClassic::acceptAck: st = amqp_basic_ack(m_conn, number, r.deliveryTag, 0); break;
    case TiotAMQPClassic::acceptAckMultiple: st = amqp_basic_ack(m_conn, number, r.deliveryTag, 1); break;
    case TiotAMQPClassic::acceptReject: st = amqp_basic_reject(m_conn, number, r.deliveryTag, 0); break;
    case TiotAMQPClassic::acceptRejectRequeue: st = amqp_basic_reject(m_conn, number, r.deliveryTag, 1); break;
    default: return; // acceptNone
    }
    if (st != AMQP_STATUS_OK) lost(st, QStringLiteral("Connection lost: ") + libraryError(st));
  }

  void disconnect(const AMQPRequest &r) {
    if (!m_conn) {
      answer(r.id, AMQPAnswer{});
      return;
    }
    if (m_closing) { // a close is already under way: answer when it ends
      m_closeWaiters.push_back(r.id);
      return;
    }
    amqp_connection_close_t close{AMQP_REPLY_SUCCESS, amqp_cstring_bytes("OK"), 0, 0};
    if (!send(0, AMQP_CONNECTION_CLOSE_METHOD, &close)) {
      answer(r.id, AMQPAnswer{}); // lost() already reported the end of the connection
      return;
    }
    m_closing = true;
    m_closeWaiters.push_back(r.id);
    // Deliveries still arriving are dropped; the broker requeues what was not acknowledged.
    Pending p{0, 0, {AMQP_CONNECTION_CLOSE_OK_METHOD}, deadlineOf(r), [this](const amqp_method_t &) {
                finish(0, QStringLiteral("Disconnected."), AMQPAnswer{});
              }};
    m_pending.push_back(std::move(p));
  }

  void expect(const AMQPRequest &r, amqp_channel_t ch, std::vector<amqp_method_number_t> methods,
              std::function<void(const amqp_method_t &)> onReply) {
    // A chained step keeps the deadline of the request's first step.
    Clock::time_point deadline = deadlineOf(r);
    auto it = m_deadlines.find(r.id);
    if (it != m_deadlines.end()) deadline = it->second;
    else m_deadlines[r.id] = deadline;
    m_pending.push_back(Pending{r.id, ch, std::move(methods), deadline, std::move(onReply)});
  }

  // A broker that does not answer in time leaves the channel in an unknown state (a consumer may
  // still start later): end the connection, so the owner starts again from a known one.
  void expirePending() {
    const auto now = Clock::now();
    for (const Pending &p : m_pending) {
      if (p.deadline > now) continue;
      if (m_closing) // the broker did not confirm the close in time: drop the socket anyway
        finish(0, QStringLiteral("Disconnected."), AMQPAnswer{});
      else
        finish(TiotAMQPClassic::errTimeout, timeoutText(),
               AMQPAnswer::fail(TiotAMQPClassic::errTimeout, timeoutText()));
      return;
    }
  }

  // -- reading frames ------------------------------------------------------------------------
  // Reads the frames that are ready without waiting (each call also sends a due heartbeat and
  // notices a missed one). Returns false when it stopped at its batch limit with more to read,
  // so that posted requests get their turn in between.
  bool pump() {
    for (int n = 0; n < 256 && m_conn; ++n) {
      amqp_frame_t frame;
      timeval tv{0, 0};
      int st = amqp_simple_wait_frame_noblock(m_conn, &frame, &tv);
      if (st == AMQP_STATUS_TIMEOUT) return true;
      if (st != AMQP_STATUS_OK) {
        lost(st, st == AMQP_STATUS_HEARTBEAT_TIMEOUT
                     ? QStringLiteral("Connection lost: no heartbeat from the broker.")
                     : QStringLiteral("Connection lost: ") + libraryError(st));
        return true;
      }
      onFrame(frame);
      if (m_conn) amqp_maybe_release_buffers(m_conn);
    }
    return !m_conn;
  }

  void onFrame(const amqp_frame_t &f) {
    if (f.frame_type == AMQP_FRAME_METHOD) return onMethod(f.channel, f.payload.method);
    auto it = m_channels.find(f.channel);
    if (it == m_channels.end() || !it->second.content) return;
    Channel &ch = it->second;
    auto &c = *ch.content;
    if (f.frame_type == AMQP_FRAME_HEADER) {
      c.header = true;
      c.size = f.payload.properties.body_size;
      const qint64 limit = m_maxBody.load();
      if ((limit > 0 && c.size > quint64(limit)) || c.size > quint64(std::numeric_limits<int>::max() / 2)) {
        refuseOversize(f.channel, c);
      } else {
        c.d.body.reserve(int(c.size));
      }
    } else if (f.frame_type == AMQP_FRAME_BODY) {
      c.read += f.payload.body_fragment.len;
      if (!c.skip) c.d.body.append(amqpBytes(f.payload.body_fragment));
    }
    if (!m_conn) return; // the refusal above found the connection gone
    if (c.header && c.read >= c.size) {
      if (!m_closing && !c.skip) {
        auto ev = std::make_shared<AMQPEvent>();
        ev->kind = AMQPEvent::Delivery;
        ev->delivery = std::move(c.d);
        emitEvent(ev);
      }
      ch.content.reset();
    }
  }

  // A body above the limit is never held: the delivery is rejected before its body frames come
  // (they are then read and dropped), and the owner hears of it as an error.
  void refuseOversize(amqp_channel_t number, Channel::Content &c) {
    c.skip = true;
    if (!c.d.noAck && !m_closing) {
      const int st = amqp_basic_reject(m_conn, number, c.d.deliveryTag, 0);
      if (st != AMQP_STATUS_OK) {
        lost(st, QStringLiteral("Connection lost: ") + libraryError(st));
        return;
      }
    }
    error(TiotAMQPClassic::errBodyTooLarge,
          QStringLiteral("The body of delivery %1 on consumer \"%2\" has %3 bytes, more than the %4 allowed; "
                         "the message is rejected.")
              .arg(c.d.deliveryTag)
              .arg(c.d.consumerTag)
              .arg(c.size)
              .arg(m_maxBody.load() > 0 ? m_maxBody.load() : std::numeric_limits<int>::max() / 2));
  }

  void onMethod(amqp_channel_t ch, const amqp_method_t &m) {
    switch (m.id) {
    case AMQP_BASIC_DELIVER_METHOD: {
      auto it = m_channels.find(ch);
      if (it == m_channels.end()) return;
      auto *d = static_cast<amqp_basic_deliver_t *>(m.decoded);
      auto c = std::make_unique<Channel::Content>();
      c->d.generation = m_generation;
      c->d.channelSerial = it->second.serial;
      c->d.channel = it->second.name;
      c->d.consumerTag = amqpText(d->consumer_tag);
      c->d.deliveryTag = d->delivery_tag;
      c->d.redelivered = d->redelivered;
      c->d.exchange = amqpText(d->exchange);
      c->d.routingKey = amqpText(d->routing_key);
      c->d.noAck = it->second.noAckByTag.value(c->d.consumerTag, false);
      it->second.content = std::move(c);
      return;
    }
    case AMQP_BASIC_CANCEL_METHOD: { // the broker ended a consumer (e.g. its queue was deleted)
      auto *c = static_cast<amqp_basic_cancel_t *>(m.decoded);
      const QString tag = amqpText(c->consumer_tag);
      auto it = m_channels.find(ch);
      if (it != m_channels.end()) {
        it->second.noAckByTag.remove(tag);
        auto ev = std::make_shared<AMQPEvent>();
        ev->kind = AMQPEvent::ConsumerGone;
        ev->channel = it->second.name;
        ev->tag = tag;
        emitEvent(ev);
        log(QStringLiteral("The broker cancelled consumer \"%1\".").arg(tag), QStringLiteral("Warning"));
      }
      if (!c->nowait) {
        amqp_basic_cancel_ok_t ok{c->consumer_tag};
        send(ch, AMQP_BASIC_CANCEL_OK_METHOD, &ok);
      }
      return;
    }
    case AMQP_CHANNEL_CLOSE_METHOD: {
      auto *c = static_cast<amqp_channel_close_t *>(m.decoded);
      const int code = c->reply_code;
      const QString text = amqpText(c->reply_text);
      amqp_channel_close_ok_t ok{0};
      if (!send(ch, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok)) return;
      // This system works over one channel: a connection without it is no use, so the broker
      // closing a channel ends the connection, and the owner reconnects. Calls waiting on the
      // channel fail with the broker's reason, after the disconnected event.
      amqp_connection_close_t close{AMQP_REPLY_SUCCESS, amqp_cstring_bytes("OK"), 0, 0};
      amqp_send_method(m_conn, 0, AMQP_CONNECTION_CLOSE_METHOD, &close);
      finish(code, text, AMQPAnswer::fail(code, text));
      return;
    }
    case AMQP_CONNECTION_CLOSE_METHOD: {
      auto *c = static_cast<amqp_connection_close_t *>(m.decoded);
      const int code = c->reply_code;
      const QString text = amqpText(c->reply_text);
      amqp_connection_close_ok_t ok{0};
      amqp_send_method(m_conn, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
      finish(code, text, AMQPAnswer::fail(code, text));
      return;
    }
    case AMQP_CONNECTION_BLOCKED_METHOD:
      log(QStringLiteral("The broker blocked the connection: %1")
              .arg(amqpText(static_cast<amqp_connection_blocked_t *>(m.decoded)->reason)),
          QStringLiteral("Warning"));
      return;
    case AMQP_CONNECTION_UNBLOCKED_METHOD:
      log(QStringLiteral("The broker unblocked the connection."));
      return;
    default:
      break;
    }
    for (size_t i = 0; i < m_pending.size(); ++i) {
      Pending &p = m_pending[i];
      if (p.channel != ch) continue;
      bool match = false;
      for (auto e : p.expect) match = match || e == m.id;
      if (!match) continue;
      Pending done = std::move(p);
      m_pending.erase(m_pending.begin() + long(i));
      done.onReply(m);
      bool chained = false;
      for (auto &q : m_pending) chained = chained || q.requestId == done.requestId;
      if (!chained) m_deadlines.erase(done.requestId);
      return;
    }
    // Anything else (late replies after a time-out, basic.return, ...) needs no action.
  }

  // -- ending --------------------------------------------------------------------------------
  void forgetChannel(amqp_channel_t number) {
    m_channels.erase(number);
    m_opening.erase(number);
  }

  void lost(int code, const QString &text) { finish(code, text, AMQPAnswer::fail(code, text)); }

  // The connection has ended: the disconnected event first, then the answers of waiting calls.
  void finish(int code, const QString &text, const AMQPAnswer &forPending) {
    drop();
    auto ev = std::make_shared<AMQPEvent>();
    ev->kind = AMQPEvent::Disconnected;
    ev->code = code;
    ev->text = text;
    emitEvent(ev);
    for (auto &p : m_pending) answer(p.requestId, forPending);
    m_pending.clear();
    m_deadlines.clear();
    for (auto id : m_closeWaiters) answer(id, AMQPAnswer{});
    m_closeWaiters.clear();
  }

  void drop() {
    amqp_destroy_connection(m_conn);
    m_conn = nullptr;
    m_closing = false;
    m_channels.clear();
    m_opening.clear();
  }

  TiotAMQPClassic *m_owner;
  std::thread m_thread;
  std::mutex m_mutex;
  std::deque<std::shared_ptr<AMQPRequest>> m_queue;
  bool m_stop = false;
  int m_wakeRead = -1, m_wakeWrite = -1; // the same eventfd on Linux, a pipe elsewhere

  std::atomic<qint64> m_maxBody{0};
  amqp_connection_state_t m_conn = nullptr;
  bool m_closing = false;
  quint64 m_generation = 0;
  quint64 m_channelSerial = 0;
  std::map<amqp_channel_t, Channel> m_channels;
  std::map<amqp_channel_t, QString> m_opening;
  std::vector<Pending> m_pending;
  std::map<quint64, Clock::time_point> m_deadlines;
  std::vector<quint64> m_closeWaiters;
};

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

QString TiotAMQPClassic::ReceivedMessageBody() const { return QString::fromUtf8(ReceivedMessageBodyB()); }
QByteArray TiotAMQPClassic::ReceivedMessageBodyB() const {
  return m_running.isEmpty() ? QByteArray() : m_running.last()->delivery.body;
}

bool TiotAMQPClassic::MessagePending() const { return !m_running.isEmpty() && !m_running.last()->settled; }

void TiotAMQPClassic::SettleMessage(int Accept) {
  if (m_running.isEmpty()) throw EiotAMQPClassic(errBadArgument, QStringLiteral("No message event is running."));
  Running *r = m_running.last();
  if (r->settled) return;
  r->settled = true;
  postSettle(r->delivery, Accept);
  scheduleDispatch();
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
    w.answer = AMQPAnswer::fail(errTimeout, timeoutText());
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
    while (m_consumers.value(channelName).size() >= m_maxConsumers)
      Cancel(channelName, m_consumers.value(channelName).first());
  }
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
  if (m_connected && m_consumers.contains(channelName)) m_consumers[channelName].append(tag);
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
    const AMQPDelivery d = m_waiting.takeFirst();
    // A delivery of an ended connection: the broker has taken it back already.
    if (!m_connected || d.generation != m_generation) continue;
    if (m_hold) {
      postSettle(d, acceptRejectRequeue);
      continue;
    }
    runDelivery(d);
    // One message event per turn: a handler below that dispatches (a grid refresh, a blocking
    // call) gets its loop back between deliveries, so it ends, and a command waiting for it runs,
    // while messages keep coming. runDelivery has queued the next turn.
    return;
  }
}

void TiotAMQPClassic::runDelivery(const AMQPDelivery &d) {
  QPointer<TiotAMQPClassic> self(this);
  if (m_hold) {
    postSettle(d, acceptRejectRequeue);
    return;
  }
  int accept = acceptAck;
  if (!d.body.isValidUtf8()) // decoding replaces the bad bytes: say so rather than pass it off silently
    emitError(errInvalidUTF8, QStringLiteral("The body of delivery %1 on consumer \"%2\" is not valid UTF-8.")
                                  .arg(d.deliveryTag).arg(d.consumerTag));
  if (!self) return;
  Running running{d, false};
  m_running.append(&running);
  guarded("MessageIn", [&] {
    emit OnMessageIn(d.channel, d.consumerTag, d.deliveryTag, d.redelivered, d.exchange, d.routingKey, 0,
                     accept);
  });
  if (!self) return;
  m_running.removeOne(&running);
  if (!running.settled) postSettle(d, accept);
  scheduleDispatch();
}

void TiotAMQPClassic::postSettle(const AMQPDelivery &d, int accept) {
  if (d.noAck || accept == acceptNone) return;
  if (accept < acceptAck || accept > acceptRejectRequeue) {
    emitError(errInvalidAccept, QStringLiteral("Invalid accept value %1 for delivery %2; the message is requeued.")
                                    .arg(accept).arg(d.deliveryTag));
    accept = acceptRejectRequeue;
  }
  auto r = std::make_shared<AMQPRequest>();
  r->kind = AMQPRequest::Settle;
  r->generation = d.generation;
  r->channelSerial = d.channelSerial;
  r->deliveryTag = d.deliveryTag;
  r->accept = accept;
  m_worker->post(r);
}
