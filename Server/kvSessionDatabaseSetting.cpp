/*
 * Turns the text of the database setting into either an SQLite path or the parts of a PostgreSQL
 * connection, and turns a setting back into text for logs. parse() resets the setting, tells the
 * two kinds apart by the scheme, then fills the parts in order and lets readOptions() check the
 * query. The first thing that does not fit ends the parse with false and a translated reason. The
 * setting may be partly filled by then, so it counts only after true.
 */
#include "kvSessionDatabaseSetting.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("kvSessionDatabaseSetting", text);
}

// libpq options a connection may name. Their values are handed to libpq as
// they are, so they are held to characters that cannot start another option.
const QSet<QString>& allowedOptions()
{
    static const QSet<QString> options{QStringLiteral("sslmode"),
                                       QStringLiteral("sslrootcert"),
                                       QStringLiteral("sslcert"),
                                       QStringLiteral("sslkey"),
                                       QStringLiteral("connect_timeout"),
                                       QStringLiteral("application_name"),
                                       QStringLiteral("target_session_attrs")};
    return options;
}

} // namespace

bool kvSessionDatabaseSetting::readOptions(const QUrl& url, kvSessionDatabaseSetting* setting, QString* error)
{
    // Semicolons, equals signs and spaces are outside the set, so "require" passes and "a;b=c"
    // does not; an empty value fails too.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_.:/@+-]+$"));
    QStringList options;
    const QUrlQuery query(url);
    // Decoded fully before the check, so that an escaped semicolon (%3B) is seen as the semicolon
    // it becomes.
    for (const auto& item : query.queryItems(QUrl::FullyDecoded)) {
        if (item.first == QLatin1String("host")) {
            // A socket folder, as libpq takes it: postgresql://user@/db?host=/run/postgresql
            if (!setting->host.isEmpty() || !item.second.startsWith(QLatin1Char('/'))) {
                *error = tr("The PostgreSQL connection's host option must be a socket folder and "
                            "stand alone.");
                return false;
            }
            setting->host = item.second;
            continue;
        }
        if (!allowedOptions().contains(item.first)) {
            *error = tr("The PostgreSQL connection option \"%1\" is not one the server takes.").arg(item.first);
            return false;
        }
        if (!safe.match(item.second).hasMatch()) {
            *error =
                tr("The PostgreSQL connection option \"%1\" has a value the server does not take.").arg(item.first);
            return false;
        }
        options << item.first + QLatin1Char('=') + item.second;
    }
    // A database that does not answer must not hold the server for long.
    if (!query.hasQueryItem(QStringLiteral("connect_timeout")))
        options << QStringLiteral("connect_timeout=3");
    // "?sslmode=require" ends up as "sslmode=require;connect_timeout=3".
    setting->connectOptions = options.join(QLatin1Char(';'));
    return true;
}

bool kvSessionDatabaseSetting::parse(const QString& text, kvSessionDatabaseSetting* setting, QString* error)
{
    *setting = kvSessionDatabaseSetting();
    const bool isUrl = text.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
    if (!isUrl) {
        // Text with some other scheme is refused rather than taken for a file name. The message
        // quotes only the scheme, as the rest may hold a password.
        if (text.contains(QLatin1String("://"))) {
            *error = tr("\"%1\" is neither a file nor a postgresql:// connection.")
                         .arg(text.section(QLatin1String("://"), 0, 0) + QLatin1String("://..."));
            return false;
        }
        if (text.isEmpty()) {
            *error = tr("The database is empty.");
            return false;
        }
        setting->kind = Kind::SQLite;
        setting->path = text;
        return true;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        *error = tr("The PostgreSQL connection is not a valid URL: %1").arg(url.errorString());
        return false;
    }
    if (!url.password().isEmpty()) {
        *error = tr("The PostgreSQL connection carries a password; give it in %1 or with "
                    "--database-password-file instead, where other users cannot read it.")
                     .arg(QLatin1String(PasswordVariable));
        return false;
    }
    setting->kind = Kind::PostgreSQL;
    setting->user = url.userName();
    setting->host = url.host();
    setting->port = url.port(5432);
    // The path "/plans" gives "plans"; "/a/b" gives "a/b", which the next test refuses.
    setting->databaseName = url.path().mid(1);
    if (setting->databaseName.contains(QLatin1Char('/'))) {
        *error = tr("The PostgreSQL connection names its database after a single \"/\".");
        return false;
    }
    if (setting->user.isEmpty()) {
        *error = tr("The PostgreSQL connection names no user (postgresql://user@host/dbname).");
        return false;
    }
    if (setting->databaseName.isEmpty())
        setting->databaseName = setting->user;
    // After the URL's host is known, as a host option is taken only when that is empty, and before
    // the default below, which would make each host option a conflict.
    if (!readOptions(url, setting, error))
        return false;
    if (setting->host.isEmpty())
        setting->host = QStringLiteral("localhost");
    return true;
}

QString kvSessionDatabaseSetting::describe() const
{
    if (kind == Kind::SQLite)
        return path;
    // An IPv6 address needs brackets to keep its colons apart from the port: "::1" becomes
    // "[::1]:5432" in the text.
    const QString host =
        this->host.contains(QLatin1Char(':')) ? QLatin1Char('[') + this->host + QLatin1Char(']') : this->host;
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(databaseName);
}
