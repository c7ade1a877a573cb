// slvpay-bench: the pieces of the intake benchmark (bench/run puts them together).
//
//   declare  --queue Q [--dead-letter-queue D]
//                                           durable queue dead-lettering to the broker's DLX, or
//                                           to a queue D of its own (declared too)
//   purge    --queue Q
//   delete   --queue Q
//   count    --queue Q                      ready messages
//   publish  --queue Q --count N            N valid payment messages, confirmed
//   publish-big --queue Q --bytes N         one valid payment padded to N bytes, confirmed
//   publish-refused --queue Q --count N --bytes B
//                                           N payments of B bytes each that fail the row's
//                                           check (no txnId), the reference most of the body
//   baseline --queue Q --db FILE --count N  the machine's limit: consume, INSERT, commit, ack
//   watch    --db FILE --count N            waits for N new DocQueues rows; first-to-last rate
//   watch-after-refusal --dead-queue D --db FILE --count N
//                                           from the first message in D (the first refusal) to
//                                           N new DocQueues rows: seconds, and whether the rows
//                                           came in the order their references were published
//   latency  --queue Q --db FILE --rate R --seconds S
//                                           steady publishing; publish-to-committed latency
//   startup  <slvPay arguments>             the program's start-up in this process; prints the
//                                           epoch milliseconds at which START can be pressed
//
// Broker settings come from the env file of scripts/broker-start (ReadBrokerEnv). Every figure
// is printed as "key=value" on one line, for bench/run to collect.
#include "AMQPPublisher.h"
#include "DataCFG.h"
#include "DataCMN.h"
#include "DataMST.h"
#include "DataSLV.h"
#include "DataSYS.h"
#include "DataTIL.h"
#include "Json.h"
#include "MAIN000.h"
#include "SysFuncGlobal.h"
#include "SysFuncSolvane.h"
#include "qpDocQueues.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

#include <amqp.h>
#include <amqp_ssl_socket.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

[[noreturn]] void fail(const QString &what) { throw std::runtime_error(what.toStdString()); }

// Microseconds on the wall clock (comparable between processes).
qint64 wallUs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

struct Args {
  QHash<QString, QString> named;
  QStringList rest;
  QString value(const char *k, const QString &def = {}) const { return named.value(QLatin1String(k), def); }
  int integer(const char *k, int def) const {
    bool ok = false;
    const int v = value(k).toInt(&ok);
    return ok ? v : def;
  }
  QString need(const char *k) const {
    if (!named.contains(QLatin1String(k))) fail(QStringLiteral("--%1 is required").arg(QLatin1String(k)));
    return named.value(QLatin1String(k));
  }
};

Args parse(const QStringList &argv, int from) {
  Args a;
  for (int i = from; i < argv.size(); ++i) {
    const QString &s = argv.at(i);
    if (s.startsWith(QLatin1String("--")) && i + 1 < argv.size()) a.named.insert(s.mid(2), argv.at(++i));
    else a.rest << s;
  }
  return a;
}

// A payment notification as the payment service sends it; the reference carries a sequence
// number and, for latency runs, the publish time.
QByteArray body(int n, qint64 publishedUs = 0) {
  static const char *const types[] = {"PAYMENT", "VOUCHER_SALE", "CASH_DEPOSIT", "ORDER_PAYMENT"};
  // Most notifications report success; a few failures give the grid its coloured rows.
  const char *status = (n % 20 == 7) ? "FAILED" : "SUCCEEDED";
  const QString ref = publishedUs ? QStringLiteral("LAT-%1-%2").arg(n).arg(publishedUs)
                                  : QStringLiteral("TRD-BENCH-%1").arg(n, 8, 10, QLatin1Char('0'));
  return QStringLiteral(
             "{\"txnId\":%1,\"reference\":\"%2\",\"amount\":%3.%4,\"feeAmount\":1.25,\"profitAmount\":0.75,"
             "\"timeStamp\":\"%5\",\"status\":\"%6\",\"txnType\":\"%7\",\"createdByUser\":\"till03.cashier\","
             "\"organisationId\":1107,\"shopCode\":\"CPT-014\",\"orderId\":%8,"
             "\"debitAccount\":{\"orgId\":2290,\"orgName\":\"Caf\u00e9 M\u00fcller & S\u00f6hne\",\"shopCode\":\"CPT-014\"}}")
      .arg(100000 + n)
      .arg(ref)
      .arg(10 + n % 990)
      .arg(n % 100, 2, 10, QLatin1Char('0'))
      .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs))
      .arg(QLatin1String(status))
      .arg(QLatin1String(types[n % 4]))
      .arg(7700000 + n)
      .toUtf8();
}

