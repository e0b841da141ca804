/*
 * Makes a private copy of the client key file in the user's runtime folder and returns its path.
 * The copy's name comes from the first 16 hex digits of the key's SHA-256, so one key always maps
 * to one copy. An existing copy is reused only if it passes isPrivateCopyOf. Otherwise
 * writePrivately writes the key to a per-process part file with mode 0600 and renames it over the
 * copy. Read and write failures are raised as ProgramError with the path and the system's reason.
 */
#include "data/PrivateKeyCopy.h"

#include "platform/Failure.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pq {
namespace {

// The error number is passed in rather than read here, because close and unlink run between the
// failing call and this one and may change errno.
ProgramError notWritten(const QString& path, int error) {
    return ProgramError(QStringLiteral("Не удалось записать копию ключа «%1»: %2")
                            .arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

// Reuse needs all of these: stat succeeds, the file belongs to the effective user, it has no group
// or other permission bits, and its bytes equal the key. A missing file, a foreign owner, mode
// 0644 or stale content each return false, and the caller rewrites the copy.
bool isPrivateCopyOf(const QString& path, const QByteArray& key) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0)
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == key;
}

// Written beside its place and renamed in whole: programs of one user that
// start at once never read half a key.
void writePrivately(const QString& path, const QByteArray& key) {
    // The process id in the part name keeps two processes from writing into one part file. O_TRUNC
    // empties a part left behind by an earlier process with the same id.
    const QByteArray part = QFile::encodeName(path + QStringLiteral(".%1.part").arg(::getpid()));
    // Mode 0600 is set at creation, and umask can only narrow it, so the key is never open to
    // other users, even before the rename.
    const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw notWritten(path, errno);
    // A short write counts as a failure. Its errno is saved before close can overwrite it.
    const bool written = ::write(fd, key.constData(), size_t(key.size())) == key.size();
    int error = errno;
    ::close(fd);
    if (written && ::rename(part.constData(), QFile::encodeName(path).constData()) == 0)
        return;
    // After a failed rename, the rename's errno is reported. After a failed write, the one saved
    // earlier is used. The part file is removed in both cases.
    error = written ? errno : error;
    ::unlink(part.constData());
    throw notWritten(path, error);
}

} // namespace

QString privateKeyCopy(const QString& keyFile) {
    // An empty path or an absent file means there is no key to sign in with, so the result is an
    // empty string, not an error.
    if (keyFile.isEmpty() || !QFileInfo::exists(keyFile))
        return {};
    QFile source(keyFile);
    if (!source.open(QIODevice::ReadOnly))
        throw ProgramError(QStringLiteral("Не удалось прочитать ключ сертификата «%1»: %2")
                               .arg(keyFile, source.errorString()));
    const QByteArray key = source.readAll();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        throw ProgramError(QStringLiteral("Нет папки пользователя для копии ключа «%1» "
                                          "(XDG_RUNTIME_DIR)")
                               .arg(keyFile));
    const QString name = QString::fromLatin1(
        QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
    const QString copy = folder + QStringLiteral("/tulmina-db-") + name + QStringLiteral(".key");
    if (!isPrivateCopyOf(copy, key))
        writePrivately(copy, key);
    return copy;
}

} // namespace pq
