#pragma once

#include <QString>

// A PostgreSQL cluster of one test's own on a free loopback port, with a
// random password for the user "kalvo"; stopped and removed with the
// object. Under root it runs as "nobody", since PostgreSQL refuses root.
class kvTestPostgres
{
public:
    kvTestPostgres() = default;
    ~kvTestPostgres();
    kvTestPostgres(const kvTestPostgres&) = delete;
    kvTestPostgres& operator=(const kvTestPostgres&) = delete;

    // False with the reason when PostgreSQL or its Qt driver is missing or
    // the cluster does not start.
    bool start(QString* why);
    // The database setting text (without the password) and the password.
    QString url() const;
    QString password() const { return m_password; }

private:
    bool run(const QStringList& command, QString* output);

    QString m_bin = QStringLiteral("/usr/lib/postgresql/15/bin");
    QString m_dir;
    QString m_runAs;
    QString m_password;
    quint16 m_port = 0;
    bool m_running = false;
};
