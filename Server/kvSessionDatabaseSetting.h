#pragma once

#include <QString>
#include <QUrl>

// Where the server keeps its shared state, read from the --database value:
// an SQLite file (or ":memory:"), or a PostgreSQL connection written as
// postgresql://user@host:port/dbname[?option=value&...]. The password never
// comes from that text (command lines are visible to every local user): it
// is set from the environment or a file by whoever reads the setting.
struct kvSessionDatabaseSetting
{
    enum class Kind { SQLite, PostgreSQL };

    Kind kind = Kind::SQLite;
    QString path; // SQLite: the file
    QString host; // PostgreSQL: a name, an address or a socket folder
    int port = 5432;
    QString user;
    QString databaseName;
    QString password;
    // libpq options that are safe to take over ("key=value;key=value").
    QString connectOptions;

    // False with a reason in *error for text that is neither.
    static bool parse(const QString& text, kvSessionDatabaseSetting* setting, QString* error);
    // What a log line may show: no password, ever.
    QString describe() const;
    bool isShared() const { return kind == Kind::PostgreSQL; }

    // The environment variable the password is read from.
    static constexpr const char* PasswordVariable = "KVSESSION_DATABASE_PASSWORD";

private:
    // The query's options that libpq gets (only those it allows, with safe values).
    static bool readOptions(const QUrl& url, kvSessionDatabaseSetting* setting, QString* error);
};
