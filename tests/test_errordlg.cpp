// The error dialog as the system raises it: sfg_ErrorDlg with the real TfrmCMN001, closed and
// inspected by a ModalWatcher while it is up.
#include "CMN001.h"
#include "ModalWatcher.h"
#include "SysFuncGlobal.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// What a test saw of the live dialog the first time the watcher found it.
struct Shown {
  ModalRecord rec;
  bool found = false;
  bool commentsVisible = false;
  QSize client;
  QRect outer;
  QRect screen;
  Qt::WindowFlags flags;
  bool resizable = false;
  QMap<QString, QRect> geom; // component -> rectangle in the dialog's client coordinates
  QImage picture;
  // Globals as the dialog saw them while it was up.
  QString sParam1, sParam15, errorComment;
  int iParam1 = -1;
  double dParam12 = -1;
  bool bParam6 = true;
};

const char *const kComponents[] = {"Image1",  "StatusBar1",  "AdvPanel4", "btnClose",   "AdvPanel1",
                                   "edMessage", "pnlCodes",  "pnlComments", "cxLabel1", "memComment"};

// The memo shows the leading carriage return as an empty first line.
QString shownAfterCR(const QString &text) { return QLatin1Char('\n') + text; }

class ErrorDlgTest : public ::testing::Test {
protected:
  void SetUp() override {
    gErrorMsg.clear();
    gErrorComment.clear();
    gErrorLogMsg.clear();
    gVersion = QStringLiteral("1.0.0.7");
  }
  void TearDown() override {
    gErrorMsg.clear();
    gErrorComment.clear();
    gErrorLogMsg.clear();
  }

  // Raises the dialog through sfg_ErrorDlg, records it once and closes it with `closer`
  // (the watcher's Return key by default). A dialog still open after 10 s fails the test.
  Shown raise(const QString &no, const QString &msg, const QString &prg, const QString &routine,
              ModalWatcher::Closer closer = {}) {
    Shown s;
    ModalWatcher watcher;
    watcher.setInspector([&s](QWidget *w, const ModalRecord &rec) {
      if (s.found) return true;
      s.found = true;
      s.rec = rec;
      auto *f = qobject_cast<TfrmCMN001 *>(w);
      if (!f) return true;
      s.commentsVisible = f->pnlComments->isVisible();
      s.client = f->size();
      s.outer = f->frameGeometry();
      s.screen = f->screen()->geometry();
      s.flags = f->windowFlags();
      s.resizable = f->minimumSize() != f->maximumSize();
      for (const char *name : kComponents) {
        auto *c = f->findChild<QWidget *>(QLatin1String(name));
        if (c && c->isVisible()) s.geom.insert(QLatin1String(name), QRect(c->mapTo(f, QPoint(0, 0)), c->size()));
      }
      s.picture = f->grab().toImage();
      s.sParam1 = gSParam1;
      s.sParam15 = gSParam15;
      s.iParam1 = gIParam1;
      s.dParam12 = gDParam12;
      s.bParam6 = gBParam6;
      s.errorComment = gErrorComment;
      return true;
    });
    if (closer) watcher.setCloser(std::move(closer));

    QTimer deadman;
    deadman.setSingleShot(true);
    QObject::connect(&deadman, &QTimer::timeout, [] {
      ADD_FAILURE() << "error dialog still open";
      for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *f = qobject_cast<TfrmCMN001 *>(w)) f->done(0);
    });
    deadman.start(10000);

    sfg_ErrorDlg(no, msg, prg, routine);
    EXPECT_EQ(watcher.count(), 1) << "one dialog per call";
    return s;
  }
};

// --- what the dialog shows -------------------------------------------------------------------

struct TextsCase {
  const char *errorNo, *message, *prgName, *routine, *version;
};

