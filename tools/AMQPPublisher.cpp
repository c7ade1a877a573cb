#include "AMQPPublisher.h"

#include <QFile>
#include <QProcessEnvironment>

#include <amqp.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <openssl/ssl.h>

#include <chrono>

namespace {

QString bytesText(amqp_bytes_t b) { return QString::fromUtf8(static_cast<const char *>(b.bytes), int(b.len)); }

amqp_bytes_t view(const QByteArray &a) { return amqp_bytes_t{size_t(a.size()), const_cast<char *>(a.constData())}; }

[[noreturn]] void fail(const QString &text) { throw std::runtime_error(text.toStdString()); }

void check(const amqp_rpc_reply_t &r, const QString &what) {
  switch (r.reply_type) {
  case AMQP_RESPONSE_NORMAL:
    return;
  case AMQP_RESPONSE_LIBRARY_EXCEPTION:
    fail(QStringLiteral("%1: %2").arg(what, QString::fromUtf8(amqp_error_string2(r.library_error))));
  case AMQP_RESPONSE_SERVER_EXCEPTION:
    if (r.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
      auto *m = static_cast<amqp_connection_close_t *>(r.reply.decoded);
      fail(QStringLiteral("%1: %2: %3").arg(what).arg(m->reply_code).arg(bytesText(m->reply_text)));
    }
    if (r.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
      auto *m = static_cast<amqp_channel_close_t *>(r.reply.decoded);
      fail(QStringLiteral("%1: %2: %3").arg(what).arg(m->reply_code).arg(bytesText(m->reply_text)));
    }
    fail(QStringLiteral("%1: unexpected reply from the broker").arg(what));
  default:
    fail(QStringLiteral("%1: no reply from the broker").arg(what));
  }
}

} // namespace

QHash<QString, QString> ReadBrokerEnv() {
  QHash<QString, QString> env;
  const QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
  QString file = pe.value(QStringLiteral("SLVPAY_BROKER_ENV"));
  // No default folder: a fixed shared path could hold anyone's file.
  if (file.isEmpty() && !pe.value(QStringLiteral("SLVPAY_BROKER_DIR")).isEmpty())
    file = pe.value(QStringLiteral("SLVPAY_BROKER_DIR")) + QStringLiteral("/broker.env");
  QFile f(file);
  if (!file.isEmpty() && f.open(QIODevice::ReadOnly | QIODevice::Text)) {
    while (!f.atEnd()) {
      const QString line = QString::fromUtf8(f.readLine()).trimmed();
      const int eq = line.indexOf(QLatin1Char('='));
      if (line.startsWith(QLatin1Char('#')) || eq <= 0) continue;
      env.insert(line.left(eq), line.mid(eq + 1));
    }
  }
  for (const QString &k : pe.keys())
    if (k.startsWith(QLatin1String("SLVPAY_BROKER_")) || k == QLatin1String("SLVPAY_AMQP_CACERT"))
      env.insert(k, pe.value(k));
  if (!env.contains(QStringLiteral("SLVPAY_BROKER_HOST"))) env.clear();
  return env;
}

AMQPPublisher::Settings AMQPPublisher::FromBrokerEnv(bool tls) {
  const auto env = ReadBrokerEnv();
  if (env.isEmpty()) fail(QStringLiteral("No broker settings: run scripts/broker-start or set SLVPAY_BROKER_ENV."));
  Settings s;
  s.host = env.value(QStringLiteral("SLVPAY_BROKER_HOST"));
  s.port = env.value(tls ? QStringLiteral("SLVPAY_BROKER_TLS_PORT") : QStringLiteral("SLVPAY_BROKER_PORT")).toInt();
  s.user = env.value(QStringLiteral("SLVPAY_BROKER_USER"));
  s.password = env.value(QStringLiteral("SLVPAY_BROKER_PASSWORD"));
  s.vhost = env.value(QStringLiteral("SLVPAY_BROKER_VHOST"), QStringLiteral("/"));
  s.tls = tls;
  if (tls) s.caFile = env.value(QStringLiteral("SLVPAY_AMQP_CACERT"));
  return s;
}

struct AMQPPublisher::Impl {
  Settings s;
  amqp_connection_state_t conn = nullptr;
  uint64_t published = 0; // delivery tags of publisher confirms count from 1 per channel

