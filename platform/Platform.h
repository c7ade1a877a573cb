#pragma once
// What the system asks of the operating system: clock, pauses, machine facts, the program's
// file version and the mapping of Windows paths onto this machine. Clock, pause and the
// version source are replaceable so tests can fix time and skip the long waits.
#include <QDateTime>
#include <QString>
#include <functional>

namespace Platform {

// Local date and time now.
QDateTime Now();
// Blocks the calling thread without dispatching window messages.
void Sleep(int ms);

struct FileVersion {
  quint16 major = 0, minor = 0, release = 0, build = 0;
};
// Reads the running program's file version; false when it has none.
bool ReadFileVersion(FileVersion &out);

QString ComputerName();        // short host name, empty when unknown
QString MACAddress();          // "XX-XX-XX-XX-XX-XX" of the first non-loopback interface, empty when none
bool VolumeSerial(quint32 &out);
QString LoginUserName();
QStringList HostIPv4Addresses(); // dotted, in lookup order, repeats kept

// Full file name of the running executable.
QString ExecutableFile();

// "C:\..." → the folder of SLVPAY_DRIVE_C (default "/") + the rest, "\" → "/", letter case kept.
QString MapWindowsPath(const QString &windowsPath);

// Seams for tests. Each setter returns the previous hook; an empty hook restores the default.
using NowHook = std::function<QDateTime()>;
using SleepHook = std::function<void(int)>;
using FileVersionHook = std::function<bool(FileVersion &)>;
using TextHook = std::function<QString()>;
NowHook SetNowHook(NowHook hook);
SleepHook SetSleepHook(SleepHook hook);
FileVersionHook SetFileVersionHook(FileVersionHook hook);
TextHook SetComputerNameHook(TextHook hook);
TextHook SetExecutableHook(TextHook hook);
// Stands for the lookup of the host's own name: its IPv4 addresses in the order listed, each as
// a number whose most significant byte is the first of the dotted form.
using AddressLookupHook = std::function<QList<quint32>()>;
AddressLookupHook SetAddressLookupHook(AddressLookupHook hook);

} // namespace Platform
