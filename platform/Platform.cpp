#include "Platform.h"
#include "PlatformVersion.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QThread>

#include <arpa/inet.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Platform {
namespace {
NowHook gNowHook;
SleepHook gSleepHook;
FileVersionHook gFileVersionHook;
TextHook gComputerNameHook;
TextHook gExecutableHook;
AddressLookupHook gAddressLookupHook;

template <typename T> T swapHook(T &slot, T hook) {
  T old = std::move(slot);
  slot = std::move(hook);
  return old;
}
} // namespace

NowHook SetNowHook(NowHook hook) { return swapHook(gNowHook, std::move(hook)); }
SleepHook SetSleepHook(SleepHook hook) { return swapHook(gSleepHook, std::move(hook)); }
FileVersionHook SetFileVersionHook(FileVersionHook hook) { return swapHook(gFileVersionHook, std::move(hook)); }
TextHook SetComputerNameHook(TextHook hook) { return swapHook(gComputerNameHook, std::move(hook)); }
TextHook SetExecutableHook(TextHook hook) { return swapHook(gExecutableHook, std::move(hook)); }
AddressLookupHook SetAddressLookupHook(AddressLookupHook hook) { return swapHook(gAddressLookupHook, std::move(hook)); }

QDateTime Now() { return gNowHook ? gNowHook() : QDateTime::currentDateTime(); }

void Sleep(int ms) {
  if (gSleepHook) {
    gSleepHook(ms);
    return;
  }
  if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
}

bool ReadFileVersion(FileVersion &out) {
  if (gFileVersionHook) return gFileVersionHook(out);
  out.major = SLVPAY_FILE_VERSION_MAJOR;
  out.minor = SLVPAY_FILE_VERSION_MINOR;
  out.release = SLVPAY_FILE_VERSION_RELEASE;
  out.build = SLVPAY_FILE_VERSION_BUILD;
  return true;
}

QString ComputerName() {
  if (gComputerNameHook) return gComputerNameHook();
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return QString();
  QString name = QString::fromLocal8Bit(buf);
  // The short name, as Windows reports the NetBIOS-style computer name.
  const int dot = name.indexOf(QLatin1Char('.'));
  if (dot > 0) name.truncate(dot);
  return name;
}

QString MACAddress() {
  const auto interfaces = QNetworkInterface::allInterfaces();
  for (const QNetworkInterface &nif : interfaces) {
    if (nif.flags().testFlag(QNetworkInterface::IsLoopBack)) continue;
    const QString hw = nif.hardwareAddress();
    if (hw.size() != 17) continue;
    return hw.toUpper().replace(QLatin1Char(':'), QLatin1Char('-'));
  }
  return QString();
}

bool VolumeSerial(quint32 &out) {
  struct statvfs st {};
  if (statvfs("/", &st) != 0) return false;
  out = static_cast<quint32>(st.f_fsid & 0xFFFFFFFFu);
  return true;
}

QString LoginUserName() {
  struct passwd *pw = getpwuid(geteuid());
  if (!pw || !pw->pw_name) return QString();
  return QString::fromLocal8Bit(pw->pw_name);
}

namespace {
QList<quint32> lookUpOwnAddresses() {
  QList<quint32> result;
  char host[65] = {};
  if (gethostname(host, 64) != 0) return result;
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM; // one entry per address, not one per socket type
  struct addrinfo *list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0) return result;
  for (struct addrinfo *ai = list; ai; ai = ai->ai_next)
    result << ntohl(reinterpret_cast<const struct sockaddr_in *>(ai->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(list);
  return result;
}
} // namespace

QStringList HostIPv4Addresses() {
  const QList<quint32> addresses = gAddressLookupHook ? gAddressLookupHook() : lookUpOwnAddresses();
  // Every address as listed, repeats too: the caller takes the last one listed.
  QStringList result;
  for (quint32 a : addresses)
    result << QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 0xFF).arg((a >> 8) & 0xFF).arg(a & 0xFF);
  return result;
}

QString ExecutableFile() {
  if (gExecutableHook) return gExecutableHook();
  const QString app = QCoreApplication::applicationFilePath();
  if (!app.isEmpty()) return app;
  return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

QString MapWindowsPath(const QString &windowsPath) {
  QString rest = windowsPath;
  QString root;
  if (rest.size() >= 2 && rest.at(1) == QLatin1Char(':') &&
      (rest.at(0) == QLatin1Char('C') || rest.at(0) == QLatin1Char('c'))) {
    rest = rest.mid(2);
    root = qEnvironmentVariable("SLVPAY_DRIVE_C", QStringLiteral("/"));
  }
  rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (root.isEmpty()) return rest;
  while (root.size() > 1 && root.endsWith(QLatin1Char('/'))) root.chop(1);
  if (root == QLatin1String("/")) return rest.startsWith(QLatin1Char('/')) ? rest : QLatin1Char('/') + rest;
  if (!rest.startsWith(QLatin1Char('/'))) rest.prepend(QLatin1Char('/'));
  return root + rest;
}

} // namespace Platform
