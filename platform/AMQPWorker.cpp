// The AMQP component's worker thread. Everything here runs on it except the constructor and the
// destructor (which open and close the wake-up descriptor), post() and wakeUp(): see AMQPWorker.h.
#include "AMQPWorker.h"

#include "AMQPClassic.h"

#include <QMetaObject>
#include <QtDebug>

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
#include <cstdint>
#include <limits>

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

} // namespace

// -- starting and stopping ------------------------------------------------------------------------
AMQPWorker::AMQPWorker(TiotAMQPClassic *owner) : m_owner(owner) {
  openWakeup();
  m_thread = std::thread([this] { run(); });
}

AMQPWorker::~AMQPWorker() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  wakeUp();
  m_thread.join();
  closeWakeup();
}

void AMQPWorker::post(std::shared_ptr<AMQPRequest> req) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(std::move(req));
  }
  wakeUp();
}

// -- sending to the UI thread ---------------------------------------------------------------------
void AMQPWorker::emitEvent(std::shared_ptr<AMQPEvent> ev) {
  TiotAMQPClassic *owner = m_owner;
  QMetaObject::invokeMethod(owner, [owner, ev] { owner->deliverFromWorker(ev); }, Qt::QueuedConnection);
}

void AMQPWorker::status(const QString &event, int code, const QString &description) {
  auto ev = std::make_shared<AMQPEvent>();
  ev->kind = AMQPEvent::Status; ev->code = code; ev->text = event; ev->extra = description;
  emitEvent(ev);
}

void AMQPWorker::log(const QString &message, const QString &type) {
  auto ev = std::make_shared<AMQPEvent>();
  ev->kind = AMQPEvent::Log; ev->code = 1; ev->text = message; ev->extra = type;
  emitEvent(ev);
}

void AMQPWorker::error(int code, const QString &description) {
  auto ev = std::make_shared<AMQPEvent>();
  ev->kind = AMQPEvent::Error; ev->code = code; ev->text = description;
  emitEvent(ev);
}

void AMQPWorker::answer(quint64 id, const AMQPAnswer &a) {
  if (id == 0) return;
  auto ev = std::make_shared<AMQPEvent>();
  ev->kind = AMQPEvent::Answer; ev->requestId = id; ev->answer = a;
  emitEvent(ev);
}

