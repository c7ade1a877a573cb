#pragma once
// Folders and files that the program writes. None of them is written through a symbolic link
// at its last component: a link there (planted, or left over) makes the write fail instead of
// reaching the file it points to. A new entry has its mode from the moment it exists, so none is
// ever there with a wider mode for a moment.
#include <QFile>
#include <QString>

#include <sys/types.h>

namespace Files {

// Makes the folder path, mode 0700 (less the umask), when nothing has that name. Only that one
// level; true when it was made.
bool MakePrivateFolder(const QString &path);
// Makes the folder path and any missing folders above it, each new one 0700 (less the umask).
// True when path is a folder afterwards.
bool MakePrivatePath(const QString &path);

enum class Write { Append, Truncate };
// Opens path for writing into file, creating it with newFileMode (less the umask) when missing:
// appending, or from empty. Refuses a symbolic link at the last component. False with the
// system's reason in *error.
bool OpenForWriting(QFile &file, const QString &path, Write how, mode_t newFileMode, QString *error = nullptr);

// Gives path the content at once: written to a new file beside it that is then renamed over it,
// so a reader sees the old content or the new, never part of it. An existing file's mode is
// kept; a new one has 0666 less the umask. A symbolic link at path is refused, not replaced.
bool ReplaceFile(const QString &path, const QByteArray &content, QString *error = nullptr);

} // namespace Files
