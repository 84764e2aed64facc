/*
 * Turns the signals of a network session into short status bar texts and a progress label beside
 * them. attach() wires the signals to handlers, which take their wording from the static text
 * functions and hand it to notify(), the one way into log, history and status bar. Transfer
 * progress bypasses notify(): showProgress() fills the label and endProgress() empties it. After a
 * lost connection m_beforeLoss, m_missing and m_returnGrace together hold back news of those who
 * were present, until the timer fires or forgetTheLoss() drops the record. Without
 * KVHOST_NETWORK_SESSION attach() connects nothing.
 */
#include "kvHostNotices.h"

#include "kvdSessionUser.h"

#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QLoggingCategory>
#include <QStatusBar>

#ifdef KVHOST_NETWORK_SESSION
#include "kvNetworkSessionService.h"
#endif

Q_DECLARE_LOGGING_CATEGORY(lcHost)

namespace {
constexpr int kNoticeMs = 8000;
constexpr int kHistory = 200;
// Longer than the longest pause between two attempts at taking a seat back.
constexpr int kReturnGraceMs = 45000;
} // namespace

kvHostNotices::kvHostNotices(QStatusBar* statusBar, QObject* parent)
    : QObject(parent)
    , m_statusBar(statusBar)
    , m_transfer(new QLabel(statusBar))
{
    m_transfer->setObjectName(QStringLiteral("transferProgress"));
    m_transfer->hide();
    // A permanent widget stays visible while showMessage() covers the ordinary ones, so notices do
    // not hide a running transfer.
    m_statusBar->addPermanentWidget(m_transfer);
    m_returnGrace.setSingleShot(true);
    m_returnGrace.setInterval(kReturnGraceMs);
    connect(&m_returnGrace, &QTimer::timeout, this, &kvHostNotices::tellWhoDidNotReturn);
}

void kvHostNotices::notify(const QString& text)
{
    qCInfo(lcHost).noquote() << text;
    m_history.append(text);
    // Bounds the memory of a long session: the 201st notice pushes out the first.
    while (m_history.size() > kHistory)
        m_history.removeFirst();
    m_statusBar->showMessage(text, kNoticeMs);
}

QString kvHostNotices::transferText() const
{
    // isVisible() is also false while the window itself is hidden; the name, set from the first
    // progress report until endProgress(), still tells that a transfer runs.
    return m_transfer->isVisible() || !m_transferName.isEmpty() ? m_transfer->text() : QString();
}

void kvHostNotices::attach(kvNetworkSessionService* session)
{
#ifdef KVHOST_NETWORK_SESSION
    // Held in a QPointer, which turns null when the session is destroyed; later uses therefore
    // test it first.
    m_session = session;
    connect(session, &kvSessionService::userArrives, this, &kvHostNotices::onArrival);
    connect(session, &kvSessionService::userLeaves, this, &kvHostNotices::onDeparture);
    // The loss is forgotten first, so that the grace timer cannot report someone as gone after the
    // session has ended for all.
    connect(session, &kvNetworkSessionService::sessionEnded, this, [this](const QString& byName) {
        forgetTheLoss();
        endProgress();
        notify(endedText(byName));
    });
    connect(session, &kvNetworkSessionService::connectionLost, this, &kvHostNotices::onConnectionLost);
    connect(session, &kvNetworkSessionService::reconnecting, this,
            [this](int attempt, int delayMs) { notify(reconnectingText(attempt, delayMs)); });
    // The grace timer keeps running here: whoever is still absent stays in m_beforeLoss and may
    // return silently until it fires.
    connect(session, &kvNetworkSessionService::reconnected, this, [this] {
        // Whoever is in the session now is back: their going later is news.
        if (m_session)
            for (const kvdSessionUser& user : m_session->getUsers())
                m_beforeLoss.remove(user.getUserId());
        notify(reconnectedText());
    });
    connect(session, &kvNetworkSessionService::reconnectFailed, this, [this](const QString& reason) {
        forgetTheLoss();
        notify(reconnectFailedText(reason));
    });
    connect(session, &kvNetworkSessionService::sceneTransferProgress, this, &kvHostNotices::showProgress);
    connect(session, &kvNetworkSessionService::sceneSent, this,
            [this](const QString& fileName, int receivers, int hadIt) {
                endProgress();
                notify(sentText(fileName, receivers, hadIt));
            });
    connect(session, &kvNetworkSessionService::sceneDeclined, this,
            [this](const QString& fileName, const QString& receiver, const QString& reason) {
                notify(declinedText(fileName, receiver, reason));
            });
    connect(session, &kvNetworkSessionService::sceneReceived, this,
            [this](const QString& path, const QString& fromName) {
                endProgress();
                notify(receivedText(QFileInfo(path).fileName(), fromName));
            });
    connect(session, &kvNetworkSessionService::sceneTransferFailed, this, [this](const QString& message) {
        endProgress();
        notify(message);
    });
#else
    Q_UNUSED(session)
#endif
}