AMQPPublisher::Settings plainSettings() { return AMQPPublisher::FromBrokerEnv(false); }

int cmdDeclare(const Args &a) {
  AMQPPublisher p(plainSettings());
  p.Open();
  if (a.named.contains(QStringLiteral("dead-letter-queue"))) {
    const QString dead = a.value("dead-letter-queue");
    p.DeclareQueue(dead, true);
    p.DeclareQueue(a.need("queue"), true, 0, QString(), dead);
    p.Close();
    return 0;
  }
  const QString dlx = ReadBrokerEnv().value(QStringLiteral("SLVPAY_BROKER_DLX"));
  const QString dlq = ReadBrokerEnv().value(QStringLiteral("SLVPAY_BROKER_DLQ"));
  p.DeclareQueue(a.need("queue"), true, 0, dlx.isEmpty() ? std::nullopt : std::optional<QString>(dlx), dlq);
  p.Close();
  return 0;
}

int cmdPurge(const Args &a) {
  AMQPPublisher p(plainSettings());
  p.Open();
  std::printf("purged=%u\n", p.PurgeQueue(a.need("queue")));
  p.Close();
  return 0;
}

int cmdDelete(const Args &a) {
  AMQPPublisher p(plainSettings());
  p.Open();
  p.DeleteQueue(a.need("queue"));
  p.Close();
  return 0;
}

int cmdCount(const Args &a) {
  AMQPPublisher p(plainSettings());
  p.Open();
  std::printf("messages=%u\n", p.MessageCount(a.need("queue")));
  p.Close();
  return 0;
}

// A valid payment whose "note" pads it to the size asked for.
int cmdPublishBig(const Args &a) {
  const qint64 bytes = a.need("bytes").toLongLong();
  QByteArray big = body(a.integer("first", 900000));
  big.chop(1); // the closing brace
  big += R"(,"note":")";
  if (bytes < big.size() + 2) fail(QStringLiteral("--bytes is too small for a payment"));
  big += QByteArray(bytes - big.size() - 2, 'n');
  big += "\"}";
  AMQPPublisher::Settings s = plainSettings();
  s.timeoutMs = 120000; // the broker writes the body to disk before it confirms
  AMQPPublisher p(s);
  p.Open();
  p.Publish(a.need("queue"), big);
  p.Close();
  std::printf("published_bytes=%lld\n", static_cast<long long>(big.size()));
  return 0;
}

// Payments the intake refuses for their content, each as big as asked: what an operator's
// unattended window must get through without showing megabytes.
int cmdPublishRefused(const Args &a) {
  const int n = a.need("count").toInt();
  const qint64 bytes = a.need("bytes").toLongLong();
  AMQPPublisher::Settings s = plainSettings();
  s.timeoutMs = 120000;
  AMQPPublisher p(s);
  p.Open();
  for (int i = 1; i <= n; ++i) {
    const QByteArray head = R"({"reference":"BIGREF-)" + QByteArray::number(i) + '-';
    const QByteArray tail = R"(","amount":1,"timeStamp":")" +
                            QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + "\"}";
    if (bytes < head.size() + tail.size()) fail(QStringLiteral("--bytes is too small for a payment"));
    p.Publish(a.need("queue"), head + QByteArray(bytes - head.size() - tail.size(), 'A') + tail);
  }
  p.Close();
  std::printf("published=%d\n", n);
  return 0;
}

