// The AMQP consumer: connect over TLS, the one channel, a consumer per poll tick, the
// connection's events, and the pause of the intake while a fault that is not a message's stands.
#include "MAIN000.h"
#include "MAIN000_p.h"

#include "Exception.h"
#include "AMQPClassic.h"
#include "Platform.h"
#include "SysFuncGlobal.h"
#include "SysFuncSolvane.h"

#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>

using namespace Main000;

namespace {
const int kBrokerPort = 5671;
} // namespace

bool TfrmMAIN000::ConnectToAMQP() {
  if (AMQPConnecting) {
    WriteLog(QStringLiteral("[ConnectToAMQP] Connection already in progress."), lmtWarning, ldOut);
    return true;
  }
  AMQPConnecting = true;
  const auto reset = qScopeGuard([] { AMQPConnecting = false; });

  bool result = true;
  WriteLog(QStringLiteral("Connecting to rabbit message queuing services..."), lmtInformation, ldOut);
  // The settings are read anew at each attempt. The component refuses them while a connection
  // is open, which only a failed disconnect can leave behind: that connection is used as it is.
  if (!AMQP->Connected()) {
    AMQP->SetAuthScheme(TiotAMQPClassic::authSASLPlain);
    AMQP->SetUser(gParam_SYS[207]);
    AMQP->SetPassword(gParam_SYS[208]);
    AMQP->SetSSLEnabled(true);
    try {
      AMQP->ConnectTo(gParam_SYS[205], kBrokerPort);
    } catch (const std::exception &e) {
      WriteLog(QStringLiteral("[ConnectToAMQP] Error connecting: ") + ExceptionText(e), lmtError, ldIn);
      result = false;
    }
  }
  if (AMQP->Connected()) {
    try {
      AMQP->CreateChannel(gSuite);
    } catch (const std::exception &e) {
      // A connection without its channel can take no consumer: drop it, the next tick starts over.
      WriteLog(QStringLiteral("[ConnectToAMQP] Error opening channel: ") + ExceptionText(e), lmtError, ldIn);
      dropConnection();
      return false;
    }
    WriteLog(QStringLiteral("Connected to rabbit message queuing services."), lmtInformation, ldOut);
  }
  return result;
}

bool TfrmMAIN000::FetchMessages() {
  if (AMQPConnecting) {
    WriteLog(QStringLiteral("[FetchMessages] Connection attempt already in progress."), lmtWarning, ldOut);
    return true;
  }
  bool result = true;
  // Before a paused intake resumes, whatever consumer the pause left is cancelled; what they had
  // brought goes back to the queue meanwhile, so the next try starts from the queue, in order.
  // The cancels wait for the broker, and waits dispatch: everything is looked at again after.
  // A STOP or ABORT waiting keeps it paused.
  const auto mayResume = [this] {
    return AMQP->Connected() && m_intakePaused && !pauseSettling() && m_room->StopsWaiting() == 0;
  };
  if (mayResume()) {
    cancelConsumers();
    if (mayResume()) resumeIntake();
  }
  if (!AMQP->Connected()) {
    ConnectToAMQP();
  } else if (!intakeHeld()) {
    // Paused again inside the line that told of the resume (a delivery ran there), still
    // settling, or a STOP or ABORT waits: nothing to start. After a pause one consumer brings the
    // next try: at most one per tick while the fault stands.
    result = startConsumer();
  }
  BuildGrid();
  return result;
}

// A tick that comes while the delivery that paused the intake is still handling its failure (its
// log lines, its cancels: it has neither returned nor opened its dialog) leaves the intake
// paused. Resuming there would run the next try inside that handling, and a fault that lasts
// would nest one try inside the other without end; the next tick resumes.
bool TfrmMAIN000::pauseSettling() const {
  return m_intakePaused && m_pauseMessageDepth > 0 && m_messageDepth >= m_pauseMessageDepth &&
         sfg_OpenErrorDialogs() <= m_pauseDialogs;
}

bool TfrmMAIN000::startConsumer() {
  const QString tag = QStringLiteral("consumerTag_") + sfg_GenerateDTReference();
  QString failure;
  bool failed = false, cancelledMeanwhile = false;
  {
    // Until the call returns the component does not list the consumer, but its deliveries
    // may already run inside the call's wait, and so may a pause and the next tick.
    m_consumerStarts << tag;
    const auto started = qScopeGuard([this, &tag, &cancelledMeanwhile] {
      m_consumerStarts.removeOne(tag);
      cancelledMeanwhile = m_cancelledStarts.remove(tag);
    });
    try {
      AMQP->Consume(gSuite, gParam_SYS[209], tag, false, false, false, false);
    } catch (const std::exception &e) {
      failure = ExceptionText(e);
      failed = true;
    }
  }
  if (failed) {
    WriteLog(QStringLiteral("[FetchMessages] Error consuming messages: ") + failure, lmtError, ldIn);
    dropConnection();
    Platform::Sleep(5000);
    ConnectToAMQP();
    return false;
  }
  if (cancelledMeanwhile) {
    // Cancelled inside the call: the component has listed it now. Cancelling it again takes
    // it off that list (the broker knows it no more), or ends it if it was not cancelled yet.
    cancelConsumer(tag);
  }
  return true;
}

void TfrmMAIN000::dropConnection() {
  try {
    AMQP->Disconnect();
  } catch (const std::exception &e) {
    WriteLog(QStringLiteral("[Disconnect] ") + ExceptionText(e), lmtError, ldIn);
  }
}

