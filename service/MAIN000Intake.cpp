// Message intake: one delivery becomes one DocQueues row, or goes to the dead letters for its
// own fault, or back to the queue for any other.
#include "MAIN000.h"
#include "MAIN000_p.h"

#include "AMQPClassic.h"
#include "DataCMN.h"
#include "DataSLV.h"
#include "Exception.h"
#include "Json.h"
#include "SysFuncGlobal.h"
#include "SysFuncSolvane.h"
#include "SysLogIn.h"
#include "Text.h"
#include "qpDocQueues.h"

#include <QLabel>
#include <QScopeGuard>

using namespace Main000;

void TfrmMAIN000::AMQPMessageIn(QObject *Sender, const QString &ChannelName, const QString &ConsumerTag,
                                quint64 DeliveryTag, bool Redelivered, const QString &Exchange,
                                const QString &RoutingKey, qint64 MessageCount, int &Accept) {
  Q_UNUSED(Sender);
  Q_UNUSED(ChannelName);
  Q_UNUSED(ConsumerTag);
  Q_UNUSED(DeliveryTag);
  Q_UNUSED(Exchange);
  Q_UNUSED(RoutingKey);
  Q_UNUSED(MessageCount);
  // While the window closes a delivery stays unsettled: the broker takes it back when the
  // connection ends with the process.
  if (quiet()) {
    Accept = TiotAMQPClassic::acceptNone;
    return;
  }
  Accept = TiotAMQPClassic::acceptReject;
  ++m_messageDepth;
  const auto depth = qScopeGuard([this] { --m_messageDepth; });
  try {
    handler([&] { ReceiveMessage(AMQP->ReceivedMessageBodyB(), Redelivered, Accept); }, true);
  } catch (...) {
    // Settled before the component reports the error.
    settleNow(Accept, Accept);
    throw;
  }
}

void TfrmMAIN000::settleNow(int &Accept, int xAccept) {
  Accept = xAccept;
  if (m_messageDepth > 0 && AMQP->MessagePending()) AMQP->SettleMessage(xAccept);
}

bool TfrmMAIN000::deliveryStands() const { return m_messageDepth == 0 || AMQP->MessageValid(); }

// Whatever ran meanwhile has ended the delivery's connection (the broker sends it again, and the
// requeue is dropped) or held the intake (it goes back to the queue): nothing is stored.
void TfrmMAIN000::giveBackUnread(int &Accept) { settleNow(Accept, TiotAMQPClassic::acceptRejectRequeue); }

void TfrmMAIN000::ReceiveMessage(const QByteArray &xBody, bool xRedelivered, int &Accept) {
  // Until the row is committed the answer is reject: also what an error leaving here means.
  Accept = TiotAMQPClassic::acceptReject;
  WriteLog(QStringLiteral("Message received!"), lmtInformation, ldIn);
  if (quiet()) { // a close asked for meanwhile: leave the delivery to the broker
    settleNow(Accept, TiotAMQPClassic::acceptNone);
    return;
  }
  if (!deliveryStands()) {
    giveBackUnread(Accept);
    return;
  }

  // One parse gives the check, the compact text stored in Response and the values read below.
  // A stray byte that is not UTF-8 is read as U+FFFD: the payment is still stored. Where an
  // object repeats a name, each field takes the first member of it; Response keeps them all.
  Json::Value doc;
  if (!Json::ParseCompact(xBody, doc, sResponse)) {
    sResponse = Json::FromUtf8(xBody);
    settleNow(Accept, TiotAMQPClassic::acceptReject);
    WriteLog(QStringLiteral("Invalid response received"), lmtError, ldIn);
    return;
  }
  if (!doc.isObject()) {
    settleNow(Accept, TiotAMQPClassic::acceptReject);
    throw Exception(QStringLiteral("Invalid class typecast"));
  }

  TryGetJSONValue(&doc, QStringLiteral("txnId"), sTxnId, 0);
  TryGetJSONValue(&doc, QStringLiteral("reference"), sReference, QString());
  TryGetJSONValue(&doc, QStringLiteral("amount"), sAmount, 0.0);
  TryGetJSONValue(&doc, QStringLiteral("feeAmount"), sFeeAmount, 0.0);
  TryGetJSONValue(&doc, QStringLiteral("profitAmount"), sProfitAmount, 0.0);
  TryGetJSONValue(&doc, QStringLiteral("timeStamp"), sTimeStamp, QString());
  TryGetJSONValue(&doc, QStringLiteral("status"), sStatus, QString());
  TryGetJSONValue(&doc, QStringLiteral("txnType"), sTxnType, QString());
  TryGetJSONValue(&doc, QStringLiteral("createdByUser"), sCreatedByUser, QString());
  TryGetJSONValue(&doc, QStringLiteral("organisationId"), sOrganisationId, 0);
  TryGetJSONValue(&doc, QStringLiteral("shopCode"), sShopCode, QString());
  TryGetJSONValue(&doc, QStringLiteral("orderId"), sOrderId, 0);
  sDebOrgId = 0;
  sDebOrgName.clear();
  sDebShopCode.clear();
  const Json::Value *debit = doc.find(QStringLiteral("debitAccount"));
  if (debit && debit->isObject()) {
    TryGetJSONValue(debit, QStringLiteral("orgId"), sDebOrgId, 0);
    TryGetJSONValue(debit, QStringLiteral("orgName"), sDebOrgName, QString());
    TryGetJSONValue(debit, QStringLiteral("shopCode"), sDebShopCode, QString());
  }

  // Nothing reads the document again: released before the row is written, so a dialog left
  // open does not keep it.
  doc = Json::Value();
  // Later and merged: a burst of messages costs one rebuild.
  if (writeDocQueues(xRedelivered, Accept) == WriteResult::Stored) RequestGridRebuild();
}