void kvHostNotices::onConnectionLost()
{
    // Otherwise the label would keep its last percentage with no transfer behind it.
    endProgress();
    notify(connectionLostText());
#ifdef KVHOST_NETWORK_SESSION
    if (!m_session)
        return;
    m_beforeLoss.clear();
    m_missing.clear();
    // This reads the session's user list at the moment of the loss. The local user is left out, as
    // the record is about the others.
    const quint32 self = m_session->getLocalUser().getUserId();
    for (const kvdSessionUser& user : m_session->getUsers())
        if (user.getUserId() != self)
            m_beforeLoss.insert(user.getUserId(), user.getUserName());
    // start() on a running timer begins again, so a second loss gets the full grace period with a
    // fresh record.
    m_returnGrace.start();
#endif
}

void kvHostNotices::onArrival(const kvdSessionUser& user)
{
    // Back after the same outage as this host: they never left.
    if (m_returnGrace.isActive() && m_beforeLoss.contains(user.getUserId())) {
        m_missing.remove(user.getUserId());
        // Taken out of the record, this user counts as an ordinary participant again: a later
        // departure is told at once, even within the grace period.
        m_beforeLoss.remove(user.getUserId());
        return;
    }
    notify(joinedText(user.getUserName()));
}

void kvHostNotices::onDeparture(const kvdSessionUser& user)
{
    if (m_returnGrace.isActive() && m_beforeLoss.contains(user.getUserId())) {
        // Only noted, not told, and the id stays in m_beforeLoss so that onArrival() still
        // recognises it. Someone who leaves after 3 s and is back after 10 s causes no notice;
        // someone who stays away is told as left when the timer fires.
        m_missing.insert(user.getUserId(), user.getUserName());
        return;
    }
    notify(leftText(user.getUserName()));
}

void kvHostNotices::forgetTheLoss()
{
    // With the timer stopped, onArrival() and onDeparture() report everyone directly again.
    m_returnGrace.stop();
    m_missing.clear();
    m_beforeLoss.clear();
}

void kvHostNotices::tellWhoDidNotReturn()
{
    // Works on a copy so that both records are empty before the early return below as well; no ids
    // are carried over into a later loss.
    const QHash<quint32, QString> missing = m_missing;
    m_missing.clear();
    m_beforeLoss.clear();
#ifdef KVHOST_NETWORK_SESSION
    // Who is no longer in a session this host left is no news.
    if (!m_session || !m_session->isConnected())
        return;
#endif
    for (const QString& name : missing)
        notify(leftText(name));
}

void kvHostNotices::showProgress(bool sending, const QString& fileName, qint64 bytes, qint64 size)
{
    // A new file name, or a clock invalidated by endProgress(), marks a new transfer. The rate is
    // then measured from its first report, also when the same file is sent twice in a row.
    if (m_transferName != fileName || !m_transferClock.isValid()) {
        m_transferName = fileName;
        m_transferClock.start();
    }
    m_transfer->setText(progressText(sending, fileName, bytes, size, m_transferClock.elapsed()));
    m_transfer->show();
}

