/*
 * Turns a name from a scene into a descriptor of a regular file below one folder, and counts what
 * is read against a budget. relativeName() judges only the text of the name; walk() then goes down
 * component by component without following links, and open() checks the file's type before and
 * after opening it. readAll() builds on open() and charge(). Refused names and a spent budget are
 * remembered, so that the import can explain a failure by them.
 */
#include "kvSceneFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kMaxRefusedNames = 16;

int openNoFollow(int at, const QByteArray& name, int flags)
{
    int fd;
    do
        fd = ::openat(at, name.constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    return fd;
}
} // namespace

kvSceneFolder::kvSceneFolder(int folder, std::uint64_t readBudget)
    : m_folder(folder)
    , m_budget(readBudget)
{
}

QString kvSceneFolder::relativeName(const QString& name)
{
    // A NUL would end the name early once it is passed on as a C string.
    if (name.isEmpty() || name.contains(QChar(0)))
        return QString();
    QString relative = name;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (relative.startsWith(QLatin1Char('/')) || (relative.size() > 1 && relative.at(1) == QLatin1Char(':')))
        return QString();
    // "a/../b.png" becomes "b.png" and passes; "a/../../b.png" becomes "../b.png" and is refused
    // below.
    relative = QDir::cleanPath(relative);
    if (relative.isEmpty() || relative == QLatin1String(".") || relative == QLatin1String("..")
        || relative.startsWith(QLatin1String("../")) || relative.startsWith(QLatin1Char('/')))
        return QString();
    return relative;
}

int kvSceneFolder::walk(const QString& relative, QByteArray* last) const
{
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return -1;
    // A copy, since the loop closes each folder it leaves and m_folder must stay open.
    int at = ::dup(m_folder);
    if (at < 0)
        return -1;
    // O_NOFOLLOW guards only the last component of a path, so each folder is opened by itself. For
    // "textures/wood.png" the result is the descriptor of "textures", which the caller closes, and
    // "wood.png".
    for (int i = 0; i + 1 < parts.size(); ++i) {
        const int next = openNoFollow(at, QFile::encodeName(parts.at(i)), O_RDONLY | O_DIRECTORY);
        ::close(at);
        if (next < 0)
            return -1;
        at = next;
    }
    *last = QFile::encodeName(parts.last());
    return at;
}

bool kvSceneFolder::isRegularFile(const QString& name) const
{
    // Only a question: nothing is added to the refused names here.
    const QString relative = relativeName(name);
    if (relative.isEmpty())
        return false;
    QByteArray last;
    const int at = walk(relative, &last);
    if (at < 0)
        return false;
    struct stat info;
    const bool regular = ::fstatat(at, last.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
    ::close(at);
    return regular;
}

void kvSceneFolder::refuse(const QString& name)
{
    if (m_refused.size() < kMaxRefusedNames && !m_refused.contains(name))
        m_refused << name;
}

int kvSceneFolder::open(const QString& name)
{
    const QString relative = relativeName(name);
    if (relative.isEmpty()) {
        refuse(name);
        return -1;
    }
    QByteArray last;
    const int at = walk(relative, &last);
    if (at < 0) {
        // A link or a non-folder on the way is a refusal; a missing folder is not.
        if (errno == ELOOP || errno == ENOTDIR)
            refuse(name);
        return -1;
    }
    // Looked at before it is opened, so that a pipe is never opened at all.
    struct stat info;
    if (::fstatat(at, last.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        ::close(at);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(at);
        refuse(name);
        return -1;
    }
    // Non-blocking in case it became a pipe since.
    const int fd = openNoFollow(at, last, O_RDONLY | O_NONBLOCK);
    ::close(at);
    if (fd < 0)
        return -1;
    // The name may lead to another file by now, so the descriptor itself is checked.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        refuse(name);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool kvSceneFolder::charge(std::uint64_t bytes)
{
    m_read += bytes;
    // Reaching the budget exactly is still allowed; once passed, it stays spent.
    if (m_read > m_budget)
        m_spent = true;
    return !m_spent;
}

bool kvSceneFolder::readAll(const QString& name, std::uint64_t maxBytes, QByteArray* bytes)
{
    const int fd = open(name);
    if (fd < 0)
        return false;
    struct stat info;
    // Size and budget are settled before any memory is taken.
    bool ok = ::fstat(fd, &info) == 0 && std::uint64_t(info.st_size) <= maxBytes && charge(std::uint64_t(info.st_size));
    if (ok) {
        bytes->resize(int(info.st_size));
        qint64 done = 0;
        while (done < bytes->size()) {
            const ssize_t n = ::read(fd, bytes->data() + done, std::size_t(bytes->size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        // A file that became shorter meanwhile counts as unreadable.
        ok = done == bytes->size();
    }
    ::close(fd);
    return ok;
}