  timeval timeout() const {
    timeval tv;
    tv.tv_sec = s.timeoutMs / 1000;
    tv.tv_usec = (s.timeoutMs % 1000) * 1000;
    return tv;
  }
  amqp_connection_state_t need() const {
    if (!conn) fail(QStringLiteral("The publisher is not open."));
    return conn;
  }
  // Waits for the confirms up to `last`; a basic.return before them marks the body unroutable.
  void awaitConfirms(uint64_t last) {
    uint64_t confirmed = 0;
    bool returned = false;
    QString returnText;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.timeoutMs);
    while (confirmed < last) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) fail(QStringLiteral("Timeout waiting for the broker's publish confirms."));
      timeval tv{time_t(left / 1000000), suseconds_t(left % 1000000)};
      amqp_frame_t f;
      int st = amqp_simple_wait_frame_noblock(conn, &f, &tv);
      if (st != AMQP_STATUS_OK) fail(QStringLiteral("Publish: %1").arg(QString::fromUtf8(amqp_error_string2(st))));
      if (f.frame_type != AMQP_FRAME_METHOD) continue; // content of a basic.return
      switch (f.payload.method.id) {
      case AMQP_BASIC_ACK_METHOD: {
        auto *a = static_cast<amqp_basic_ack_t *>(f.payload.method.decoded);
        if (a->delivery_tag > confirmed) confirmed = a->delivery_tag;
        break;
      }
      case AMQP_BASIC_NACK_METHOD:
        fail(QStringLiteral("Publish: the broker refused a message."));
      case AMQP_BASIC_RETURN_METHOD: {
        auto *r = static_cast<amqp_basic_return_t *>(f.payload.method.decoded);
        returned = true;
        returnText = QStringLiteral("%1 %2 (routing key \"%3\")")
                         .arg(r->reply_code).arg(bytesText(r->reply_text), bytesText(r->routing_key));
        break;
      }
      case AMQP_CHANNEL_CLOSE_METHOD:
      case AMQP_CONNECTION_CLOSE_METHOD: {
        auto *c = static_cast<amqp_channel_close_t *>(f.payload.method.decoded); // same leading fields
        fail(QStringLiteral("Publish: %1: %2").arg(c->reply_code).arg(bytesText(c->reply_text)));
      }
      default:
        break;
      }
      amqp_maybe_release_buffers(conn);
    }
    if (returned) fail(QStringLiteral("Publish: a message was not routed to a queue: ") + returnText);
  }
  amqp_queue_declare_ok_t *passive(const QString &queue) {
    const QByteArray q = queue.toUtf8();
    auto *ok = amqp_queue_declare(need(), 1, view(q), 1, 0, 0, 0, amqp_empty_table);
    check(amqp_get_rpc_reply(conn), QStringLiteral("Queue \"%1\"").arg(queue));
    return ok;
  }
};

AMQPPublisher::AMQPPublisher(Settings settings) : d(std::make_unique<Impl>()) { d->s = std::move(settings); }
AMQPPublisher::~AMQPPublisher() {
  try {
    Close();
  } catch (...) {
  }
}

bool AMQPPublisher::IsOpen() const { return d->conn != nullptr; }

void AMQPPublisher::Open() {
  if (d->conn) return;
  amqp_connection_state_t conn = amqp_new_connection();
  struct Guard {
    amqp_connection_state_t &c;
    ~Guard() { if (c) amqp_destroy_connection(c); }
  } guard{conn};
  amqp_socket_t *sock = d->s.tls ? amqp_ssl_socket_new(conn) : amqp_tcp_socket_new(conn);
  if (!sock) fail(QStringLiteral("Cannot create a socket."));
  if (d->s.tls) {
    amqp_ssl_socket_set_verify_peer(sock, 1);
    amqp_ssl_socket_set_verify_hostname(sock, 1);
    if (!d->s.caFile.isEmpty()) {
      if (amqp_ssl_socket_set_cacert(sock, d->s.caFile.toLocal8Bit().constData()) != AMQP_STATUS_OK)
        fail(QStringLiteral("Cannot read the CA file %1.").arg(d->s.caFile));
    } else {
      SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX *>(amqp_ssl_socket_get_context(sock)));
    }
  }
  timeval tv = d->timeout();
  int st = amqp_socket_open_noblock(sock, d->s.host.toUtf8().constData(), d->s.port, &tv);
  if (st != AMQP_STATUS_OK)
    fail(QStringLiteral("Cannot connect to %1:%2: %3").arg(d->s.host).arg(d->s.port).arg(QString::fromUtf8(amqp_error_string2(st))));
  tv = d->timeout();
  amqp_set_handshake_timeout(conn, &tv);
  amqp_set_rpc_timeout(conn, &tv);
  check(amqp_login(conn, d->s.vhost.toUtf8().constData(), 0, 131072, 0, AMQP_SASL_METHOD_PLAIN,
                   d->s.user.toUtf8().constData(), d->s.password.toUtf8().constData()),
        QStringLiteral("Login"));
  amqp_channel_open(conn, 1);
  check(amqp_get_rpc_reply(conn), QStringLiteral("Channel"));
  amqp_confirm_select(conn, 1);
  check(amqp_get_rpc_reply(conn), QStringLiteral("Confirm mode"));
  d->conn = conn;
  d->published = 0;
  conn = nullptr;
}

