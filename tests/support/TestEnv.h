#pragma once
// Small fixtures shared by the tests: a fixed clock, skipped pauses, a scratch drive.
#include <QDateTime>
#include <QList>
#include <QTemporaryDir>

#include "Platform.h"

// True when the file can be read and written by its owner and by nobody else.
bool OwnerOnly(const QString &file);

// Closes the driver handle under each of the program's connections to a database file, as a
// dropped link would.
void DropLink(const QString &file);

// Fixes Platform::Now() for the lifetime of the object.
class FixedClock {
public:
  explicit FixedClock(const QDateTime &at);
  ~FixedClock();
  void set(const QDateTime &at) { m_at = at; }

private:
  QDateTime m_at;
  Platform::NowHook m_old;
};

// Records the pauses asked for instead of sleeping.
class RecordedPauses {
public:
  RecordedPauses();
  ~RecordedPauses();
  QList<int> asked;

private:
  Platform::SleepHook m_old;
};

// Points the "C:\" drive at a fresh temporary folder.
class ScratchDrive {
public:
  ScratchDrive();
  ~ScratchDrive();
  QString path(const QString &relative = QString()) const;
  // Creates the folder (and parents) below the drive; returns its path.
  QString mkdir(const QString &relative) const;
  // Writes a file below the drive, creating its folders; returns its path.
  QString write(const QString &relative, const QByteArray &content) const;

private:
  QTemporaryDir m_dir;
  QByteArray m_oldEnv;
  bool m_hadEnv;
};
