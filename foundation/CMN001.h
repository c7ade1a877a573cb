#pragma once
// The error dialog: one modal window per reported error. The caller fills the public fields,
// optionally hides the suggestion panel, then shows it with ShowModal. Whatever the fields hold,
// the controls show it bounded and escaped (MemoText, LabelText).
#include <QDialog>
#include <QString>

class QAction;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;

class TfrmCMN001 : public QDialog {
  Q_OBJECT
public:
  explicit TfrmCMN001(QWidget *parent = nullptr);
  ~TfrmCMN001() override;

  // What the dialog shows; copied into the controls by FormShow.
  QString xMessage;
  QString xComment;
  QString xPrgName;
  QString xRoutine;
  QString xErrorNo;
  QString xLogMsg;
  QString xVersion;

  // Components; each objectName equals its member name.
  QLabel *Image1 = nullptr;
  QStatusBar *StatusBar1 = nullptr;
  QLabel *StatusBar1Panels[3] = {};   // objectNames StatusBar1Panel0..2
  QFrame *AdvPanel4 = nullptr;
  QPushButton *btnClose = nullptr;
  QFrame *AdvPanel1 = nullptr;
  QPlainTextEdit *edMessage = nullptr;
  QFrame *pnlCodes = nullptr;
  QLabel *lblErrorNo = nullptr;
  QLabel *lblPrgName = nullptr;
  QLabel *lblRoutine = nullptr;
  QLabel *lblLogMsg = nullptr;
  QFrame *pnlComments = nullptr;
  QLabel *cxLabel1 = nullptr;
  QPlainTextEdit *memComment = nullptr;
  QAction *acClose = nullptr;

  // What the two memos (message, suggestion) and the labels show of a text: bounded, escaped, the
  // memos keeping their line breaks. A caller may fill the fields with them already, which keeps
  // a dialog that nobody closes small; FormShow applies them again, which changes nothing then.
  static QString MemoText(const QString &xText);
  static QString LabelText(const QString &xText);

  // Hides the suggestion panel and gives the window an outer (frame) height of 320 pixels.
  void HideComments();
  // Fills the controls from the fields; runs when the dialog is shown.
  void FormShow();
  // Closes the dialog, which ends ShowModal.
  void btnCloseClick();
  // Shows the dialog modally; returns once it is closed.
  int ShowModal();

protected:
  void showEvent(QShowEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  void applyOuterHeight();
  void centreOnScreen();

  int m_outerHeight = 0; // 0: keep the height the client area gives
  bool m_shownOnce = false;
};
