#pragma once

#include "kvSessionServerOptions.h"

#include <QCommandLineOption>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

class QCommandLineParser;

// What kvsession-server was asked to do on its command line: the server's
// options, where it listens, its certificate and the operator's endpoint.
class kvSessionServerCommandLine
{
public:
    enum class Outcome {
        Run,
        Help,      // --help or --help-all: show helpText()
        Version,   // --version
        BadSyntax, // an unknown option or a missing value (the parser's own message)
        BadValue,  // a value that makes no sense
    };

    kvSessionServerOptions options;
    QHostAddress address;
    quint16 port = 0;
    // As given, for messages.
    QString addressText;
    QString portText;
    // Both or neither: serve wss.
    bool tls = false;
    QString certificateFile;
    QString keyFile;
    // --metrics: the operator's endpoint, as given and as read.
    bool metrics = false;
    QString metricsText;
    QHostAddress metricsAddress;
    quint16 metricsPort = 0;

    // Parses the arguments (the program name first), with those of the
    // --config file before them. BadSyntax and BadValue leave a message in
    // `error`. The database password is read here: from
    // --database-password-file, else from the environment.
    Outcome parse(const QStringList& arguments, QString* error);

    static QString helpText();
    // What an empty command line decides: the server's defaults, with a
    // thread for each core.
    static kvSessionServerOptions defaultOptions();
    // How many processors this process may use: the default thread count.
    static int usableProcessors();
    // The settings: every option but help, version and --config (the
    // settings a configuration file may hold).
    static QList<QCommandLineOption> commandLineOptions();
    // --config <file>: settings read from a file, before the command line's.
    static QCommandLineOption configOption();
    // The description, help, version and every option, for a parser that
    // answers help, version and bad syntax itself (QCommandLineParser::process).
    static void setUp(QCommandLineParser* parser);

private:
    bool readLimits(const QCommandLineParser& parser, QString* error);
    bool readStore(const QCommandLineParser& parser, QString* error);
    bool readListening(const QCommandLineParser& parser, QString* error);
};
