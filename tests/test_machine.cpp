// Machine facts and the program's version text.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "ModalWatcher.h"
#include "Platform.h"
#include "SysMachine.h"

TEST(ProgramVersion, TextForms) {
  struct Case {
    quint16 major, minor, release, build;
    const char *expected;
  } cases[] = {
      {14, 29, 41, 0, "14.29.41"},
      {14, 5, 3, 0, "14.05.03"},
      {2, 100, 7, 9, "2.100.07"},
      {0, 0, 0, 0, "0.00.00"},
  };
  for (const Case &c : cases) {
    const auto old = Platform::SetFileVersionHook([&c](Platform::FileVersion &v) {
      v = {c.major, c.minor, c.release, c.build};
      return true;
    });
    EXPECT_EQ(sm_Version(), QString::fromLatin1(c.expected));
    Platform::SetFileVersionHook(old);
  }
}

TEST(ProgramVersion, BuiltVersionIsReadable) {
  EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d{2}\\.\\d{2}$").match(sm_Version()).hasMatch()) << sm_Version().toStdString();
}

TEST(ProgramVersion, UnreadableShowsBoxThenFallback) {
  ModalWatcher watcher;
  const auto old = Platform::SetFileVersionHook([](Platform::FileVersion &) { return false; });
  EXPECT_EQ(sm_Version(), "0.0.0");
  Platform::SetFileVersionHook(old);
  ASSERT_EQ(watcher.count(), 1);
  EXPECT_EQ(watcher.records().first().className, "QMessageBox");
  EXPECT_TRUE(watcher.records().first().contains("Get Program Version FAILED"));
}

TEST(MachineFacts, ComputerNameCutTo20) {
  for (const auto &[raw, cut] : {std::pair<const char *, const char *>{"SHORTNAME", "SHORTNAME"},
                                 {"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},
                                 {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRST"},
                                 {"", ""}}) {
    const QString name = QString::fromLatin1(raw);
    const auto old = Platform::SetComputerNameHook([name] { return name; });
    EXPECT_EQ(sm_GetPCName(), QString::fromLatin1(cut));
    Platform::SetComputerNameHook(old);
  }
}

TEST(MachineFacts, FormsOfTheOtherFacts) {
  const QString serial = sm_GetSerialID();
  EXPECT_TRUE(serial.isEmpty() || QRegularExpression("^[0-9A-F]{8}$").match(serial).hasMatch()) << serial.toStdString();
  EXPECT_EQ(sm_GetSerialID(), serial); // stable per machine
  const QString mac = sm_GetMACAddress();
  EXPECT_TRUE(mac == "MACAddress Not Found" || QRegularExpression("^([0-9A-F]{2}-){5}[0-9A-F]{2}$").match(mac).hasMatch())
      << mac.toStdString();
  const QString ip = sm_GetIP();
  EXPECT_TRUE(ip.isEmpty() || QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$").match(ip).hasMatch()) << ip.toStdString();
  EXPECT_FALSE(sm_Get_Login_UserName().isEmpty());
}

TEST(MachineFacts, IPIsTheLastAddressListedRepeatsIncluded) {
  const struct {
    QList<quint32> listed;
    QStringList dotted;
  } cases[] = {
      {{}, {}},
      {{0x7F000101}, {"127.0.1.1"}},
      {{0x0A000001, 0xC0A80105}, {"10.0.0.1", "192.168.1.5"}},
      {{0x0A000001, 0xC0A80105, 0x0A000001}, {"10.0.0.1", "192.168.1.5", "10.0.0.1"}},
      {{0xC0A80105, 0xC0A80105}, {"192.168.1.5", "192.168.1.5"}},
      {{0x00000000, 0xFFFFFFFF}, {"0.0.0.0", "255.255.255.255"}},
  };
  for (const auto &c : cases) {
    const auto old = Platform::SetAddressLookupHook([&c] { return c.listed; });
    EXPECT_EQ(Platform::HostIPv4Addresses(), c.dotted);
    EXPECT_EQ(sm_GetIP(), c.dotted.isEmpty() ? QString() : c.dotted.last());
    Platform::SetAddressLookupHook(old);
  }
}

TEST(MachineFacts, DriveMapping) {
  qputenv("SLVPAY_DRIVE_C", "/srv/c/");
  EXPECT_EQ(Platform::MapWindowsPath("C:\\Program Files (x86)\\Common Files"), "/srv/c/Program Files (x86)/Common Files");
  EXPECT_EQ(Platform::MapWindowsPath("c:\\x"), "/srv/c/x");
  qputenv("SLVPAY_DRIVE_C", "/");
  EXPECT_EQ(Platform::MapWindowsPath("C:\\Program Files"), "/Program Files");
  qunsetenv("SLVPAY_DRIVE_C");
  EXPECT_EQ(Platform::MapWindowsPath("C:\\A\\b"), "/A/b");
}