int cmdPublish(const Args &a) {
  const int n = a.need("count").toInt();
  const int first = a.integer("first", 1);
  AMQPPublisher p(plainSettings());
  p.Open();
  for (int i = 0; i < n; i += 500) {
    QList<QByteArray> batch;
    for (int k = i; k < qMin(n, i + 500); ++k) batch << body(first + k);
    p.PublishAll(a.need("queue"), batch);
  }
  p.Close();
  std::printf("published=%d\n", n);
  return 0;
}

// A read connection beside the writer (WAL lets it read while the writer commits).
QSqlDatabase openDb(const QString &file, const QString &name) {
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
  db.setDatabaseName(file);
  db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
  if (!db.open()) fail(QStringLiteral("Cannot open %1: %2").arg(file, db.lastError().text()));
  return db;
}

qint64 maxRecId(QSqlDatabase &db) {
  QSqlQuery q(db);
  if (!q.exec(QStringLiteral("SELECT COALESCE(MAX(RecID), 0) FROM DocQueues")) || !q.next())
    fail(QStringLiteral("DocQueues: %1").arg(q.lastError().text()));
  return q.value(0).toLongLong();
}

// New rows since `last`: (RecID, Reference), oldest first.
void newRows(QSqlDatabase &db, qint64 &last, const std::function<void(const QString &)> &each) {
  QSqlQuery q(db);
  q.setForwardOnly(true);
  if (!q.exec(QStringLiteral("SELECT RecID, Reference FROM DocQueues WHERE RecID > %1 ORDER BY RecID").arg(last)))
    fail(QStringLiteral("DocQueues: %1").arg(q.lastError().text()));
  while (q.next()) {
    last = q.value(0).toLongLong();
    each(q.value(1).toString());
  }
}

int cmdWatch(const Args &a) {
  const int n = a.need("count").toInt();
  const int timeoutS = a.integer("timeout", 1800);
  QSqlDatabase db = openDb(a.need("db"), QStringLiteral("watch"));
  qint64 last = a.named.contains(QStringLiteral("after")) ? a.value("after").toLongLong() : maxRecId(db);
  int seen = 0;
  qint64 firstUs = 0, lastUs = 0;
  const qint64 startUs = wallUs();
  while (seen < n) {
    newRows(db, last, [&](const QString &) {
      const qint64 t = wallUs();
      if (seen == 0) firstUs = t;
      lastUs = t;
      ++seen;
    });
    if (wallUs() - startUs > qint64(timeoutS) * 1000000) break;
    QThread::usleep(1000);
  }
  const double secs = (lastUs - firstUs) / 1e6;
  std::printf("rows=%d seconds=%.3f rate=%.1f\n", seen, secs, seen > 1 && secs > 0 ? (seen - 1) / secs : 0.0);
  return seen == n ? 0 : 1;
}

int cmdWatchAfterRefusal(const Args &a) {
  const int n = a.need("count").toInt();
  const qint64 timeoutUs = qint64(a.integer("timeout", 300)) * 1000000;
  QSqlDatabase db = openDb(a.need("db"), QStringLiteral("watch"));
  qint64 last = maxRecId(db);
  const qint64 startUs = wallUs();
  AMQPPublisher p(plainSettings());
  p.Open();
  while (p.MessageCount(a.need("dead-queue")) == 0) {
    if (wallUs() - startUs > timeoutUs) fail(QStringLiteral("no message was refused"));
    QThread::usleep(5000);
  }
  p.Close();
  const qint64 firstRefusalUs = wallUs();
  QStringList refs;
  qint64 lastUs = firstRefusalUs;
  while (refs.size() < n && wallUs() - startUs <= timeoutUs) {
    newRows(db, last, [&](const QString &ref) {
      refs << ref;
      lastUs = wallUs();
    });
    QThread::usleep(1000);
  }
  QStringList sorted = refs;
  sorted.sort(); // fixed-width numbers: sorted as published
  std::printf("rows=%lld seconds=%.3f ordered=%s\n", static_cast<long long>(refs.size()),
              (lastUs - firstRefusalUs) / 1e6, refs == sorted ? "yes" : "no");
  return refs.size() == n ? 0 : 1;
}