// The broker's events run as handlers: they count towards the nesting that defers a close, and
// an error leaving them goes back to the component, which reports it through OnError. Window
// changes come before the log line, whose dispatch may run a later event of the connection.
void TfrmMAIN000::AMQPConnected(QObject *Sender, int StatusCode, const QString &Description) {
  Q_UNUSED(Sender);
  Q_UNUSED(StatusCode);
  Q_UNUSED(Description);
  if (quiet()) return;
  handler(
      [this] {
        imgServerGreen->show();
        imgServerRed->hide();
        WriteLog(QStringLiteral("Connected to server!"), lmtInformation, ldIn);
      },
      true);
}

void TfrmMAIN000::AMQPConnectionStatus(QObject *Sender, const QString &ConnectionEvent, int StatusCode,
                                       const QString &Description) {
  Q_UNUSED(Sender);
  Q_UNUSED(StatusCode);
  Q_UNUSED(Description);
  if (quiet()) return;
  handler(
      [this, &ConnectionEvent] {
        const QString text = QStringLiteral("Connection Status: ") + ConnectionEvent;
        lblConnectionStatus->setText(text);
        WriteLog(text, lmtInformation, ldIn);
      },
      true);
}

void TfrmMAIN000::AMQPDisconnected(QObject *Sender, int StatusCode, const QString &Description) {
  Q_UNUSED(Sender);
  Q_UNUSED(StatusCode);
  Q_UNUSED(Description);
  if (quiet()) return;
  handler(
      [this] {
        imgServerRed->show();
        imgServerGreen->hide();
        btnStart->show();
        btnStop->hide();
        btnAbort->show();
        WriteLog(QStringLiteral("Disconnected from server!"), lmtInformation, ldOut);
      },
      true);
}

void TfrmMAIN000::AMQPError(QObject *Sender, int ErrorCode, const QString &Description) {
  Q_UNUSED(Sender);
  if (quiet()) return;
  handler(
      [&] {
        WriteLog(QStringLiteral("Error Occured : [") + QString::number(ErrorCode) + QStringLiteral("] ") + Description,
                 lmtError, ldIn);
      },
      true);
}

void TfrmMAIN000::AMQPLog(QObject *Sender, int LogLevel, const QString &Message, const QString &LogType) {
  Q_UNUSED(Sender);
  Q_UNUSED(LogLevel);
  Q_UNUSED(LogType);
  if (quiet()) return;
  handler([&] { WriteLog(Message, lmtInformation, ldIn); }, true);
}

// What stops the intake for a while is said in the log and the status line; the consumers are
// cancelled and what they had brought goes back to the queue untouched, so a fault that lasts
// costs one try per poll tick, not a spin through the whole queue.
void TfrmMAIN000::pauseIntake(const QString &xReason) {
  const QString text = QStringLiteral("Intake paused: ") + xReason +
                       QStringLiteral(" The message goes back to the queue; the next poll tries again.");
  const bool already = intakeHeld();
  m_intakePaused = true;
  applyHold();
  // Where the failing delivery stands: until it returns or opens a dialog, no tick resumes.
  m_pauseMessageDepth = m_messageDepth;
  m_pauseDialogs = sfg_OpenErrorDialogs();
  lblConnectionStatus->setText(text);
  WriteLog(text, lmtWarning, ldNone);
  if (already) return;
  cancelConsumers();
}

void TfrmMAIN000::applyHold() {
  // The delivery under way when a STOP or ABORT is asked for finishes as it would: the hold that
  // command brings begins once it is settled (the component says so at once). While the window
  // closes nothing is held: every delivery is left unsettled to the broker, which the prefetch
  // bounds, and none is sent back to a consumer whose cancel will not come before the close.
  const bool hold = intakeHeld() && !quiet();
  if (hold && !m_intakePaused && AMQP->MessagePending()) return;
  AMQP->SetHoldMessages(hold);
}

// While the intake is held, a delivery is given back to the queue instead of being handled, and
// the component reports each delivery of a consumer before the broker's answer to its cancel:
// once this returns, nothing the cancelled consumers brought is left on this side, and the
// queue is in its order again. It stops if the intake has been resumed meanwhile (by a tick
// that cancelled them all first). A consumer whose start is under way further down the
// stack is cancelled too (the broker has it once its deliveries come); one the broker does not
// know yet has brought nothing, and its start cancels it once it returns. The intake is held while
// it is paused or while a STOP or ABORT waits.
void TfrmMAIN000::cancelConsumers() {
  // With those whose start is still under way further down (not listed by the component yet).
  QStringList tags = AMQP->ConsumerTags(gSuite);
  for (const QString &tag : std::as_const(m_consumerStarts))
    if (!tags.contains(tag) && !m_cancelledStarts.contains(tag)) tags << tag;
  for (const QString &tag : std::as_const(tags)) {
    if (!intakeHeld() || !AMQP->Connected()) return;
    if (m_consumerStarts.contains(tag)) m_cancelledStarts.insert(tag);
    cancelConsumer(tag);
  }
}

void TfrmMAIN000::cancelConsumer(const QString &tag) {
  try {
    AMQP->Cancel(gSuite, tag);
  } catch (const EiotAMQPClassic &e) {
    // One cancelled meanwhile (inside a nested tick) is what was wanted.
    if (e.Code() != TiotAMQPClassic::errUnknownConsumer)
      WriteLog(QStringLiteral("[Cancel] ") + ExceptionText(e), lmtError, ldIn);
  } catch (const std::exception &e) {
    WriteLog(QStringLiteral("[Cancel] ") + ExceptionText(e), lmtError, ldIn);
  }
}

void TfrmMAIN000::resumeIntake() {
  m_intakePaused = false;
  applyHold();
  const QString text = QStringLiteral("Intake resumed.");
  lblConnectionStatus->setText(text);
  WriteLog(text, lmtInformation, ldNone);
}
