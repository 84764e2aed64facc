/*
 * Waits until enough participants are in the session and an optional ready check agrees, then
 * saves a picture of a widget as PNG, or gives up after a time limit. start() arms the limit and
 * makes the first check; status changes, and outside signals connected to check(), repeat it. A
 * check that passes queues take(), which tests the conditions again before it grabs. Success and
 * failure both end in finish(), which reports one result.
 */
#include "kvHostScreenshot.h"

#include "kvSessionService.h"

#include <QFileInfo>
#include <QPixmap>
#include <QSaveFile>
#include <QWidget>

kvHostScreenshot::kvHostScreenshot(kvSessionService* session, std::function<QWidget*()> target, const QString& filePath,
                                   int participants, int timeoutMs, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_target(std::move(target))
    , m_filePath(QFileInfo(filePath).absoluteFilePath())
    , m_description(tr("Collaboration panel"))
    , m_participants(participants)
{
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(timeoutMs);
    connect(&m_timeout, &QTimer::timeout, this, &kvHostScreenshot::timeOut);
}

kvHostScreenshot::~kvHostScreenshot() = default;

void kvHostScreenshot::start()
{
    // This failure is emitted from within start(), so listeners must be connected to finished
    // before the call.
    if (!m_session) {
        finish(false, tr("No screenshot: the host has no session service."));
        return;
    }
    connect(m_session.data(), &kvSessionService::statusChanged, this, &kvHostScreenshot::check);
    m_timeout.start();
    check();
}

int kvHostScreenshot::participantCount() const
{
    // Outside a session the count is 0, which still satisfies a wait for 0 participants: then the
    // ready check alone decides.
    if (!m_session || !m_session->isConnected())
        return 0;
    return m_session->getUsers().size();
}

bool kvHostScreenshot::isReady() const
{
    return participantCount() >= m_participants && (!m_ready || m_ready());
}

void kvHostScreenshot::check()
{
    if (m_finished || m_grabPending || !isReady())
        return;
    // The panel refreshes on the same statusChanged, possibly after this
    // slot: grab once every listener has had its turn.
    m_grabPending = true;
    QTimer::singleShot(0, this, &kvHostScreenshot::take);
}

void kvHostScreenshot::take()
{
    // Cleared before the tests below, so that a later check() can queue another grab if this one
    // turns back.
    m_grabPending = false;
    if (m_finished)
        return;
    const int count = participantCount();
    // Someone left again in between: wait for the next change.
    if (!isReady())
        return;
    QWidget* widget = m_target ? m_target() : nullptr;
    if (!widget) {
        finish(false, tr("No screenshot: there is no %1 to grab.").arg(m_description));
        return;
    }
    const QPixmap pixmap = widget->grab();
    QSaveFile file(m_filePath);
    // QSaveFile replaces the target only in commit(), so a failed write leaves an earlier picture
    // in place.
    if (pixmap.isNull() || !file.open(QIODevice::WriteOnly) || !pixmap.save(&file, "PNG") || !file.commit()) {
        const QString reason =
            pixmap.isNull() ? tr("the %1 could not be drawn").arg(m_description) : file.errorString();
        finish(false, tr("The screenshot could not be written to %1: %2").arg(m_filePath, reason));
        return;
    }
    if (m_participants == 0) {
        finish(true, tr("Screenshot of the %1: %2").arg(m_description, m_filePath));
        return;
    }
    finish(true, tr("Screenshot of the %1 with %2 participants: %3").arg(m_description).arg(count).arg(m_filePath));
}

void kvHostScreenshot::timeOut()
{
    if (m_finished)
        return;
    // Rounded up to whole seconds: 1500 ms gives 2, 2000 ms also 2.
    const int seconds = (m_timeout.interval() + 999) / 1000;
    if (m_participants == 0)
        finish(false, tr("No screenshot: the scene was still loading after %1 s.").arg(seconds));
    else if (!m_session || !m_session->isConnected())
        finish(false, tr("No screenshot: the host was not in a session after %1 s.").arg(seconds));
    else
        finish(false,
               tr("No screenshot: %1 of %2 participants were in the session after %3 s.")
                   .arg(participantCount())
                   .arg(m_participants)
                   .arg(seconds));
}

void kvHostScreenshot::finish(bool ok, const QString& message)
{
    if (m_finished)
        return;
    // Set before the signal, so that a slot calling check() cannot start another grab.
    m_finished = true;
    m_timeout.stop();
    emit finished(ok, message);
}