// --- baseline: rabbitmq-c consumer, one transaction per row, ack after commit ----------------

void checkReply(const amqp_rpc_reply_t &r, const char *what) {
  if (r.reply_type != AMQP_RESPONSE_NORMAL) fail(QStringLiteral("%1 failed (reply type %2)").arg(QLatin1String(what)).arg(r.reply_type));
}

int cmdBaseline(const Args &a) {
  const QHash<QString, QString> env = ReadBrokerEnv();
  const QString queue = a.need("queue");
  const int n = a.need("count").toInt();
  const int prefetch = a.integer("prefetch", 10);

  // The store database with the service's durability: WAL, synchronous=FULL.
  QSqlDatabase db = openDb(a.need("db"), QStringLiteral("baseline"));
  {
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.exec(QStringLiteral("PRAGMA synchronous=FULL")))
      fail(q.lastError().text());
  }

  amqp_connection_state_t conn = amqp_new_connection();
  amqp_socket_t *sock = amqp_ssl_socket_new(conn);
  amqp_ssl_socket_set_verify_peer(sock, 1);
  amqp_ssl_socket_set_verify_hostname(sock, 1);
  if (amqp_ssl_socket_set_cacert(sock, env.value(QStringLiteral("SLVPAY_AMQP_CACERT")).toLocal8Bit().constData()))
    fail(QStringLiteral("CA file"));
  if (amqp_socket_open(sock, env.value(QStringLiteral("SLVPAY_BROKER_HOST")).toUtf8().constData(),
                       env.value(QStringLiteral("SLVPAY_BROKER_TLS_PORT")).toInt()))
    fail(QStringLiteral("Cannot connect to the broker over TLS"));
  checkReply(amqp_login(conn, "/", 0, 131072, 30, AMQP_SASL_METHOD_PLAIN,
                        env.value(QStringLiteral("SLVPAY_BROKER_USER")).toUtf8().constData(),
                        env.value(QStringLiteral("SLVPAY_BROKER_PASSWORD")).toUtf8().constData()),
             "login");
  amqp_channel_open(conn, 1);
  checkReply(amqp_get_rpc_reply(conn), "channel");
  amqp_basic_qos(conn, 1, 0, uint16_t(prefetch), 0);
  checkReply(amqp_get_rpc_reply(conn), "qos");
  const QByteArray qn = queue.toUtf8();
  amqp_basic_consume(conn, 1, amqp_bytes_t{size_t(qn.size()), const_cast<char *>(qn.constData())}, amqp_empty_bytes, 0,
                     0 /* manual ack */, 0, amqp_empty_table);
  checkReply(amqp_get_rpc_reply(conn), "consume");

  const QString today = QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd"));
  QSqlQuery q(db);
  for (int done = 0; done < n;) {
    amqp_maybe_release_buffers(conn);
    amqp_envelope_t env2;
    timeval tv{30, 0};
    const amqp_rpc_reply_t r = amqp_consume_message(conn, &env2, &tv, 0);
    if (r.reply_type != AMQP_RESPONSE_NORMAL) fail(QStringLiteral("consume_message: no delivery"));
    const QString text = QString::fromUtf8(static_cast<const char *>(env2.message.body.bytes), int(env2.message.body.len));

    // The same reading and the same INSERT as the service.
    const QString compact = Json::Compact(text);
    Json::Value v;
    bool stored = false;
    if (!compact.isEmpty() && Json::Parse(compact, v) && v.isObject()) {
      TDocQueues rec;
      rec.Prepare();
      rec.zCO = QStringLiteral("DEMO");
      rec.zBranch = QStringLiteral("001");
      Json::TryGetJSONValue(&v, QStringLiteral("txnId"), rec.zTxnId, 0);
      Json::TryGetJSONValue(&v, QStringLiteral("reference"), rec.zReference, QString());
      Json::TryGetJSONValue(&v, QStringLiteral("amount"), rec.zAmount, 0.0);
      Json::TryGetJSONValue(&v, QStringLiteral("feeAmount"), rec.zFeeAmount, 0.0);
      Json::TryGetJSONValue(&v, QStringLiteral("profitAmount"), rec.zProfitAmount, 0.0);
      Json::TryGetJSONValue(&v, QStringLiteral("timeStamp"), rec.zTimeStamp, QString());
      Json::TryGetJSONValue(&v, QStringLiteral("status"), rec.zStatus, QString());
      Json::TryGetJSONValue(&v, QStringLiteral("txnType"), rec.zTxnType, QString());
      Json::TryGetJSONValue(&v, QStringLiteral("createdByUser"), rec.zCreatedByUser, QString());
      Json::TryGetJSONValue(&v, QStringLiteral("organisationId"), rec.zOrganisationId, 0);
      Json::TryGetJSONValue(&v, QStringLiteral("shopCode"), rec.zShopCode, QString());
      Json::TryGetJSONValue(&v, QStringLiteral("orderId"), rec.zOrderId, 0);
      const Json::Value *deb = v.find(QStringLiteral("debitAccount"));
      if (deb && deb->isObject()) {
        Json::TryGetJSONValue(deb, QStringLiteral("orgId"), rec.zDebOrgId, 0);
        Json::TryGetJSONValue(deb, QStringLiteral("orgName"), rec.zDebOrgName, QString());
        Json::TryGetJSONValue(deb, QStringLiteral("shopCode"), rec.zDebShopCode, QString());
      }
      rec.zResponse = compact;
      rec.zDTODate = today;
      rec.zDTOTime = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
      rec.zDTOUser = QStringLiteral("VANTIK");
      rec.zDTOMacID = QStringLiteral("bench");
      if (rec.GenerateSQL(TSQLDialect::SQLite) == QLatin1String("0")) {
        if (!db.transaction()) fail(db.lastError().text());
        if (!q.exec(rec.zReturnSQL)) fail(q.lastError().text());
        if (!db.commit()) fail(db.lastError().text());
        stored = true;
      }
    }
    if (stored) amqp_basic_ack(conn, 1, env2.delivery_tag, 0);
    else amqp_basic_reject(conn, 1, env2.delivery_tag, 0);
    amqp_destroy_envelope(&env2);
    ++done;
  }
  amqp_channel_close(conn, 1, AMQP_REPLY_SUCCESS);
  amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
  amqp_destroy_connection(conn);
  return 0;
}