TEST_F(ErrorDlgTest, ShowsThePassedTextsInPlaceOfTheDesignTexts) {
  const TextsCase cases[] = {
      {"000-001", "Could not open the configuration file", "SysFuncGlobal", "sfg_ReadSysReg", "1.0.0.7"},
      // An empty routine (a failed catalogue read) and an empty version still replace the design texts.
      {"999999", "SQL Error on Table: qcErrorMessages :-\rtimeout", "TADOQuery", "", ""},
      {"", "", "", "", "2.3.45.6"},
      {"SLV-002", "line one\r\nline two\nline three", "MAIN000",
       "A routine name far too long to fit in its cell of the codes panel, which clips it", "1.0.0.7"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    gVersion = QString::fromUtf8(c.version);
    const Shown s = raise(QString::fromUtf8(c.errorNo), QString::fromUtf8(c.message), QString::fromUtf8(c.prgName),
                          QString::fromUtf8(c.routine));
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.rec.className, QStringLiteral("TfrmCMN001"));
    EXPECT_EQ(s.rec.objectName, QStringLiteral("frmCMN001"));
    EXPECT_EQ(s.rec.title, QStringLiteral("System Error"));
    EXPECT_EQ(s.rec.text("lblErrorNo"), QString::fromUtf8(c.errorNo));
    EXPECT_EQ(s.rec.text("lblPrgName"), QString::fromUtf8(c.prgName));
    EXPECT_EQ(s.rec.text("lblRoutine"), QString::fromUtf8(c.routine));
    EXPECT_EQ(s.rec.text("lblLogMsg"), QString());
    EXPECT_EQ(s.rec.text("StatusBar1Panel0"), QStringLiteral("CMN001"));
    EXPECT_EQ(s.rec.text("StatusBar1Panel1"), QStringLiteral("Version : ") + QString::fromUtf8(c.version));
    EXPECT_EQ(s.rec.text("StatusBar1Panel2"), QStringLiteral("System Error"));
    EXPECT_EQ(s.rec.text("btnClose"), QStringLiteral("Close"));
    EXPECT_EQ(s.rec.text("cxLabel1"), QStringLiteral("Suggestions / Solutions"));
    // The memo breaks lines at CR, LF and CR LF alike; the leading CR leaves an empty first line.
    QString expected = QString::fromUtf8(c.message);
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    EXPECT_EQ(s.rec.text("edMessage"), shownAfterCR(expected));
  }
}

// Whoever opens it and whatever it is given, the dialog shows a bounded text, with a mark that
// gives the whole length, and message text cannot forge or disguise a line in it.
TEST_F(ErrorDlgTest, ShowsLongTextsCutWithAMarkAndControlsEscaped) {
  const QString huge(4190000, QLatin1Char('A'));
  gErrorComment = QStringLiteral("B").repeated(5000);
  gErrorLogMsg = QStringLiteral("log\r\u202Eline");
  const QString text = QStringLiteral("Reference: ") + huge + QStringLiteral("\rnext line\t\u2066x\u2069");
  const Shown s = raise(QStringLiteral("000-012"), text, QStringLiteral("P\r\u009B").repeated(2000),
                        QStringLiteral("r\ns\u200B\uFEFF"));
  ASSERT_TRUE(s.found);
  // The message keeps its line breaks, but is cut within its first line: the dialog's own CR,
  // then one line with one mark that counts the whole text (its leading CR included).
  const QString message = s.rec.text("edMessage");
  EXPECT_LE(message.size(), 4000);
  EXPECT_TRUE(message.startsWith(QStringLiteral("\nReference: AAAA")));
  EXPECT_TRUE(message.endsWith(QStringLiteral("A \u2026 (cut: %1 characters in all)").arg(1 + text.size())))
      << message.right(60).toStdString();
  EXPECT_EQ(message.count(QStringLiteral("(cut:")), 1);
  EXPECT_EQ(message.count(QLatin1Char('\n')), 1);
  const QString comment = s.rec.text("memComment");
  EXPECT_LE(comment.size(), 4000);
  EXPECT_TRUE(comment.endsWith(QStringLiteral("B \u2026 (cut: 5001 characters in all)")));
  // Labels are one line each.
  EXPECT_EQ(s.rec.text("lblRoutine"), QStringLiteral("r\\ns\\u200B\\uFEFF"));
  EXPECT_EQ(s.rec.text("lblLogMsg"), QStringLiteral("log\\r\\u202Eline"));
  const QString prg = s.rec.text("lblPrgName");
  EXPECT_LE(prg.size(), 1000);
  EXPECT_TRUE(prg.startsWith(QStringLiteral("P\\r\\u009BP\\r\\u009B")));
  EXPECT_TRUE(prg.endsWith(QStringLiteral(" \u2026 (cut: 6000 characters in all)")));

  // Short lines of the dialog's own text keep their breaks; what is in them is escaped.
  const Shown t = raise(QStringLiteral("1"), QStringLiteral("first\r\nsecond\tthird \u2066x\u2069 \u0080"),
                        QStringLiteral("U"), QStringLiteral("r"));
  EXPECT_EQ(t.rec.text("edMessage"), shownAfterCR(QStringLiteral("first\nsecond\\tthird \\u2066x\\u2069 \\u0080")));
}