void kvHostNotices::endProgress()
{
    m_transferName.clear();
    m_transferClock.invalidate();
    m_transfer->clear();
    m_transfer->hide();
}

QString kvHostNotices::joinedText(const QString& name)
{
    return tr("%1 joined").arg(name);
}

QString kvHostNotices::leftText(const QString& name)
{
    return tr("%1 left").arg(name);
}

QString kvHostNotices::endedText(const QString& byName)
{
    return tr("%1 ended the session for everyone").arg(byName);
}

QString kvHostNotices::connectionLostText()
{
    return tr("The connection to the server was lost");
}

QString kvHostNotices::reconnectingText(int attempt, int delayMs)
{
    // Divides by 1000.0 to keep the fraction: 2500 ms reads "2.5", with the decimal sign of the
    // user's locale.
    return tr("Reconnecting in %1 s (attempt %2)…").arg(QLocale().toString(delayMs / 1000.0, 'f', 1)).arg(attempt);
}

QString kvHostNotices::reconnectedText()
{
    return tr("Reconnected");
}

QString kvHostNotices::reconnectFailedText(const QString& reason)
{
    return tr("Could not return to the session: %1").arg(reason);
}

QString kvHostNotices::sentText(const QString& fileName, int receivers, int hadIt)
{
    // Two texts rather than %n for the receivers: English needs no plural
    // catalog then. "had" reads the same for one and many in English; other
    // languages take its plural forms from %n.
    if (hadIt > 0 && receivers == 1)
        return tr("Scene \"%1\" sent to 1 participant, who had it already").arg(fileName);
    // hadIt is a part of receivers, not an addition: 3 and 2 give "sent to 3 participants (2 had
    // it already)". tr() fills in %n itself, before arg() sees the text.
    if (hadIt > 0)
        return tr("Scene \"%1\" sent to %2 participants (%n had it already)", nullptr, hadIt)
            .arg(fileName)
            .arg(receivers);
    return receivers == 1 ? tr("Scene \"%1\" sent to 1 participant").arg(fileName)
                          : tr("Scene \"%1\" sent to %2 participants").arg(fileName).arg(receivers);
}

QString kvHostNotices::declinedText(const QString& fileName, const QString& receiver, const QString& reason)
{
    // arg() with several strings replaces all places in one pass, so a percent sign and digit
    // inside a name are not taken for a place to fill.
    return reason.isEmpty() ? tr("%1 could not receive \"%2\"").arg(receiver, fileName)
                            : tr("%1 could not receive \"%2\": %3").arg(receiver, fileName, reason);
}

QString kvHostNotices::receivedText(const QString& fileName, const QString& fromName)
{
    return tr("Received \"%1\" from %2").arg(fileName, fromName);
}

QString kvHostNotices::progressText(bool sending, const QString& fileName, qint64 bytes, qint64 size, qint64 elapsedMs)
{
    // Whole percent, rounded down: 2,000,000 of 3,000,000 bytes give 66. An empty file counts as
    // complete, which also avoids dividing by zero, and the bounds hold the value within 0 to 100
    // if the byte count passes the size.
    const int percent = size > 0 ? int(qBound<qint64>(0, bytes * 100 / size, 100)) : 100;
    const QLocale locale;
    // Average since the start, in steps of 1000: 25,000,000 bytes in 2000 ms make 12,500,000 per
    // second, shown as 12.5 MB. With no time elapsed there is no rate, and the shorter texts below
    // are used.
    const QString rate =
        elapsedMs > 0 ? locale.formattedDataSize(bytes * 1000 / elapsedMs, 1, QLocale::DataSizeSIFormat) : QString();
    if (rate.isEmpty())
        return sending ? tr("Sending \"%1\": %2 %").arg(fileName).arg(percent)
                       : tr("Receiving \"%1\": %2 %").arg(fileName).arg(percent);
    return sending ? tr("Sending \"%1\": %2 % (%3/s)").arg(fileName).arg(percent).arg(rate)
                   : tr("Receiving \"%1\": %2 % (%3/s)").arg(fileName).arg(percent).arg(rate);
}