// --- latency at a steady rate --------------------------------------------------------------

int cmdLatency(const Args &a) {
  const QString queue = a.need("queue");
  const int rate = a.integer("rate", 100);
  const int seconds = a.integer("seconds", 30);
  const int total = rate * seconds;
  QSqlDatabase db = openDb(a.need("db"), QStringLiteral("latency"));
  qint64 last = maxRecId(db);

  AMQPPublisher p(plainSettings());
  p.Open();
  std::vector<double> ms;
  ms.reserve(size_t(total));
  const qint64 periodUs = 1000000 / rate;
  const qint64 t0 = wallUs();
  int sent = 0;
  auto poll = [&] {
    newRows(db, last, [&](const QString &ref) {
      const qint64 t = wallUs();
      const QStringList parts = ref.split(QLatin1Char('-'));
      if (parts.size() == 3 && parts[0] == QLatin1String("LAT")) ms.push_back((t - parts[2].toLongLong()) / 1000.0);
    });
  };
  while (sent < total) {
    const qint64 due = t0 + sent * periodUs;
    if (wallUs() >= due) {
      const qint64 at = wallUs();
      p.Publish(queue, body(sent + 1, at));
      ++sent;
    }
    poll();
    QThread::usleep(500);
  }
  // The tail: wait up to 30 s for the last rows.
  const qint64 end = wallUs() + 30000000;
  while (int(ms.size()) < total && wallUs() < end) {
    poll();
    QThread::usleep(500);
  }
  p.Close();
  std::sort(ms.begin(), ms.end());
  auto pct = [&](double f) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, size_t(f * double(ms.size())))]; };
  std::printf("sent=%d stored=%zu median_ms=%.1f p99_ms=%.1f max_ms=%.1f\n", total, ms.size(), pct(0.5), pct(0.99),
              ms.empty() ? 0.0 : ms.back());
  return int(ms.size()) == total ? 0 : 1;
}

} // namespace

