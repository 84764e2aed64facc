/*
 * Reads or writes a whole file in one call and closes it on return.
 */
#include "kvTestFiles.h"

#include <QFile>
#include <QtTest>

namespace kvTestFiles {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // A failed check returns from this function only, so the caller runs on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(content.size()));
}

} // namespace kvTestFiles