// The fields may hold anything (the dialog is public): FormShow bounds what it shows itself.
TEST_F(ErrorDlgTest, FormShowBoundsWhatItIsGiven) {
  TfrmCMN001 dlg;
  dlg.xMessage = QStringLiteral("\r") + QString(100000, QLatin1Char('m'));
  dlg.xComment = QStringLiteral("\rone\ntwo");
  dlg.xErrorNo = QString(5000, QLatin1Char('9'));
  dlg.xPrgName = QStringLiteral("Unit\u202E");
  dlg.xRoutine = QStringLiteral("a\rb");
  dlg.xLogMsg = QString(2000, QChar(0x200B));
  dlg.xVersion = QStringLiteral("1.0\n2");
  dlg.FormShow();
  EXPECT_EQ(dlg.edMessage->toPlainText(), QStringLiteral("\n") + QString(3965, QLatin1Char('m')) +
                                              QStringLiteral(" \u2026 (cut: 100001 characters in all)"));
  EXPECT_EQ(dlg.memComment->toPlainText(), QStringLiteral("\none\ntwo"));
  EXPECT_EQ(dlg.lblErrorNo->text(),
            QString(968, QLatin1Char('9')) + QStringLiteral(" \u2026 (cut: 5000 characters in all)"));
  EXPECT_EQ(dlg.lblPrgName->text(), QStringLiteral("Unit\\u202E"));
  EXPECT_EQ(dlg.lblRoutine->text(), QStringLiteral("a\\rb"));
  EXPECT_TRUE(dlg.lblLogMsg->text().startsWith(QStringLiteral("\\u200B\\u200B")));
  EXPECT_LE(dlg.lblLogMsg->text().size(), 1000);
  EXPECT_EQ(dlg.StatusBar1Panels[1]->text(), QStringLiteral("Version : 1.0\\n2"));
}

struct CommentCase {
  const char *comment;
  bool panelShown;
  const char *memo; // the memo's text when shown
};

TEST_F(ErrorDlgTest, BlankSuggestionHidesItsPanelAndShrinksTheWindowTo320) {
  const CommentCase cases[] = {
      {"", false, ""},
      {"   ", false, ""},
      {"\t\r\n \x01\x1f", false, ""}, // codes 0 to 32 all count as blank
      {"Check the network cable", true, "\nCheck the network cable"},
      {"  padded  ", true, "\n  padded  "}, // shown untrimmed
      {"\xc2\xa0", true, "\n "},             // a no-break space is not one of codes 0 to 32
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.comment);
    gErrorComment = QString::fromUtf8(c.comment);
    const Shown s = raise(QStringLiteral("000-002"), QStringLiteral("msg"), QStringLiteral("Unit"), QStringLiteral("r"));
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.commentsVisible, c.panelShown);
    if (c.panelShown) {
      EXPECT_EQ(s.client, QSize(559, 411));
      // After a leading carriage return, which the memo shows as an empty first line.
      EXPECT_EQ(s.rec.text("memComment"), QString::fromUtf8(c.memo));
    } else {
      EXPECT_EQ(s.outer.height(), 320);
      EXPECT_EQ(s.client.width(), 559);
    }
    EXPECT_EQ(s.errorComment, QString::fromUtf8(c.comment)) << "the suggestion lives until the dialog closes";
    EXPECT_TRUE(gErrorComment.isEmpty());
  }
}

