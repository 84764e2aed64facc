// The host's own session server (--serve), the command-line join (--join)
// and the screenshot of the main window once the session is full (--screenshot).
#include "kvHostRuntime.h"

#include "kvHostMainWindow.h"
#include "kvHostReviewScript.h"
#include "kvHostScreenshot.h"
#include "kvPresenceController.h"
#include "kvTerminalPassword.h"

#include "kvKernelServiceFactory.h"
#include "kvPreferencesService.h"
#include "kvReviewSessionService.h"
#include "kvSessionLink.h"
#include "kvSessionPalette.h"
#include "kvSessionProfile.h"
#include "kvSessionServer.h"
#include "kvSessionService.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSettings>
#include <QSysInfo>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {
QString tr(const char* text)
{
    return QCoreApplication::translate("kvHostRuntime", text);
}

// Standard output carries what a script reads (the address served, the
// screenshot's path); it may be a pipe, so every line is flushed.
void printLine(std::FILE* stream, const QString& text)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stream);
}

QString hostAndPort(const QHostAddress& address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(address.toString())
        : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

// A name of the session's own palette first, as the panel's colour list
// offers it (in the user's language) or in English as scripts write it;
// else any colour name or #rrggbb. Invalid lets the server choose.
QColor colorForName(const QString& name, const QMap<QString, QColor>& offered)
{
    if (name.isEmpty())
        return QColor();
    for (auto it = offered.cbegin(); it != offered.cend(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    for (const kvSessionPalette::Entry& entry : kvSessionPalette::entries())
        if (name.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return QColor(QRgb(entry.rgb));
    return QColor(name);
}

} // namespace

bool kvHostRuntime::startServer(QString* error)
{
    if (m_server)
        return true;
    auto server = std::make_unique<kvSessionServer>();
    if (!server->listen(m_options.serveAddress, m_options.servePort)) {
        if (error)
            *error = tr("Cannot serve collaboration sessions at %1: %2")
                         .arg(hostAndPort(m_options.serveAddress, m_options.servePort), server->errorString());
        return false;
    }
    m_server = std::move(server);
    printLine(stdout, tr("Serving collaboration sessions at %1").arg(m_server->serverUrl()));
    return true;
}

QString kvHostRuntime::commandLineJoinAddress() const
{
    if (m_options.joinsOwnServer() && m_server)
        return m_server->serverUrl() + QLatin1Char('/') + m_options.joinAddress;
    return m_options.joinAddress;
}

bool kvHostRuntime::isInteractive() const
{
    const QString platform = QGuiApplication::platformName();
    return m_options.screenshotFile.isEmpty() && platform != QLatin1String("offscreen")
        && platform != QLatin1String("minimal");
}

void kvHostRuntime::connectCommandLineJoin()
{
    kvSessionService* session = kvKernelServiceFactory::the().getService<kvSessionService>();
    if (!session || m_options.joinAddress.isEmpty())
        return;
    QObject::connect(session, &kvSessionService::joinFailed, m_window.get(), [this](const QString& message, bool) {
        if (!m_commandLineJoinRunning)
            return;
        printLine(stderr, tr("kvhost: cannot join %1: %2").arg(commandLineJoinAddress(), message));
        // Quits every running loop, and a message box opened
        // after this returns at once: nothing waits on a user.
        if (!isInteractive())
            QCoreApplication::exit(1);
    });
}

void kvHostRuntime::joinFromCommandLine()
{
    kvSessionService* session = kvKernelServiceFactory::the().getService<kvSessionService>();
    if (!session)
        return;
    if (session->isConnected())
        return;
    const QString address = commandLineJoinAddress();
    // Without --user-name the name the panel's Join would take: the same rule.
    const QString name = m_options.userName.isEmpty()
        ? kvSessionProfile::startUserName(kvKernelServiceFactory::the().getService<kvPreferencesService>(), QSettings())
        : m_options.userName.trimmed();
    printLine(stdout, tr("Session address: %1").arg(address));
    if (!kvSessionProfile::isUsableName(name)) {
        printLine(stderr,
                  tr("kvhost: cannot join %1: no name to join under; give one with --user-name or in the "
                     "preferences")
                      .arg(address));
        if (!isInteractive())
            QCoreApplication::exit(1);
        return;
    }
    QString password;
    if (!commandLinePassword(address, &password))
        return;
    m_commandLineJoinRunning = true;
    // The panel learns of the session through statusChanged, as after its own Join.
    session->join(address, name, colorForName(m_options.userColor, session->getColors()), m_options.room, password, 0);
    m_commandLineJoinRunning = false;
    password.fill(QLatin1Char('\0'));
}

bool kvHostRuntime::commandLinePassword(const QString& address, QString* password)
{
    // Never from the command line itself, where every user of the machine
    // can read it.
    QString error;
    if (!m_options.passwordFile.isEmpty()) {
        if (kvTerminalPassword::readFile(m_options.passwordFile, password, &error))
            return true;
    } else if (!kvSessionLink::parse(address).isProtected()) {
        return true;
    } else if (kvTerminalPassword::ask(tr("Password for %1: ").arg(address), password)) {
        return true;
    } else {
        error = tr("the session is protected by a password: give it on the terminal or with "
                   "--password-file");
    }
    printLine(stderr, tr("kvhost: cannot join %1: %2").arg(address, error));
    if (!isInteractive())
        QCoreApplication::exit(1);
    return false;
}

void kvHostRuntime::startScreenshot()
{
    if (m_options.screenshotFile.isEmpty())
        return;
    kvSessionService* session = kvKernelServiceFactory::the().getService<kvSessionService>();
    kvHostMainWindow* window = m_window.get();
    // The whole window: the scene view beside the panels.
    // Without --join the picture is of the scene alone.
    const bool joins = !m_options.joinAddress.isEmpty();
    m_screenshot = std::make_unique<kvHostScreenshot>(
        session, [window]() -> QWidget* { return window; }, m_options.screenshotFile,
        joins ? m_options.waitParticipants : 0, m_options.waitTimeoutSeconds * 1000);
    m_screenshot->setTargetDescription(tr("main window"));
    // A scene of the command line is in the picture once it has loaded (or
    // failed to), and the others' avatars once their poses are drawn.
    kvPresenceController* presence = joins ? m_presence.get() : nullptr;
    // A picture of the scene alone is no picture when the scene cannot be read.
    const auto unreadable = std::make_shared<bool>(false);
    // The review's notes and measurements once the session has them (the
    // plug-in draws them as they come).
    kvKernelServiceFactory& registry = kvKernelServiceFactory::the();
    QPointer<kvReviewSessionService> review =
        registry.registeredService<kvReviewSessionService>() ? registry.getService<kvReviewSessionService>() : nullptr;
    int waitNotes = m_options.waitNotes;
    int waitMeasurements = m_options.waitMeasurements;
    if (!review && (waitNotes > 0 || waitMeasurements > 0)) {
        printLine(stderr,
                  tr("kvhost: this host has no review notes service; the screenshot does not wait for "
                     "notes or measurements."));
        waitNotes = waitMeasurements = 0;
    }
    m_screenshot->setReadyCheck([window, presence, unreadable, review, waitNotes, waitMeasurements] {
        const bool reviewed = waitNotes + waitMeasurements == 0
            || (review && review->notes().size() >= waitNotes && review->measurements().size() >= waitMeasurements);
        return !*unreadable && !window->isLoadingScene() && (!presence || presence->showsEveryone()) && reviewed;
    });
    if (review) {
        kvHostScreenshot* screenshot = m_screenshot.get();
        QObject::connect(review, &kvReviewSessionService::notesReset, screenshot, &kvHostScreenshot::check);
        QObject::connect(review, &kvReviewSessionService::noteChanged, screenshot, &kvHostScreenshot::check);
        QObject::connect(review, &kvReviewSessionService::measurementChanged, screenshot, &kvHostScreenshot::check);
    }
    if (!joins)
        QObject::connect(window, &kvHostMainWindow::sceneLoadFinished, m_screenshot.get(),
                         [unreadable](bool ok, const QString& message) {
                             if (ok || message.isEmpty() || *unreadable)
                                 return;
                             *unreadable = true;
                             printLine(stderr, tr("No screenshot: %1").arg(message));
                             QCoreApplication::exit(1);
                         });
    QObject::connect(window, &kvHostMainWindow::sceneLoadFinished, m_screenshot.get(), &kvHostScreenshot::check);
    if (presence)
        QObject::connect(presence, &kvPresenceController::presenceChanged, m_screenshot.get(),
                         &kvHostScreenshot::check);
    QObject::connect(m_screenshot.get(), &kvHostScreenshot::finished, m_window.get(),
                     [](bool ok, const QString& message) {
                         printLine(ok ? stdout : stderr, message);
                         QCoreApplication::exit(ok ? 0 : 1);
                     });
    m_screenshot->start();
}

void kvHostRuntime::startReviewScript()
{
    if (m_options.addNotes.isEmpty() && m_options.addMeasurements.isEmpty())
        return;
    kvHostMainWindow* window = m_window.get();
    m_reviewScript = std::make_unique<kvHostReviewScript>(m_options.addNotes, m_options.addMeasurements);
    // In a session the notes are the session's; alone, they are this host's.
    m_reviewScript->setNeedsSession(!m_options.joinAddress.isEmpty());
    // The viewpoint and snapshot show the scene of the command line.
    m_reviewScript->setReadyCheck([window] { return !window->isLoadingScene(); });
    QObject::connect(window, &kvHostMainWindow::sceneLoadFinished, m_reviewScript.get(), &kvHostReviewScript::check);
    if (kvSessionService* session = kvKernelServiceFactory::the().getService<kvSessionService>())
        QObject::connect(session, &kvSessionService::statusChanged, m_reviewScript.get(), &kvHostReviewScript::check);
    kvKernelServiceFactory& registry = kvKernelServiceFactory::the();
    if (!registry.registeredService<kvReviewSessionService>())
        printLine(stderr,
                  tr("kvhost: this host has no review notes service; --add-note and --add-measurement "
                     "add nothing."));
    QTimer::singleShot(0, m_reviewScript.get(), &kvHostReviewScript::check);
}