bool TfrmMAIN000::TryGetJSONValue(const Json::Value *xObj, const QString &xPath, qint32 &xValue, qint32 xDefault) {
  return Json::TryGetJSONValue(xObj, xPath, xValue, xDefault);
}

bool TfrmMAIN000::TryGetJSONValue(const Json::Value *xObj, const QString &xPath, double &xValue, double xDefault) {
  return Json::TryGetJSONValue(xObj, xPath, xValue, xDefault);
}

bool TfrmMAIN000::TryGetJSONValue(const Json::Value *xObj, const QString &xPath, QString &xValue,
                                  const QString &xDefault) {
  return Json::TryGetJSONValue(xObj, xPath, xValue, xDefault);
}

bool TfrmMAIN000::WriteDocQueues() {
  int accept = TiotAMQPClassic::acceptReject;
  return writeDocQueues(false, accept) == WriteResult::Stored;
}

// Every path settles the delivery before it logs or shows anything: a dialog left open then
// holds nothing but itself. Only the message's own content dead-letters it; what is not its
// fault sends it back to the queue and pauses the intake until the next poll tick.
TfrmMAIN000::WriteResult TfrmMAIN000::writeDocQueues(bool xRedelivered, int &Accept) {
  auto giveBack = [&](const QString &why) {
    settleNow(Accept, TiotAMQPClassic::acceptRejectRequeue);
    pauseIntake(why);
    return WriteResult::Requeued;
  };

  TDocQueues rec;
  rec.Prepare();
  rec.zTxnId = sTxnId;
  rec.zReference = sReference;
  rec.zAmount = sAmount;
  rec.zFeeAmount = sFeeAmount;
  rec.zProfitAmount = sProfitAmount;
  rec.zTimeStamp = sTimeStamp;
  rec.zStatus = sStatus;
  rec.zTxnType = sTxnType;
  rec.zCreatedByUser = sCreatedByUser;
  rec.zOrderId = sOrderId;
  rec.zOrganisationId = sOrganisationId;
  rec.zShopCode = sShopCode;
  rec.zDebOrgId = sDebOrgId;
  rec.zDebOrgName = sDebOrgName;
  rec.zDebShopCode = sDebShopCode;
  rec.zResponse = sResponse;
  rec.zCO = gCO;
  rec.zBranch = gDebBranch;
  // The server date comes from the common database: its failure is not the message's.
  QString serverDate, failure;
  if (!sfg_ReadServerDate(serverDate, failure)) {
    giveBack(QStringLiteral("the server date cannot be read."));
    sfg_ReportServerDate(failure);
    return WriteResult::Requeued;
  }
  try {
    rec.zDTODate = sfg_DateOf(serverDate, 0);
  } catch (const std::exception &e) {
    return giveBack(QStringLiteral("the server date cannot be read: ") + ExceptionText(e));
  }
  rec.zDTOTime = sfg_Time();
  rec.zDTOUser = gUserCode;
  rec.zDTOMacID = gPCName;

  // The row is stored through the store module's execute query.
  const QString answer = rec.GenerateSQL(SQLDialectOf(gData->vUpdSQL));
  if (answer != QLatin1String("0")) {
    // Company, DEB branch, date, time, user and computer come from the service, not the message.
    const bool ours = sfg_IsBlank(rec.zCO) || sfg_IsBlank(rec.zBranch) || sfg_IsBlank(rec.zDTODate) ||
                      sfg_IsBlank(rec.zDTOTime) || sfg_IsBlank(rec.zDTOUser) || sfg_IsBlank(rec.zDTOMacID);
    if (ours)
      giveBack(QStringLiteral("the service's own part of the row is blank (company, DEB branch, user or "
                              "computer name)."));
    else
      settleNow(Accept, TiotAMQPClassic::acceptReject);
    // The reference is the message's: on one line and short, so it can neither forge the
    // check's line below it nor push it out of the dialog.
    const QChar dq = QLatin1Char('"');
    const QString text = QStringLiteral("Error creating queue: ") + dq + QStringLiteral("Reference: ") +
                         Text::ForScreen(rec.zReference, Text::kScreenQuoteChars) + dq + QStringLiteral(".\r") + answer;
    // The record is done with: a dialog nobody closes, with the deliveries handled inside it,
    // must not keep a copy of each message.
    rec.InitVars();
    sfg_ErrorDlg(QStringLiteral("000-012"), text, kUnit, QStringLiteral("WriteDocQueues"));
    return ours ? WriteResult::Requeued : WriteResult::Refused;
  }
  // A redelivery may follow a commit whose acknowledgement never reached the broker.
  if (xRedelivered) {
    if (alreadyStored(rec)) {
      settleNow(Accept, TiotAMQPClassic::acceptAck);
      WriteLog(QStringLiteral("Message already stored: \"Reference: ") +
                   Text::ForScreen(rec.zReference, Text::kScreenQuoteChars) + QStringLiteral("\"."),
               lmtWarning, ldIn);
      return WriteResult::Stored;
    }
    // A failing check logs its line, which dispatches.
    if (!deliveryStands()) {
      giveBackUnread(Accept);
      return WriteResult::Requeued;
    }
  }
  sfg_AddSQL(rec.zReturnSQL, QString());
  const DataModule::TBatchResult r = gData->slv_RunSQL(1);
  if (r.Ok) {
    settleNow(Accept, TiotAMQPClassic::acceptAck);
    return WriteResult::Stored;
  }
  const bool refused = r.Fault == TDBFault::Values;
  if (refused) settleNow(Accept, TiotAMQPClassic::acceptReject);
  else giveBack(QStringLiteral("the store database cannot take the row (%1).").arg(faultText(r.Fault)));
  gData->slv_ReportSQL(1, r);
  return refused ? WriteResult::Refused : WriteResult::Requeued;
}