// -- waking the worker ----------------------------------------------------------------------------
// A posted request must not wait for the socket's next frame or a poll time-out: the worker
// sleeps in poll() on the socket and on this descriptor, which post() makes readable.
void AMQPWorker::openWakeup() {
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

void AMQPWorker::closeWakeup() {
  if (m_wakeRead >= 0) ::close(m_wakeRead);
  if (m_wakeWrite >= 0 && m_wakeWrite != m_wakeRead) ::close(m_wakeWrite);
  m_wakeRead = m_wakeWrite = -1;
}

void AMQPWorker::wakeUp() {
  if (m_wakeWrite < 0) return;
  const std::uint64_t one = 1; // eventfd wants 8 bytes; a pipe takes any of them
  ssize_t n;
  do n = ::write(m_wakeWrite, &one, sizeof one);
  while (n < 0 && errno == EINTR);
  // EAGAIN: the descriptor is readable already, which is all a wake-up needs.
}

void AMQPWorker::clearWakeup() {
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
int AMQPWorker::sleepLimitMs() const {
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
void AMQPWorker::waitForWork() {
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

// -- main loop ------------------------------------------------------------------------------------
void AMQPWorker::run() {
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

void AMQPWorker::handle(const AMQPRequest &r) {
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

AMQPWorker::Clock::time_point AMQPWorker::deadlineOf(const AMQPRequest &r) const {
  return Clock::now() + std::chrono::milliseconds(r.timeoutMs);
}

timeval AMQPWorker::remaining(Clock::time_point deadline) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  if (us < 1000) us = 1000;
  timeval tv;
  tv.tv_sec = us / 1000000;
  tv.tv_usec = us % 1000000;
  return tv;
}

bool AMQPWorker::requireConnection(const AMQPRequest &r) {
  if (m_conn && !m_closing) return true;
  answer(r.id, AMQPAnswer::fail(TiotAMQPClassic::errNotConnected, QStringLiteral("Not connected.")));
  return false;
}

AMQPWorker::Channel *AMQPWorker::channelByName(const QString &name, amqp_channel_t *number) {
  for (auto &kv : m_channels)
    if (kv.second.name == name) {
      if (number) *number = kv.first;
      return &kv.second;
    }
  return nullptr;
}

AMQPWorker::Channel *AMQPWorker::requireChannel(const AMQPRequest &r, amqp_channel_t *number) {
  if (!requireConnection(r)) return nullptr;
  Channel *ch = channelByName(r.channel, number);
  if (!ch)
    answer(r.id, AMQPAnswer::fail(TiotAMQPClassic::errUnknownChannel,
                                  QStringLiteral("Unknown channel \"%1\".").arg(r.channel)));
  return ch;
}

// Sends a method; a failed send means the connection is gone.
bool AMQPWorker::send(amqp_channel_t ch, amqp_method_number_t id, void *decoded) {
  int st = amqp_send_method(m_conn, ch, id, decoded);
  if (st == AMQP_STATUS_OK) return true;
  lost(st, QStringLiteral("Connection lost: ") + libraryError(st));
  return false;
}

// -- connect --------------------------------------------------------------------------------------
void AMQPWorker::connect(const AMQPRequest &r) {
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
      return failed(AMQPAnswer::fail(TiotAMQPClassic::errTimeout, AMQPTimeoutText()));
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
      return failed(AMQPAnswer::fail(TiotAMQPClassic::errTimeout, AMQPTimeoutText()));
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

// -- channels and consumers -----------------------------------------------------------------------
void AMQPWorker::openChannel(const AMQPRequest &r) {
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

void AMQPWorker::closeChannel(const AMQPRequest &r) {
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

void AMQPWorker::consume(const AMQPRequest &r) {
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

void AMQPWorker::cancel(const AMQPRequest &r) {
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

void AMQPWorker::settle(const AMQPRequest &r) {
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

void AMQPWorker::disconnect(const AMQPRequest &r) {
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

void AMQPWorker::expect(const AMQPRequest &r, amqp_channel_t ch, std::vector<amqp_method_number_t> methods,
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
void AMQPWorker::expirePending() {
  const auto now = Clock::now();
  for (const Pending &p : m_pending) {
    if (p.deadline > now) continue;
    if (m_closing) // the broker did not confirm the close in time: drop the socket anyway
      finish(0, QStringLiteral("Disconnected."), AMQPAnswer{});
    else
      finish(TiotAMQPClassic::errTimeout, AMQPTimeoutText(),
             AMQPAnswer::fail(TiotAMQPClassic::errTimeout, AMQPTimeoutText()));
    return;
  }
}

// -- reading frames -------------------------------------------------------------------------------
// Reads the frames that are ready without waiting (each call also sends a due heartbeat and
// notices a missed one). Returns false when it stopped at its batch limit with more to read,
// so that posted requests get their turn in between.
bool AMQPWorker::pump() {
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

void AMQPWorker::onFrame(const amqp_frame_t &f) {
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
void AMQPWorker::refuseOversize(amqp_channel_t number, Channel::Content &c) {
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

void AMQPWorker::onMethod(amqp_channel_t ch, const amqp_method_t &m) {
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

// -- ending ---------------------------------------------------------------------------------------
void AMQPWorker::forgetChannel(amqp_channel_t number) {
  m_channels.erase(number);
  m_opening.erase(number);
}

void AMQPWorker::lost(int code, const QString &text) { finish(code, text, AMQPAnswer::fail(code, text)); }

// The connection has ended: the disconnected event first, then the answers of waiting calls.
void AMQPWorker::finish(int code, const QString &text, const AMQPAnswer &forPending) {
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

void AMQPWorker::drop() {
  amqp_destroy_connection(m_conn);
  m_conn = nullptr;
  m_closing = false;
  m_channels.clear();
  m_opening.clear();
}
