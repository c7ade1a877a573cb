#pragma once
// A small blocking AMQP publisher over rabbitmq-c for the tests, the demo and the benchmarks:
// plain or TLS, publisher confirms, and the few queue operations a test needs. Single-threaded;
// use it from one thread only. Every failure throws std::runtime_error with a readable text.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

// The settings that scripts/broker-start writes: the file named by SLVPAY_BROKER_ENV (default
// ${SLVPAY_BROKER_DIR}/broker.env; no file when neither is set), each key overridden by the process
// environment. Empty when neither has SLVPAY_BROKER_HOST.
QHash<QString, QString> ReadBrokerEnv();

class AMQPPublisher {
public:
  struct Settings {
    QString host = QStringLiteral("localhost");
    int port = 5672;
    QString user, password;
    QString vhost = QStringLiteral("/");
    bool tls = false;
    QString caFile;          // TLS: empty uses the system CA store
    int timeoutMs = 5000;
  };
  // Settings for the broker of ReadBrokerEnv(): the plain port, or the TLS port with its CA.
  static Settings FromBrokerEnv(bool tls = false);

  explicit AMQPPublisher(Settings settings);
  ~AMQPPublisher();
  AMQPPublisher(const AMQPPublisher &) = delete;
  AMQPPublisher &operator=(const AMQPPublisher &) = delete;

  void Open();
  void Close();
  bool IsOpen() const;

  // Publishes to the default exchange with the queue as routing key, persistent, mandatory, and
  // waits until the broker confirms every body; a body no queue took is a failure.
  void Publish(const QString &queue, const QByteArray &body);
  void PublishAll(const QString &queue, const QList<QByteArray> &bodies);

  // Declares a queue. expiresMs > 0 lets the broker delete it when unused that long; a dead-letter
  // exchange ("" is the default exchange) and routing key are added as queue arguments when given.
  void DeclareQueue(const QString &queue, bool durable = false, int expiresMs = 0,
                    const std::optional<QString> &deadLetterExchange = std::nullopt,
                    const QString &deadLetterRoutingKey = {});
  void DeleteQueue(const QString &queue);
  quint32 PurgeQueue(const QString &queue);
  quint32 MessageCount(const QString &queue);        // ready messages (passive declare)
  quint32 ConsumerCount(const QString &queue);
  // Takes one message with acknowledgement; false when the queue is empty.
  bool Get(const QString &queue, QByteArray *body, bool *redelivered = nullptr);

private:
  struct Impl;
  std::unique_ptr<Impl> d;
};
