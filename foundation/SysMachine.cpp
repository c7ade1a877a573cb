#include "SysMachine.h"

#include "Platform.h"
#include "Text.h"

#include <QApplication>
#include <QMessageBox>

QString sm_GetMACAddress() {
  // There is no NetBIOS here: the first non-loopback interface stands for the first adapter.
  const QString mac = Platform::MACAddress();
  if (mac.isEmpty()) return QStringLiteral("MACAddress Not Found");
  return mac;
}

QString sm_GetAdapterInfo(unsigned char Lana) {
  Q_UNUSED(Lana);
  const QString mac = Platform::MACAddress();
  return mac.isEmpty() ? QStringLiteral("Mac NOT Found") : mac;
}

QString sm_GetSerialID() {
  quint32 serial = 0;
  if (!Platform::VolumeSerial(serial)) return QString();
  return QStringLiteral("%1%2")
      .arg(serial >> 16, 4, 16, QLatin1Char('0'))
      .arg(serial & 0xFFFF, 4, 16, QLatin1Char('0'))
      .toUpper();
}

QString sm_GetPCName() { return Platform::ComputerName().left(20); }

QString sm_Get_Login_UserName() { return Platform::LoginUserName(); }

QString sm_GetIP() {
  const QStringList all = Platform::HostIPv4Addresses();
  return all.isEmpty() ? QString() : all.last();
}

QString sm_Version() {
  Platform::FileVersion v;
  if (!Platform::ReadFileVersion(v)) {
    QMessageBox::critical(nullptr, QApplication::applicationName(), QStringLiteral("Get Program Version FAILED"),
                          QMessageBox::Ok);
    return QStringLiteral("0.0.0");
  }
  return QString::number(v.major) + QLatin1Char('.') + Text::PadLeft(QString::number(v.minor), QLatin1Char('0'), 2) +
         QLatin1Char('.') + Text::PadLeft(QString::number(v.release), QLatin1Char('0'), 2);
}