struct LogCase {
  const char *pending, *shown, *pendingAfter;
};

TEST_F(ErrorDlgTest, PendingLogMessageIsShownOnceAndABlankOneStaysPending) {
  const LogCase cases[] = {
      {"", "", ""},
      {"   ", "", "   "},
      {"\t\n ", "", "\t\n "},
      {"Disk full", "Disk full", ""},
      {"  Disk full \t", "  Disk full \\t", ""}, // shown as it was set, untrimmed (the tab escaped)
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pending);
    gErrorLogMsg = QString::fromUtf8(c.pending);
    Shown s = raise(QStringLiteral("1"), QStringLiteral("first"), QStringLiteral("U"), QStringLiteral("r"));
    EXPECT_EQ(s.rec.text("lblLogMsg"), QString::fromUtf8(c.shown));
    EXPECT_EQ(gErrorLogMsg, QString::fromUtf8(c.pendingAfter));
    // A consumed message is not shown again by the next dialog.
    s = raise(QStringLiteral("2"), QStringLiteral("second"), QStringLiteral("U"), QStringLiteral("r"));
    EXPECT_EQ(s.rec.text("lblLogMsg"), QString());
    EXPECT_EQ(gErrorLogMsg, QString::fromUtf8(c.pendingAfter));
  }
}

// --- what the dialog leaves behind -------------------------------------------------------------

TEST_F(ErrorDlgTest, ClearsScratchSlotsBeforeAndTheLastErrorAfterTheDialog) {
  gErrorMsg = QStringLiteral("last error");
  gErrorComment = QStringLiteral("last suggestion");
  gSParam1 = gSParam8 = gSParam15 = QStringLiteral("x");
  gIParam1 = gIParam12 = 7;
  gDParam1 = gDParam12 = 2.5;
  gBParam1 = gBParam6 = true;

  const Shown s = raise(QStringLiteral("000-003"), QStringLiteral("msg"), QStringLiteral("U"), QStringLiteral("r"));
  ASSERT_TRUE(s.found);
  // The scratch slots are cleared before the dialog shows; the last error only after it closed.
  EXPECT_TRUE(s.sParam1.isEmpty());
  EXPECT_TRUE(s.sParam15.isEmpty());
  EXPECT_EQ(s.iParam1, 0);
  EXPECT_EQ(s.dParam12, 0.0);
  EXPECT_FALSE(s.bParam6);
  EXPECT_EQ(s.errorComment, QStringLiteral("last suggestion"));

  EXPECT_TRUE(gErrorMsg.isEmpty());
  EXPECT_TRUE(gErrorComment.isEmpty());
  EXPECT_TRUE(gSParam8.isEmpty());
  EXPECT_EQ(gIParam12, 0);
  EXPECT_EQ(gDParam1, 0.0);
  EXPECT_FALSE(gBParam1);
}