void AMQPPublisher::Close() {
  if (!d->conn) return;
  amqp_connection_state_t conn = d->conn;
  d->conn = nullptr;
  amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
  amqp_destroy_connection(conn);
}

void AMQPPublisher::Publish(const QString &queue, const QByteArray &body) { PublishAll(queue, {body}); }

void AMQPPublisher::PublishAll(const QString &queue, const QList<QByteArray> &bodies) {
  amqp_connection_state_t conn = d->need();
  const QByteArray key = queue.toUtf8();
  amqp_basic_properties_t props{};
  props._flags = AMQP_BASIC_DELIVERY_MODE_FLAG | AMQP_BASIC_CONTENT_TYPE_FLAG;
  props.delivery_mode = 2;
  props.content_type = amqp_cstring_bytes("application/json");
  for (const QByteArray &body : bodies) {
    int st = amqp_basic_publish(conn, 1, amqp_empty_bytes, view(key), 1, 0, &props, view(body));
    if (st != AMQP_STATUS_OK) fail(QStringLiteral("Publish: %1").arg(QString::fromUtf8(amqp_error_string2(st))));
    ++d->published;
  }
  d->awaitConfirms(d->published);
}

void AMQPPublisher::DeclareQueue(const QString &queue, bool durable, int expiresMs,
                                 const std::optional<QString> &deadLetterExchange,
                                 const QString &deadLetterRoutingKey) {
  amqp_connection_state_t conn = d->need();
  const QByteArray q = queue.toUtf8(), dlx = deadLetterExchange.value_or(QString()).toUtf8(),
                   dlk = deadLetterRoutingKey.toUtf8();
  amqp_table_entry_t e[3];
  int n = 0;
  if (deadLetterExchange) {
    e[n].key = amqp_cstring_bytes("x-dead-letter-exchange");
    e[n].value.kind = AMQP_FIELD_KIND_UTF8;
    e[n++].value.value.bytes = view(dlx);
  }
  if (!dlk.isEmpty()) {
    e[n].key = amqp_cstring_bytes("x-dead-letter-routing-key");
    e[n].value.kind = AMQP_FIELD_KIND_UTF8;
    e[n++].value.value.bytes = view(dlk);
  }
  if (expiresMs > 0) {
    e[n].key = amqp_cstring_bytes("x-expires");
    e[n].value.kind = AMQP_FIELD_KIND_I32;
    e[n++].value.value.i32 = expiresMs;
  }
  amqp_table_t args{n, e};
  amqp_queue_declare(conn, 1, view(q), 0, durable, 0, 0, args);
  check(amqp_get_rpc_reply(conn), QStringLiteral("Declare queue \"%1\"").arg(queue));
}

void AMQPPublisher::DeleteQueue(const QString &queue) {
  const QByteArray q = queue.toUtf8();
  amqp_queue_delete(d->need(), 1, view(q), 0, 0);
  check(amqp_get_rpc_reply(d->conn), QStringLiteral("Delete queue \"%1\"").arg(queue));
}

quint32 AMQPPublisher::PurgeQueue(const QString &queue) {
  const QByteArray q = queue.toUtf8();
  auto *ok = amqp_queue_purge(d->need(), 1, view(q));
  check(amqp_get_rpc_reply(d->conn), QStringLiteral("Purge queue \"%1\"").arg(queue));
  return ok->message_count;
}

quint32 AMQPPublisher::MessageCount(const QString &queue) { return d->passive(queue)->message_count; }
quint32 AMQPPublisher::ConsumerCount(const QString &queue) { return d->passive(queue)->consumer_count; }

bool AMQPPublisher::Get(const QString &queue, QByteArray *body, bool *redelivered) {
  amqp_connection_state_t conn = d->need();
  const QByteArray q = queue.toUtf8();
  amqp_rpc_reply_t r = amqp_basic_get(conn, 1, view(q), 1);
  check(r, QStringLiteral("Get from \"%1\"").arg(queue));
  if (r.reply.id == AMQP_BASIC_GET_EMPTY_METHOD) return false;
  if (redelivered) *redelivered = static_cast<amqp_basic_get_ok_t *>(r.reply.decoded)->redelivered;
  amqp_message_t msg;
  check(amqp_read_message(conn, 1, &msg, 0), QStringLiteral("Get from \"%1\"").arg(queue));
  if (body) *body = QByteArray(static_cast<const char *>(msg.body.bytes), int(msg.body.len));
  amqp_destroy_message(&msg);
  amqp_maybe_release_buffers(conn);
  return true;
}
