#pragma once

#include "kvBcfOptions.h"

#include <kvdReviewNote.h>

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QVector>

// Reads and writes BCF files for the Review panel on a worker thread, so
// that a large file does not stop the window. One transfer at a time.
class kvReviewBcfTransfer : public QObject
{
    Q_OBJECT
public:
    struct Result
    {
        bool ok = false;
        QVector<kvdReviewNote> notes; // what an import read
        QString error;
    };

    explicit kvReviewBcfTransfer(QObject* parent = nullptr);
    ~kvReviewBcfTransfer() override;

    bool isRunning() const { return m_watcher.isRunning(); }
    // False when a transfer is running already.
    bool startImport(const QString& path, const kvBcfOptions& options);
    bool startExport(const QString& path, const QVector<kvdReviewNote>& notes, const kvBcfOptions& options);
    // Waits for a running transfer (for tests and for the panel's end).
    void wait();

signals:
    void imported(const kvReviewBcfTransfer::Result& result);
    void exported(const kvReviewBcfTransfer::Result& result);

private:
    void finished();

    QFutureWatcher<Result> m_watcher;
    bool m_importing = false;
};
