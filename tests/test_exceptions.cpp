// Every exception the system raises is an Exception, and a caught one reads as its message.
#include <gtest/gtest.h>

#include "ADODB.h"
#include "AMQPClassic.h"
#include "AdvStringGrid.h"
#include "Exception.h"
#include "SysFuncSolvane.h"

#include <functional>

TEST(Exceptions, OneBaseAndOneMessage) {
  const QString text = QString::fromUtf8("Fehler \u00FC \u20AC"); // survives the UTF-8 of what()
  const struct {
    const char *name;
    std::function<void()> raise;
    QString message;
  } cases[] = {
      {"Exception", [&] { throw Exception(text); }, text},
      {"EOleException", [&] { throw EOleException(text, AdoError::ConnectFailed); }, text},
      {"EDatabaseError", [&] { throw EDatabaseError(text); }, text},
      {"EConvertError", [&] { throw EConvertError(text); }, text},
      {"ERangeError", [] { throw ERangeError(); }, QStringLiteral("Range check error")},
      {"EiotAMQPClassic", [&] { throw EiotAMQPClassic(404, text); }, QStringLiteral("404: ") + text},
  };
  for (const auto &c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << c.name << " was not raised";
    } catch (const Exception &e) {
      EXPECT_EQ(e.Message(), c.message) << c.name;
      EXPECT_EQ(ExceptionText(e), c.message) << c.name;
      EXPECT_EQ(QString::fromUtf8(e.what()), c.message) << c.name;
    } catch (...) {
      ADD_FAILURE() << c.name << " is not an Exception";
    }
  }
}

TEST(Exceptions, KitFailureKeepsItsParts) {
  const EiotAMQPClassic e(403, QStringLiteral("ACCESS_REFUSED"));
  EXPECT_EQ(e.Code(), 403);
  EXPECT_EQ(e.Description(), QStringLiteral("ACCESS_REFUSED"));
  EXPECT_EQ(e.Message(), QStringLiteral("403: ACCESS_REFUSED"));
  EXPECT_STREQ(e.what(), "403: ACCESS_REFUSED");
}

TEST(Exceptions, ForeignExceptionReadsAsWhat) {
  EXPECT_EQ(ExceptionText(std::runtime_error("\xC3\xBC boom")), QString::fromUtf8("\u00FC boom"));
  EXPECT_EQ(ExceptionText(std::bad_alloc()), QString::fromUtf8(std::bad_alloc().what()));
}