TEST_F(ErrorDlgTest, NestedDialogClearsTheGlobalsButNotWhatTheOuterOneShows) {
  gErrorComment = QStringLiteral("outer suggestion");

  bool nestedDone = false;
  QString outerCommentAfterNested, outerMessageAfterNested, msgAfterNested, commentAfterNested;
  bool outerPanelAfterNested = false;
  QStringList seen;

  ModalWatcher watcher;
  watcher.setInspector([&](QWidget *w, const ModalRecord &) {
    auto *f = qobject_cast<TfrmCMN001 *>(w);
    if (!f) return true;
    if (!seen.contains(f->lblErrorNo->text())) seen << f->lblErrorNo->text();
    if (f->lblErrorNo->text() != QLatin1String("OUTER")) return true;
    if (!nestedDone) return false; // hold the outer dialog until the nested one has come and gone
    outerCommentAfterNested = f->memComment->toPlainText();
    outerMessageAfterNested = f->edMessage->toPlainText();
    outerPanelAfterNested = f->pnlComments->isVisible();
    return true;
  });
  // A timer tick that reports its own error while the first dialog is up.
  QTimer::singleShot(30, [&] {
    gErrorMsg = QStringLiteral("tick failed");
    gErrorComment = QStringLiteral("tick suggestion");
    sfg_ErrorDlg(QStringLiteral("INNER"), QStringLiteral("tick failed"), QStringLiteral("MAIN000"),
                 QStringLiteral("tmrPollTimer"));
    msgAfterNested = gErrorMsg;
    commentAfterNested = gErrorComment;
    nestedDone = true;
  });
  QTimer deadman;
  deadman.setSingleShot(true);
  QObject::connect(&deadman, &QTimer::timeout, [] {
    ADD_FAILURE() << "dialogs still open";
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *f = qobject_cast<TfrmCMN001 *>(w)) f->done(0);
  });
  deadman.start(10000);

  sfg_ErrorDlg(QStringLiteral("OUTER"), QStringLiteral("outer message"), QStringLiteral("U"), QStringLiteral("r"));

  ASSERT_TRUE(nestedDone);
  EXPECT_EQ(seen, (QStringList{QStringLiteral("OUTER"), QStringLiteral("INNER")}));
  EXPECT_TRUE(msgAfterNested.isEmpty());
  EXPECT_TRUE(commentAfterNested.isEmpty());
  EXPECT_EQ(outerMessageAfterNested, shownAfterCR(QStringLiteral("outer message")));
  EXPECT_EQ(outerCommentAfterNested, shownAfterCR(QStringLiteral("outer suggestion")));
  EXPECT_TRUE(outerPanelAfterNested);
  EXPECT_TRUE(gErrorComment.isEmpty());
  // Nothing keeps a dialog alive after its call.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (QWidget *w : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<TfrmCMN001 *>(w), nullptr);
}

// --- keys and window -------------------------------------------------------------------------

struct KeyCase {
  const char *focus; // component that has the focus and gets the key; "" for the dialog itself
  Qt::Key key;
  Qt::KeyboardModifiers mods;
  bool closes;
};

TEST_F(ErrorDlgTest, ReturnAndEnterCloseItWhereverTheFocusIsAndEscDoesNot) {
  const KeyCase cases[] = {
      {"", Qt::Key_Return, Qt::NoModifier, true},
      {"btnClose", Qt::Key_Return, Qt::NoModifier, true},
      {"edMessage", Qt::Key_Return, Qt::NoModifier, true},
      {"memComment", Qt::Key_Return, Qt::NoModifier, true},
      {"", Qt::Key_Enter, Qt::KeypadModifier, true},
      {"memComment", Qt::Key_Enter, Qt::KeypadModifier, true},
      {"edMessage", Qt::Key_Enter, Qt::KeypadModifier, true},
      {"", Qt::Key_Escape, Qt::NoModifier, false},
      {"btnClose", Qt::Key_Escape, Qt::NoModifier, false},
      {"edMessage", Qt::Key_Escape, Qt::NoModifier, false},
      {"memComment", Qt::Key_Escape, Qt::NoModifier, false},
      {"memComment", Qt::Key_Space, Qt::NoModifier, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.focus) + " key " + std::to_string(int(c.key)));
    gErrorComment = QStringLiteral("a suggestion, so the comment memo is there");
    bool closedByKey = false;
    bool tried = false;
    const Shown s = raise(QStringLiteral("1"), QStringLiteral("m"), QStringLiteral("U"), QStringLiteral("r"),
                          [&](QWidget *w) {
                            auto *f = qobject_cast<TfrmCMN001 *>(w);
                            if (!f || tried) return ModalWatcher::defaultClose(w);
                            tried = true;
                            QWidget *target = *c.focus ? f->findChild<QWidget *>(QLatin1String(c.focus)) : f;
                            ASSERT_NE(target, nullptr);
                            target->setFocus();
                            QTest::keyClick(target, c.key, c.mods);
                            closedByKey = !f->isVisible();
                            if (!closedByKey) f->btnClose->click();
                          });
    EXPECT_TRUE(tried);
    EXPECT_EQ(closedByKey, c.closes);
  }
}

