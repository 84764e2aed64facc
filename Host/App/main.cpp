// kvhost: the Kalvo host application.
#include "kvHostCommandLine.h"
#include "kvHostInstance.h"
#include "kvHostReviewCommand.h"
#include "kvHostRuntime.h"
#include "kvSceneView.h"

#include "kvHost.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSurfaceFormat>
#include <QTimer>
#include <QTranslator>

#include <cstdio>

int main(int argc, char* argv[])
{
    // Converting review files needs no window, and so no display.
    if (kvHostReviewCommand::isRequested(argc, argv))
        return kvHostReviewCommand::main(argc, argv);

    // Before the application object, so that every context shares the scene view's format.
    QSurfaceFormat::setDefaultFormat(kvSceneView::surfaceFormat());
    QApplication application(argc, argv);
    // QSettings and QStandardPaths derive the user's folders from these names.
    QApplication::setOrganizationName(QStringLiteral("Kalvo"));
    QApplication::setApplicationName(QStringLiteral("kvhost"));
    QApplication::setApplicationVersion(QStringLiteral(KVHOST_VERSION));

    // Qt's own texts (the standard OK and Cancel buttons, the file dialog) in
    // the user's language; plug-ins install their own translations.
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);
    // kvhost's own texts; the host library and the session service install theirs.
    kvHost::installTranslation(QStringLiteral("kvHostApp"));

    kvHostCommandLine options;
    QString error;
    if (!options.parse(QApplication::arguments(), &error)) {
        std::fprintf(stderr, "kvhost: %s\n", error.toLocal8Bit().constData());
        return 2;
    }

    // As the desktop opens a file: the kvhost that runs already takes it.
    if (options.handsFileOver()) {
        const QString file = options.sceneFile.isEmpty() ? options.sessionConfigFile : options.sceneFile;
        if (kvHostInstance::handOver(file))
            return 0;
    }

    int status = 0;
    {
        kvHostRuntime runtime(options);
        if (options.serve && !runtime.startServer(&error)) {
            std::fprintf(stderr, "kvhost: %s\n", error.toLocal8Bit().constData());
            return 1;
        }
        runtime.start();
        if (options.quitAfterStart)
            QTimer::singleShot(0, &application, &QCoreApplication::quit);
        status = QApplication::exec();
        runtime.shutdown();
    }
    return status;
}
