/*
 * Creates a throwaway PostgreSQL cluster with initdb and pg_ctl. start() checks what it needs,
 * makes a folder, chooses the user, writes the password file, then initialises and starts the
 * cluster; a step that fails fills `why` and returns false. The commands go through run(), which
 * changes user when m_runAs is set. m_dir and m_running record how far start() came, so the
 * destructor also cleans up after a failed one.
 */
#include "kvTestPostgres.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QTcpServer>

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

kvTestPostgres::~kvTestPostgres()
{
    // The data is thrown away, so the quick "immediate" stop is enough. With -w, pg_ctl waits for
    // the server to end before the folder is removed.
    if (m_running)
        run({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_dir + QStringLiteral("/data"),
             QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
            nullptr);
    if (!m_dir.isEmpty())
        QDir(m_dir).removeRecursively();
}

bool kvTestPostgres::run(const QStringList& command, QString* output)
{
    QStringList arguments = command;
    QString program = arguments.takeFirst();
    // With m_runAs "nobody", "initdb -D x" becomes "runuser -u nobody -- initdb -D x". The "--"
    // keeps runuser from reading the command's own options.
    if (!m_runAs.isEmpty()) {
        arguments = QStringList{QStringLiteral("-u"), m_runAs, QStringLiteral("--"), program} + arguments;
        program = QStringLiteral("runuser");
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that cannot be started, runs past 30 seconds, crashes or exits with another code
    // than 0 counts as failed.
    const bool ok =
        process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return ok;
}

bool kvTestPostgres::start(QString* why)
{
    if (!QFileInfo::exists(m_bin + QStringLiteral("/initdb"))) {
        *why = QStringLiteral("PostgreSQL 15 is not installed (scripts/deps.sh installs postgresql-15)");
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *why = QStringLiteral("the Qt PostgreSQL driver is missing (scripts/deps.sh installs libqt5sql5-psql)");
        return false;
    }
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/kvtest-pg-XXXXXX";
    // mkdtemp() replaces the six X in the buffer itself, so `pattern` then holds the real folder
    // name.
    if (!mkdtemp(pattern.data())) {
        *why = QStringLiteral("cannot make a folder for the database");
        return false;
    }
    m_dir = QString::fromLocal8Bit(pattern);
    const passwd* nobody = getuid() == 0 ? getpwnam("nobody") : nullptr;
    if (getuid() == 0) {
        // mkdtemp() gives access to the owner alone, so "nobody" could not use the folder without
        // this change of owner.
        if (!nobody || QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty()
            || chown(pattern.constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
            *why = QStringLiteral("running as root without a user \"nobody\" and runuser to run PostgreSQL as");
            return false;
        }
        m_runAs = QStringLiteral("nobody");
    }
    // Base 36 writes the random number with digits and lower-case letters only.
    m_password = QStringLiteral("kv-%1").arg(QRandomGenerator::global()->generate64(), 0, 36);
    QFile passwordFile(m_dir + QStringLiteral("/password"));
    if (!passwordFile.open(QIODevice::WriteOnly)) {
        *why = passwordFile.errorString();
        return false;
    }
    passwordFile.write(m_password.toUtf8() + '\n');
    passwordFile.close();
    // `nobody` is null when not running as root, and the file then already has the right owner.
    if (nobody && chown(QFile::encodeName(passwordFile.fileName()).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
        *why = QStringLiteral("cannot hand the password file to nobody");
        return false;
    }
    QString output;
    if (!run({m_bin + QStringLiteral("/initdb"), QStringLiteral("-D"), m_dir + QStringLiteral("/data"),
              QStringLiteral("-U"), QStringLiteral("kalvo"), QStringLiteral("--pwfile"), passwordFile.fileName(),
              QStringLiteral("--auth=scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"),
              QStringLiteral("--locale=C"), QStringLiteral("--no-sync")},
             &output)) {
        *why = QStringLiteral("initdb failed: ") + output;
        return false;
    }
    {
        // Port 0 makes the system pick a free port. The probe closes at the end of this block so
        // that PostgreSQL can bind the same number.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
    }
    // The -k option puts the Unix socket into the test's own folder, and -w returns only once the
    // server has started or failed to.
    if (!run({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_dir + QStringLiteral("/data"),
              QStringLiteral("-l"), m_dir + QStringLiteral("/postgres.log"), QStringLiteral("-w"), QStringLiteral("-o"),
              QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off").arg(m_port).arg(m_dir),
              QStringLiteral("start")},
             &output)) {
        *why = QStringLiteral("PostgreSQL did not start: ") + output;
        return false;
    }
    m_running = true;
    return true;
}

QString kvTestPostgres::url() const
{
    return QStringLiteral("postgresql://kalvo@127.0.0.1:%1/postgres").arg(m_port);
}