// --- start-up in this process: the program's main block up to the window being ready --------

static int cmdStartup(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  auto *window = new TfrmMAIN000;
  // The program's own arguments: drop the sub-command.
  window->Arguments = QCoreApplication::arguments();
  window->Arguments.removeAt(1);
  auto *common = new TcData(&app);
  auto *store = new TgData(&app);
  auto *master = new TmData(&app);
  auto *styles = new TsData(&app);
  auto *till = new TtData(&app);
  auto *config = new TcfgData(&app);
  Q_UNUSED(master);
  Q_UNUSED(styles);
  Q_UNUSED(till);
  Q_UNUSED(config);
  Q_UNUSED(common);
  Q_UNUSED(store);
  window->show();
  int rc = 1;
  QTimer::singleShot(0, window, [&] {
    window->FormShow(window);
    const qint64 ready = QDateTime::currentMSecsSinceEpoch();
    // Ready for START: the start-up went through and the START button is offered.
    if (!window->Closed() && window->btnStart->isVisibleTo(window)) {
      std::printf("ready_epoch_ms=%lld\n", static_cast<long long>(ready));
      rc = 0;
    } else {
      std::printf("not_ready\n");
    }
    std::fflush(stdout);
    QCoreApplication::exit(0);
  });
  app.exec();
  return rc;
}

int main(int argc, char **argv) {
  if (argc >= 2 && qstrcmp(argv[1], "startup") == 0) return cmdStartup(argc, argv);
  QCoreApplication app(argc, argv);
  const QStringList argv2 = QCoreApplication::arguments();
  if (argv2.size() < 2) {
    std::fprintf(stderr, "usage: slvpay-bench declare|purge|delete|count|publish|publish-big|publish-refused|"
                         "baseline|watch|watch-after-refusal|latency|startup ...\n");
    return 2;
  }
  try {
    const QString cmd = argv2.at(1);
    const Args a = parse(argv2, 2);
    int rc = 2;
    if (cmd == QLatin1String("declare")) rc = cmdDeclare(a);
    else if (cmd == QLatin1String("purge")) rc = cmdPurge(a);
    else if (cmd == QLatin1String("delete")) rc = cmdDelete(a);
    else if (cmd == QLatin1String("count")) rc = cmdCount(a);
    else if (cmd == QLatin1String("publish")) rc = cmdPublish(a);
    else if (cmd == QLatin1String("publish-big")) rc = cmdPublishBig(a);
    else if (cmd == QLatin1String("publish-refused")) rc = cmdPublishRefused(a);
    else if (cmd == QLatin1String("baseline")) rc = cmdBaseline(a);
    else if (cmd == QLatin1String("watch")) rc = cmdWatch(a);
    else if (cmd == QLatin1String("watch-after-refusal")) rc = cmdWatchAfterRefusal(a);
    else if (cmd == QLatin1String("latency")) rc = cmdLatency(a);
    else std::fprintf(stderr, "slvpay-bench: unknown command %s\n", qPrintable(cmd));
    std::fflush(stdout);
    for (const QString &c : QSqlDatabase::connectionNames()) QSqlDatabase::removeDatabase(c);
    return rc;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "slvpay-bench: %s\n", e.what());
    return 1;
  }
}