QString TfrmMAIN000::faultText(TDBFault xFault) {
  switch (xFault) {
  case TDBFault::Busy: return QStringLiteral("busy or locked");
  case TDBFault::Resource: return QStringLiteral("full, read-only, out of memory or not allowed");
  case TDBFault::Connection: return QStringLiteral("not reachable");
  default: return QStringLiteral("not the message's fault");
  }
}

bool TfrmMAIN000::alreadyStored(const TDocQueues &xRec) {
  TADOQuery *q = gData->vQuery3;
  const TSQLDialect dialect = SQLDialectOf(q);
  try {
    sfslv_OpenQuery(q, {QStringLiteral("SELECT COUNT(*) AS Found FROM DocQueues"),
                        QStringLiteral(" WHERE [TxnId] = ") + sfg_Quoted(QString::number(xRec.zTxnId), dialect),
                        QStringLiteral("   AND [CO] = ") + sfg_Quoted(xRec.zCO.left(10), dialect),
                        QStringLiteral("   AND [Branch] = ") + sfg_Quoted(xRec.zBranch.left(10), dialect),
                        QStringLiteral("   AND [Response] = ") + sfg_Quoted(xRec.zResponse, dialect)});
    const bool found = q->FieldByName(QStringLiteral("Found")).AsInteger() > 0;
    q->Close();
    return found;
  } catch (const std::exception &e) {
    // Not knowing, store it: a second row is better than none.
    q->Close();
    WriteLog(QStringLiteral("[WriteDocQueues] ") + ExceptionText(e), lmtWarning, ldIn);
    return false;
  }
}
