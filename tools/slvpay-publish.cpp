// slvpay-publish: publishes message bodies to a queue of the local broker and waits for the
// broker's confirms. Settings come from the env file of scripts/broker-start; the password is
// never taken from the command line.
#include "AMQPPublisher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace {

// A payment message as the outside payment service sends it.
QByteArray generatedBody(int n) {
  const QString ts = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  return QStringLiteral(
             "{\"txnId\":%1,\"reference\":\"GEN-%1\",\"amount\":%2.50,\"feeAmount\":1.25,\"profitAmount\":0.75,"
             "\"timeStamp\":\"%3\",\"status\":\"COMPLETED\",\"txnType\":\"PAYMENT\",\"createdByUser\":\"demo\","
             "\"organisationId\":7,\"shopCode\":\"S001\",\"orderId\":%4,"
             "\"debitAccount\":{\"orgId\":9,\"orgName\":\"Demo Org\",\"shopCode\":\"S001\"}}")
      .arg(n).arg(100 + n % 900).arg(ts).arg(50000 + n)
      .toUtf8();
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("slvpay-publish"));
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Publishes bodies to a queue of the local broker (scripts/broker-start).\n"
      "Bodies: the arguments, the --file contents and --count generated payment messages, in that order."));
  p.addHelpOption();
  p.addPositionalArgument(QStringLiteral("body"), QStringLiteral("Message bodies (UTF-8 text)."), QStringLiteral("[body...]"));
  QCommandLineOption queue(QStringLiteral("queue"), QStringLiteral("Queue (default SLVPAY_BROKER_QUEUE)."), QStringLiteral("name"));
  QCommandLineOption file(QStringLiteral("file"), QStringLiteral("A file whose whole content is one body; repeatable."), QStringLiteral("path"));
  QCommandLineOption count(QStringLiteral("count"), QStringLiteral("Generated payment messages to add."), QStringLiteral("n"), QStringLiteral("0"));
  QCommandLineOption first(QStringLiteral("first-id"), QStringLiteral("txnId of the first generated message."), QStringLiteral("n"), QStringLiteral("1"));
  QCommandLineOption tls(QStringLiteral("tls"), QStringLiteral("Use the TLS port and verify the broker against SLVPAY_AMQP_CACERT."));
  QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Broker host (default SLVPAY_BROKER_HOST)."), QStringLiteral("host"));
  QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Broker port."), QStringLiteral("port"));
  QCommandLineOption user(QStringLiteral("user"), QStringLiteral("User (default SLVPAY_BROKER_USER; the password is SLVPAY_BROKER_PASSWORD)."), QStringLiteral("name"));
  p.addOptions({queue, file, count, first, tls, host, port, user});
  p.process(app);

  QTextStream err(stderr);
  try {
    AMQPPublisher::Settings s = AMQPPublisher::FromBrokerEnv(p.isSet(tls));
    if (p.isSet(host)) s.host = p.value(host);
    if (p.isSet(port)) s.port = p.value(port).toInt();
    if (p.isSet(user)) s.user = p.value(user);
    const QString q = p.isSet(queue) ? p.value(queue) : ReadBrokerEnv().value(QStringLiteral("SLVPAY_BROKER_QUEUE"));
    if (q.isEmpty()) throw std::runtime_error("No queue: give --queue or set SLVPAY_BROKER_QUEUE.");

    QList<QByteArray> bodies;
    for (const QString &b : p.positionalArguments()) bodies << b.toUtf8();
    for (const QString &path : p.values(file)) {
      QFile f(path);
      if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot read %1: %2").arg(path, f.errorString()).toStdString());
      bodies << f.readAll();
    }
    bool ok = false;
    const int n = p.value(count).toInt(&ok);
    const int id0 = p.value(first).toInt();
    if (!ok || n < 0) throw std::runtime_error("--count needs a whole number of 0 or more.");

    AMQPPublisher pub(s);
    pub.Open();
    constexpr int batch = 500; // confirms are awaited per batch
    if (!bodies.isEmpty()) pub.PublishAll(q, bodies);
    for (int i = 0; i < n; i += batch) {
      QList<QByteArray> gen;
      for (int k = i; k < qMin(n, i + batch); ++k) gen << generatedBody(id0 + k);
      pub.PublishAll(q, gen);
    }
    pub.Close();
    QTextStream(stdout) << "published " << (bodies.size() + n) << " message(s) to " << q << "\n";
    return 0;
  } catch (const std::exception &e) {
    err << "slvpay-publish: " << QString::fromUtf8(e.what()) << "\n";
    return 1;
  }
}
