#pragma once
// The program's own start-up with "AUTO" inside this process against the fixture broker, on a
// queue of the test's own, each dialog closed as an operator would (unless the test holds it).
#include "faults_env.h"
#include "test_main000_env.h"

#include "AMQPClassic.h"
#include "DataCMN.h"

namespace faults {

class ServiceInProcess : public ServiceWindowTest {
protected:
  void SetUp() override {
    ServiceWindowTest::SetUp();
    ASSERT_FALSE(brokerEnv().isEmpty()) << "no broker: these tests need the CTest fixture \"broker\"";
    queue = std::make_unique<OwnQueue>();
    const QHash<QString, QString> env = brokerEnv();
    auto param = [this](int no, const QString &value) {
      sql("store.db", QStringLiteral("UPDATE SYSParameter SET ParamValue = '%1' WHERE ModCode = 'SYS' AND ParamNo = %2")
                          .arg(QString(value).replace("'", "''"))
                          .arg(no));
    };
    param(205, env.value("SLVPAY_BROKER_HOST"));
    param(207, env.value("SLVPAY_BROKER_USER"));
    param(208, env.value("SLVPAY_BROKER_PASSWORD"));
    param(209, queue->name);
    qputenv("SLVPAY_AMQP_CACERT", env.value("SLVPAY_AMQP_CACERT").toUtf8());
    // Real time: each poll tick must make a consumer tag of its own.
    oldNow = Platform::SetNowHook([] { return QDateTime::currentDateTime(); });
    window->Arguments << QStringLiteral("AUTO");
  }
  void TearDown() override {
    if (window && !window->Closed()) window->close();
    Platform::SetNowHook(oldNow);
    ServiceWindowTest::TearDown();
  }

  // The program started again after its window closed: a new window with the same command line
  // through its start-up, every dialog closed at once, and its first consumer without waiting for
  // the tick.
  void startAgain() {
    const QStringList arguments = window->Arguments;
    window.reset();
    window = std::make_unique<TfrmMAIN000>();
    window->Arguments = arguments;
    decide = nullptr;
    startUp();
    ASSERT_FALSE(window->Closed());
    window->PollTimerTimer(window->PollTimer);
  }

  QString store() const { return dataDir + "/store.db"; }
  int dialogs(const QString &no) const {
    int n = 0;
    for (const Shown &s : shown) n += s.no == no;
    return n;
  }

  std::unique_ptr<OwnQueue> queue;
  Platform::NowHook oldNow;
};

} // namespace faults
