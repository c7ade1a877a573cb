#include "Files.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Files {
namespace {

void setError(QString *error, const QString &text) {
  if (error) *error = text;
}

int openRetrying(const QByteArray &path, int flags, mode_t mode) {
  int fd;
  do fd = ::open(path.constData(), flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool writeAll(int fd, const QByteArray &bytes) {
  const char *p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

} // namespace

bool MakePrivateFolder(const QString &path) { return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0; }

bool MakePrivatePath(const QString &path) {
  const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  if (QFileInfo(clean).isDir()) return true;
  const QString parent = QFileInfo(clean).path();
  if (parent != clean && !MakePrivatePath(parent)) return false;
  // Made by someone else meanwhile is as good, as long as it is a folder.
  return MakePrivateFolder(clean) || (errno == EEXIST && QFileInfo(clean).isDir());
}

bool OpenForWriting(QFile &file, const QString &path, Write how, mode_t newFileMode, QString *error) {
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (how == Write::Append ? O_APPEND : O_TRUNC);
  const int fd = openRetrying(QFile::encodeName(path), flags, newFileMode);
  if (fd < 0) {
    setError(error, qt_error_string(errno));
    return false;
  }
  const QIODevice::OpenMode mode = how == Write::Append ? QIODevice::WriteOnly | QIODevice::Append
                                                        : QIODevice::WriteOnly;
  if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
    setError(error, file.errorString());
    ::close(fd); // a refused handle stays the caller's
    return false;
  }
  return true;
}

bool ReplaceFile(const QString &path, const QByteArray &content, QString *error) {
  const QByteArray target = QFile::encodeName(path);
  mode_t mode = 0666;
  bool existing = false;
  struct stat st {};
  if (::lstat(target.constData(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      setError(error, QStringLiteral("It is a symbolic link."));
      return false;
    }
    existing = true;
    mode = st.st_mode & 0777;
  } else if (errno != ENOENT) {
    setError(error, qt_error_string(errno));
    return false;
  }

  // A new name beside the file; O_EXCL never opens an entry that is already there, link or not.
  QByteArray temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = target + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    fd = openRetrying(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    setError(error, qt_error_string(errno));
    return false;
  }
  // The old file's mode exactly, whatever the umask; a new file takes the umask as any would.
  bool ok = (!existing || ::fchmod(fd, mode) == 0) && writeAll(fd, content) && ::fsync(fd) == 0;
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  // rename replaces whatever has the name by then and never follows a link there.
  if (ok && ::rename(temp.constData(), target.constData()) == 0) return true;
  if (ok) saved = errno;
  ::unlink(temp.constData());
  setError(error, qt_error_string(saved));
  return false;
}

} // namespace Files
