#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QWidget;
class kvSessionService;

// Waits until the session has a number of participants (none: no session is
// waited for), then saves a widget
// (the Collaboration panel) as a PNG file: the offscreen proof that two hosts
// see each other. Gives up after a time-out. Reports once, through finished().
class kvHostScreenshot : public QObject
{
    Q_OBJECT
public:
    // `target` is asked at the moment of the grab, so that a panel docked
    // after construction is found.
    kvHostScreenshot(kvSessionService* session, std::function<QWidget*()> target, const QString& filePath,
                     int participants, int timeoutMs, QObject* parent = nullptr);
    ~kvHostScreenshot() override;

    void start();
    bool isFinished() const { return m_finished; }
    // What the grab is of, in the success message: "Collaboration panel" by default.
    void setTargetDescription(const QString& description) { m_description = description; }
    // A further condition for the grab (a scene still loading, say); call
    // check() when it may have become true.
    void setReadyCheck(std::function<bool()> ready) { m_ready = std::move(ready); }

public slots:
    void check();

signals:
    // ok: the file is written and `message` names it; else why there is none.
    void finished(bool ok, const QString& message);

private:
    int participantCount() const;
    bool isReady() const;
    void take();
    void timeOut();
    void finish(bool ok, const QString& message);

    QPointer<kvSessionService> m_session;
    std::function<QWidget*()> m_target;
    std::function<bool()> m_ready;
    QString m_filePath;
    QString m_description;
    int m_participants;
    QTimer m_timeout;
    bool m_grabPending = false;
    bool m_finished = false;
};