TEST_F(ErrorDlgTest, HasATitleButNoCloseBoxOrSystemMenuAndStaysSizeable) {
  const Shown s = raise(QStringLiteral("1"), QStringLiteral("m"), QStringLiteral("U"), QStringLiteral("r"));
  ASSERT_TRUE(s.found);
  EXPECT_TRUE(s.flags & Qt::CustomizeWindowHint) << "without it the platform adds its default buttons";
  EXPECT_TRUE(s.flags & Qt::WindowTitleHint);
  for (Qt::WindowType absent : {Qt::WindowCloseButtonHint, Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint,
                                Qt::MSWindowsFixedSizeDialogHint})
    EXPECT_FALSE(s.flags & absent) << "flag " << std::hex << int(absent);
  EXPECT_TRUE(s.resizable);
}

TEST_F(ErrorDlgTest, LayoutOfTheFullDialogAndOfTheShrunkOne) {
  gErrorComment = QStringLiteral("a suggestion");
  Shown s = raise(QStringLiteral("1"), QStringLiteral("m"), QStringLiteral("U"), QStringLiteral("r"));
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.client, QSize(559, 411));
  EXPECT_NEAR(s.outer.center().x(), s.screen.center().x(), 1) << "centred on the screen";
  EXPECT_NEAR(s.outer.center().y(), s.screen.center().y(), 1);

  const QMap<QString, QRect> full = {
      {"Image1", {0, 0, 122, 352}},      {"AdvPanel1", {122, 0, 437, 352}},
      {"edMessage", {124, 2, 433, 133}}, {"pnlComments", {124, 135, 433, 133}},
      {"cxLabel1", {124, 135, 433, 24}}, {"pnlCodes", {124, 268, 433, 82}},
      {"AdvPanel4", {0, 352, 559, 38}},  {"btnClose", {446, 356, 99, 28}},
      {"StatusBar1", {0, 390, 559, 21}},
  };
  for (auto it = full.begin(); it != full.end(); ++it) EXPECT_EQ(s.geom.value(it.key()), it.value()) << it.key().toStdString();
  EXPECT_EQ(s.geom.value("memComment").bottom(), s.geom.value("pnlComments").bottom());

  // Rendered colours of the strips and panels (finer looks aside).
  struct {
    QPoint at;
    QRgb rgb;
  } const colours[] = {
      {{60, 20}, 0xFFFFFF},   // form, beside the picture
      {{20, 370}, 0x3A5EA4},  // button strip
      {{123, 1}, 0xF8FAFC},   // message area, its border
      {{140, 150}, 0x80FF80}, // "Suggestions / Solutions"
  };
  for (const auto &c : colours)
    EXPECT_EQ(s.picture.pixel(c.at) & 0xFFFFFF, c.rgb) << c.at.x() << "," << c.at.y();

  // Without a suggestion: outer height 320, the codes stay at the bottom, the message at the top.
  gErrorComment.clear();
  s = raise(QStringLiteral("1"), QStringLiteral("m"), QStringLiteral("U"), QStringLiteral("r"));
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.outer.height(), 320);
  EXPECT_NEAR(s.outer.center().y(), s.screen.center().y(), 1) << "centred with its final height";
  const int area = s.client.height() - 38 - 21;
  EXPECT_EQ(s.geom.value("edMessage"), QRect(124, 2, 433, 133));
  EXPECT_EQ(s.geom.value("pnlCodes"), QRect(124, area - 2 - 82, 433, 82));
  EXPECT_FALSE(s.geom.contains("pnlComments"));
  EXPECT_EQ(s.geom.value("btnClose"), QRect(446, area + 4, 99, 28));
  EXPECT_EQ(s.geom.value("StatusBar1"), QRect(0, s.client.height() - 21, 559, 21));
}

} // namespace
