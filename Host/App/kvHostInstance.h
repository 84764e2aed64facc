#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

// One kvhost per user for the files the desktop opens: a second kvhost
// started with only a file hands the file to the running one over a local
// socket that only this user can reach, and ends. The message is outside
// input, checked like any other: one small request naming an existing file.
class kvHostInstance : public QObject
{
    Q_OBJECT
public:
    explicit kvHostInstance(QObject* parent = nullptr);
    ~kvHostInstance() override;

    // The per-user socket: in the user's runtime folder when there is one.
    static QString socketName();

    // Asks a running kvhost to open `path` (made absolute here); true when it
    // took the file. False at once when none runs.
    static bool handOver(const QString& path, int timeoutMs = 3000, QString* error = nullptr);

    // Listens for hand-overs; false when another kvhost listens already or
    // the socket cannot be made.
    bool listen();
    bool isListening() const;

    // The request bytes for a path, and the path read back from them; what
    // is not such a request gives an empty path and `error`.
    static QByteArray encodeRequest(const QString& absolutePath);
    static QString decodeRequest(const QByteArray& bytes, QString* error);

    static constexpr int MaxRequestSize = 16 * 1024;

signals:
    // A file handed over by another kvhost: checked to exist and be a file.
    void fileOpened(const QString& path);

private:
    void serve(QLocalSocket* socket);

    std::unique_ptr<QLocalServer> m_server;
};
