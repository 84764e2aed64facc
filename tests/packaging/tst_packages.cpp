// The Debian packages: built by cpack from this build, unpacked into a
// throw-away root, and the programs started from there.
#include <kvBcfTestArchive.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

namespace {

// The two literals join at compile time: a KV_VERSION of "1.2.3" gives "1.2.3-1", the upstream
// version with the Debian revision. File names, the changelog and the SDK's dependency on the host
// are compared with this.
const QString kVersion = QStringLiteral(KV_VERSION "-1");
// Debian's Python, where python3-debian is installed; one first on PATH may
// lack it.
const QString kSystemPython = QStringLiteral("/usr/bin/python3");

// What a finished program left behind. The status starts at -1, so a program that never ran or was
// stopped cannot pass for a success.
struct Run
{
    int status = -1;
    QString out;
    QString err;
};

// Starts a program and waits for its end. An empty environment or directory means that of the test
// itself. A program that cannot be started, or takes longer than the timeout in milliseconds,
// comes back with status -1 and a message in err in place of its own output.
Run run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment = {},
        const QString& directory = {}, int timeout = 120000)
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    if (!directory.isEmpty())
        process.setWorkingDirectory(directory);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(timeout)) {
        // After the kill it is waited for again, so that no running process is left when the
        // QProcess object goes out of scope.
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("%1 did not finish").arg(program);
        return result;
    }
    // A crash has no meaningful exit code, so it is reported as -1 too.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// "a (>= 1), b | c (>= 2)" as the first alternative of each entry: name and
// version condition.
QMap<QString, QString> firstAlternatives(const QString& depends)
{
    // For the example above the map is "a" to ">= 1" and "b" to an empty string: what follows the
    // bar is cut off before matching, so the condition of "c" does not end up with "b". A name
    // listed twice keeps its last condition.
    QMap<QString, QString> out;
    const QRegularExpression entry(QStringLiteral("^\\s*([a-z0-9.+-]+)\\s*(?:\\(([^)]*)\\))?"));
    for (const QString& item : depends.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = entry.match(item.section(QLatin1Char('|'), 0, 0));
        if (match.hasMatch())
            out.insert(match.captured(1), match.captured(2).trimmed());
    }
    return out;
}

// A file that cannot be opened reads as empty, so callers that need it to exist have to check that
// apart or compare it with something that is not empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lines of `text` that set something ("key = value"), without comments.
QStringList settingLines(const QString& text)
{
    // Only whole lines are taken as comments; a "#" behind a value stays part of the line.
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char('#')))
            lines << trimmed;
    }
    return lines;
}

// The long options a program's --help lists, without the dashes.
QStringList longOptions(const QString& help)
{
    QStringList names;
    // Options stand exactly two spaces in, with an optional short form before them and an optional
    // second long name after: "  -p, --port <port>" gives "port", and "  --one, --two" gives both.
    // Description lines are indented further and do not match, even if they mention an option.
    const QRegularExpression option(QStringLiteral("^  (?:-\\w, )?--([a-z][a-z-]*)(?:, --([a-z][a-z-]*))?"),
                                    QRegularExpression::MultilineOption);
    for (auto it = option.globalMatch(help); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        names << match.captured(1);
        if (!match.captured(2).isEmpty())
            names << match.captured(2);
    }
    return names;
}

} // namespace

// Builds the packages once in initTestCase(), unpacks them all into one root and leaves that root
// for the tests to look at and start programs from. Nothing is installed on the machine. The tests
// do not depend on each other, but all depend on the folder, root and architecture set there.
// Tools that only some tests need are looked up in those tests, which skip when one is missing.
class tst_Packages : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void packageFiles_data();
    void packageFiles();
    void noFileInTwoPackages();
    void dependencies_data();
    void dependencies();
    void dependenciesAreDebianPackages();
    void hostStartsFromTheRoot();
    void serverStartsFromTheRoot();
    void sdkBuildsAPlugin();

    void lintianIsClean();
    void lintianOverridesGiveReasons();
    void copyrightIsMachineReadable();
    void changelogNamesThisVersion();
    void maintainerHasAnAddress();
    void serverPackageHasItsService();
    void serverReadsThePackagedConfiguration();
    void configurationNamesEverySetting();
    void manualPages_data();
    void manualPages();
    void desktopFilesValidate();
    void packagesAreReproducible();

private:
    // The name cpack gives a package, for example kalvo-host_1.2.3-1_amd64.deb. Valid only once
    // initTestCase() has set the folder and the architecture.
    QString deb(const QString& package) const
    {
        return m_dir->filePath(QStringLiteral("%1_%2_%3.deb").arg(package, kVersion, m_architecture));
    }
    QString field(const QString& package, const QString& name) const;
    // The control part of a package (control, conffiles, maintainer scripts)
    // unpacked into a folder of its own.
    QString controlFolder(const QString& package) const;
    // cpack on this build into `folder`, as a user would run it.
    bool buildPackages(const QString& folder, const QStringList& shellSetup, QString* log) const;
    QStringList contents(const QString& package) const;
    // The environment of a user who has only the unpacked root.
    QProcessEnvironment userEnvironment() const;

    // Holds everything this test writes: packages, root, control folders, home and scratch files.
    // It goes away with the test object.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_dpkgDeb;
    QString m_architecture;
    // All packages share this root, as they would share a real system: the SDK's library link
    // finds the host's library there.
    QString m_root;
    // The loops below take their packages from here, so a package added to the build has to be
    // named here to be unpacked and checked.
    const QStringList m_packages{"kalvo-host", "kalvo-host-dev", "kalvo-session-server"};
};

// The order matters: deb() needs the folder and the architecture, and unpacking needs the built
// packages. A skip in this function skips all the tests, so they can take for granted that
// dpkg-deb exists and the root is filled.
void tst_Packages::initTestCase()
{
    m_dpkgDeb = QStandardPaths::findExecutable(QStringLiteral("dpkg-deb"));
    if (m_dpkgDeb.isEmpty())
        QSKIP("dpkg-deb is not installed: no Debian packages to build");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    const Run architecture = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    QCOMPARE(architecture.status, 0);
    m_architecture = architecture.out.trimmed();

    QString log;
    QVERIFY2(buildPackages(m_dir->path(), {}, &log), qPrintable(log));
    m_root = m_dir->filePath(QStringLiteral("root"));
    for (const QString& package : m_packages) {
        // cpack can succeed without writing a file of the expected name, so each one is looked
        // for; its log tells what was written instead.
        QVERIFY2(QFileInfo::exists(deb(package)), qPrintable(deb(package) + QLatin1Char('\n') + log));
        const Run extract = run(m_dpkgDeb, {QStringLiteral("-x"), deb(package), m_root});
        QVERIFY2(extract.status == 0, qPrintable(extract.err));
    }
}

bool tst_Packages::buildPackages(const QString& folder, const QStringList& shellSetup, QString* log) const
{
    // The packages' time comes from the build's configuration, not from
    // whoever runs this.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // cpack honours this variable, so one left in the caller's shell would change the packages'
    // dates and with them the bytes compared later.
    environment.remove(QStringLiteral("SOURCE_DATE_EPOCH"));
    // With "sh -c", the arguments behind the command become $0, $1 and $2: here cpack, its
    // configuration and the output folder. Being arguments, paths with spaces need no quoting of
    // their own. The setup lines come first, as in "umask 077; export TZ=...; exec ...", so they
    // hold for cpack; exec makes its exit status the shell's.
    const QString command = (shellSetup + QStringList{QStringLiteral("exec \"$0\" -G DEB --config \"$1\" -B \"$2\"")})
                                .join(QStringLiteral("; "));
    const Run cpack = run(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"), command, QStringLiteral(KV_CPACK),
                           QStringLiteral(KV_BINARY_DIR "/CPackConfig.cmake"), folder},
                          environment, folder, 240000);
    *log = cpack.out + cpack.err;
    return cpack.status == 0;
}

// Unpacks on the first call and afterwards returns the same folder. A failed unpacking is not
// reported here; the caller notices it by the file it cannot open.
QString tst_Packages::controlFolder(const QString& package) const
{
    const QString folder = m_dir->filePath(QStringLiteral("control/") + package);
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
        run(m_dpkgDeb, {QStringLiteral("-e"), deb(package), folder});
    return folder;
}

// The value of one control field without its line end. A field the package lacks gives an empty
// string.
QString tst_Packages::field(const QString& package, const QString& name) const
{
    return run(m_dpkgDeb, {QStringLiteral("-f"), deb(package), name}).out.trimmed();
}

QStringList tst_Packages::contents(const QString& package) const
{
    // "mode owner size date time ./path[ -> target]": the paths without the
    // leading "./", directories left out.
    QStringList files;
    // Owner and group share one column, so the path is the sixth. For a link, the arrow and the
    // target follow in columns of their own and are left out, so a link is listed by its own name.
    const Run listing = run(m_dpkgDeb, {QStringLiteral("-c"), deb(package)});
    for (const QString& line : listing.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList columns = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (columns.size() < 6 || columns.at(0).startsWith(QLatin1Char('d')))
            continue;
        const QString path = columns.at(5);
        files << (path.startsWith(QLatin1String("./")) ? path.mid(2) : path);
    }
    return files;
}

QProcessEnvironment tst_Packages::userEnvironment() const
{
    // Starts from the environment of this test, so PATH and the like remain, and then cuts off or
    // redirects what could lead out of the root.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Nothing of the build tree: the programs find their libraries and
    // plug-ins in the root alone.
    environment.remove(QStringLiteral("LD_LIBRARY_PATH"));
    environment.remove(QStringLiteral("QT_PLUGIN_PATH"));
    // No test machine needs a display for the host to start.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Settings, data and caches go to a home inside the temporary folder: the user's own settings
    // neither influence the programs nor get changed by them. All the tests share this home.
    const QString home = m_dir->filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    return environment;
}

// The files each package cannot do without, not a full list: packageFiles() accepts others beside
// them. Paths are written as contents() returns them, without a leading slash.
void tst_Packages::packageFiles_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("host") << "kalvo-host"
                          << QStringList{"usr/bin/kvhost",
                                         "usr/libexec/kalvo/kvscene-reader",
                                         "usr/lib/libkvHost.so.0",
                                         "usr/lib/kalvo/plugins/libkvSessionModule.so",
                                         "usr/lib/kalvo/plugins/translations/kvSessionModule_de.qm",
                                         "usr/lib/kalvo/plugins/libkvReviewModule.so",
                                         "usr/lib/kalvo/plugins/translations/kvReviewModule_de.qm",
                                         "usr/lib/kalvo/translations/kvHost_de.qm",
                                         "usr/lib/kalvo/translations/kvNetworkSession_de.qm",
                                         "usr/lib/kalvo/translations/kvHostApp_de.qm",
                                         "usr/lib/kalvo/translations/kvReviewBcf_de.qm",
                                         "usr/share/applications/kvhost.desktop",
                                         "usr/share/mime/packages/kalvo-collaboration.xml",
                                         "usr/share/icons/hicolor/scalable/apps/kvhost.svg"};
    QTest::newRow("SDK") << "kalvo-host-dev"
                         << QStringList{"usr/include/kalvo/kvKernelServiceFactory.h",
                                        "usr/include/kalvo/kvSessionService.h",
                                        "usr/include/kalvo/kvViewService.h",
                                        "usr/lib/libkvHost.so",
                                        "usr/lib/cmake/KalvoHost/KalvoHostConfig.cmake",
                                        "usr/lib/cmake/KalvoHost/KalvoHostConfigVersion.cmake",
                                        "usr/lib/cmake/KalvoHost/KalvoHostTargets.cmake"};
    QTest::newRow("server") << "kalvo-session-server" << QStringList{"usr/bin/kvsession-server"};
}

void tst_Packages::packageFiles()
{
    QFETCH(QString, package);
    QFETCH(QStringList, files);
    const QStringList inside = contents(package);
    for (const QString& file : files)
        QVERIFY2(inside.contains(file), qPrintable(file + QStringLiteral(" is not in ") + package));
    // Nothing of the build or the tests.
    QCOMPARE(inside.filter(QRegularExpression(QStringLiteral("tst_|kvTest|CMakeFiles|_autogen"))), QStringList());
}

// Works because contents() leaves out directories: packages may share "usr/bin", but not a file in
// it. The map remembers which package brought each path, so the message can name both.
void tst_Packages::noFileInTwoPackages()
{
    // dpkg refuses to install a package whose file another one has.
    QMap<QString, QString> owner;
    for (const QString& package : m_packages) {
        for (const QString& file : contents(package)) {
            QVERIFY2(
                !owner.contains(file),
                qPrintable(file + QStringLiteral(" is in ") + owner.value(file) + QStringLiteral(" and ") + package));
            owner.insert(file, package);
        }
    }
}

// The notNeeded column catches libraries that are linked by mistake: a server that drags in the
// GUI libraries would still run here, but would burden a machine without a display.
void tst_Packages::dependencies_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QStringList>("needed");
    QTest::addColumn<QStringList>("notNeeded");
    QTest::newRow("host") << "kalvo-host"
                          << QStringList{"libqt5core5a",     "libqt5gui5",     "libqt5widgets5",    "libqt5xml5",
                                         "libqt5svg5",       "libqt5network5", "libqt5websockets5", "libqt5sql5-sqlite",
                                         "libquazip1-qt5-1", "libzstd1"}
                          << QStringList{"kalvo-host", "qtbase5-dev"};
    QTest::newRow("SDK") << "kalvo-host-dev" << QStringList{"kalvo-host", "qtbase5-dev"} << QStringList{};
    // The server runs without a display.
    QTest::newRow("server") << "kalvo-session-server"
                            << QStringList{"libqt5core5a", "libqt5network5", "libqt5websockets5", "libqt5sql5",
                                           "libqt5sql5-sqlite"}
                            // It forwards scene chunks as they come, compressed or not.
                            << QStringList{"libqt5gui5", "libqt5widgets5", "kalvo-host", "libzstd1"};
}

void tst_Packages::dependencies()
{
    QFETCH(QString, package);
    QFETCH(QStringList, needed);
    QFETCH(QStringList, notNeeded);
    const QString depends = field(package, QStringLiteral("Depends"));
    const QMap<QString, QString> first = firstAlternatives(depends);
    for (const QString& name : needed)
        QVERIFY2(first.contains(name), qPrintable(name + QStringLiteral(" missing in: ") + depends));
    for (const QString& name : notNeeded)
        QVERIFY2(!first.contains(name), qPrintable(name + QStringLiteral(" not wanted in: ") + depends));
    // The SDK's headers and library link fit only the host of the same build, so the condition
    // must be "= " and this version, not a minimum.
    if (package == QLatin1String("kalvo-host-dev"))
        QCOMPARE(first.value(QStringLiteral("kalvo-host")), QStringLiteral("= ") + kVersion);
}

void tst_Packages::dependenciesAreDebianPackages()
{
    // This machine runs the system the packages are for: each dependency is
    // a package it has, in a version that fulfils the condition.
    for (const QString& package : m_packages) {
        const QMap<QString, QString> first = firstAlternatives(field(package, QStringLiteral("Depends")));
        for (auto it = first.cbegin(); it != first.cend(); ++it) {
            // One of the packages built here: it is unpacked into the root but not installed, so
            // dpkg does not know it.
            if (it.key() == QLatin1String("kalvo-host"))
                continue;
            // Prints the bare version. A name dpkg has never heard of fails; one it knows but does
            // not have installed can come back with an empty version, so both are checked.
            const Run installed =
                run(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${Version}"), it.key()});
            QVERIFY2(installed.status == 0 && !installed.out.isEmpty(),
                     qPrintable(package + QStringLiteral(": ") + it.key()));
            if (it.value().isEmpty())
                continue;
            // The condition ">= 5.15.2" splits at the first space into the relation ">=" and the
            // version "5.15.2".
            const QString relation = it.value().section(QLatin1Char(' '), 0, 0);
            const QString version = it.value().section(QLatin1Char(' '), 1);
            // dpkg wants the relation as a word. The check that follows ends the test for anything
            // but ">=" and "=", so "lt" never reaches dpkg.
            const QString op = relation == QLatin1String(">=") ? QStringLiteral("ge")
                : relation == QLatin1String("=")               ? QStringLiteral("eq")
                                                               : QStringLiteral("lt");
            QVERIFY2(relation == QLatin1String(">=") || relation == QLatin1String("="), qPrintable(it.value()));
            // dpkg answers through its exit status, 0 when the relation holds. It does the
            // comparing because Debian versions do not sort as text: 1.10 is newer than 1.9.
            const Run compare =
                run(QStringLiteral("dpkg"), {QStringLiteral("--compare-versions"), installed.out, op, version});
            QVERIFY2(compare.status == 0,
                     qPrintable(it.key() + QLatin1Char(' ') + installed.out + QStringLiteral(" does not fulfil ")
                                + it.value()));
        }
    }
}

// Three runs of the unpacked host, each needing more of the package: a bare start with its
// plug-in, a scene drawn through the separate reader program, and a review file read and written.
void tst_Packages::hostStartsFromTheRoot()
{
    const QString kvhost = m_root + QStringLiteral("/usr/bin/kvhost");
    QVERIFY(QFileInfo(kvhost).isExecutable());
    const Run host = run(kvhost, {QStringLiteral("--quit-after-start")}, userEnvironment(), m_dir->path());
    QVERIFY2(host.status == 0, qPrintable(host.err));
    // The module of the root, beside the host that loaded it.
    const QString plugin =
        QFileInfo(m_root + QStringLiteral("/usr/lib/kalvo/plugins/libkvSessionModule.so")).canonicalFilePath();
    QVERIFY2(host.err.contains(QStringLiteral("Loaded the plug-in ") + plugin), qPrintable(host.err));

    // Its scene reader is found beside it: a scene opens and is drawn.
    const QString scene = m_dir->filePath(QStringLiteral("triangle.obj"));
    QFile file(scene);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("v 0 0 0\nv 10 0 0\nv 0 20 0\nf 1 2 3\n");
    // Closed before the host starts, since the text may still sit in the buffer until then.
    file.close();
    QProcessEnvironment environment = userEnvironment();
    // A runtime folder of this test's, so that no socket or lock of a session running on this
    // machine comes into play.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir->path());
    const Run shot = run(kvhost,
                         {QStringLiteral("--new-instance"), QStringLiteral("--screenshot"),
                          m_dir->filePath(QStringLiteral("shot.png")), scene},
                         environment, m_dir->path());
    QVERIFY2(shot.status == 0, qPrintable(shot.out + shot.err));
    QVERIFY(QFileInfo::exists(m_dir->filePath(QStringLiteral("shot.png"))));

    // Review files through the zip library the package depends on, with no display.
    const QString in = m_dir->filePath(QStringLiteral("in.bcf"));
    const QString out = m_dir->filePath(QStringLiteral("out.bcf"));
    QFile bcf(in);
    QVERIFY(bcf.open(QIODevice::WriteOnly));
    // The archive is made in memory by the test library, so the package needs no sample file. The
    // export must come from what the import read, hence both in one run.
    bcf.write(kvBcfTestArchive::zipFixture(QStringLiteral("v30")));
    bcf.close();
    // Without the offscreen platform set, this run shows that the review options do not rely on
    // one being chosen for them.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const Run review = run(kvhost, {QStringLiteral("--import-review"), in, QStringLiteral("--export-review"), out},
                           environment, m_dir->path());
    QVERIFY2(review.status == 0, qPrintable(review.out + review.err));
    QVERIFY(QFileInfo(out).size() > 0);
}

void tst_Packages::serverStartsFromTheRoot()
{
    const QString server = m_root + QStringLiteral("/usr/bin/kvsession-server");
    QVERIFY(QFileInfo(server).isExecutable());
    const Run help = run(server, {QStringLiteral("--help")}, userEnvironment(), m_dir->path());
    QVERIFY2(help.status == 0, qPrintable(help.err));
    // The help begins with the path the program was started by, so this also shows that the server
    // in the root answered.
    QVERIFY2(help.out.startsWith(QStringLiteral("Usage: ") + server), qPrintable(help.out));
    QVERIFY(help.out.contains(QLatin1String("--port")));
}

// Configures and builds a small plug-in the way an outside author would. It is compiled and linked
// but not loaded: the test is about headers, the link library and the CMake package files.
void tst_Packages::sdkBuildsAPlugin()
{
    // A plug-in author's project against the unpacked SDK alone.
    const QString source = m_dir->filePath(QStringLiteral("plugin"));
    QVERIFY(QDir().mkpath(source));
    QFile lists(source + QStringLiteral("/CMakeLists.txt"));
    QVERIFY(lists.open(QIODevice::WriteOnly));
    lists.write("cmake_minimum_required(VERSION 3.16)\n"
                "project(Example LANGUAGES CXX)\n"
                "set(CMAKE_CXX_STANDARD 17)\n"
                "find_package(KalvoHost REQUIRED)\n"
                "add_library(example MODULE example.cpp)\n"
                "target_link_libraries(example PRIVATE Kalvo::Host)\n");
    lists.close();
    QFile code(source + QStringLiteral("/example.cpp"));
    QVERIFY(code.open(QIODevice::WriteOnly));
    code.write("#include <kvKernelServiceFactory.h>\n"
               "#include <kvLog.h>\n"
               "extern \"C\" __attribute__((visibility(\"default\"))) void initPlugin()\n"
               "{\n"
               "    kvLog::error(\"example %d\", 1);\n"
               "}\n");
    code.close();
    const QString build = m_dir->filePath(QStringLiteral("plugin-build"));
    // CMake is pointed at the root's "usr", and its package registry is turned off, because a
    // build tree registered there could be found in place of the SDK.
    const Run configure = run(QStringLiteral(KV_CMAKE),
                              {QStringLiteral("-S"), source, QStringLiteral("-B"), build,
                               QStringLiteral("-DCMAKE_PREFIX_PATH=") + m_root + QStringLiteral("/usr"),
                               QStringLiteral("-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF")});
    QVERIFY2(configure.status == 0, qPrintable(configure.out + configure.err));
    // The package's configuration, not one of the build tree.
    QFile cache(build + QStringLiteral("/CMakeCache.txt"));
    QVERIFY(cache.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString found = QString::fromUtf8(cache.readAll());
    QVERIFY2(
        found.contains(QStringLiteral("KalvoHost_DIR:PATH=") + m_root + QStringLiteral("/usr/lib/cmake/KalvoHost")),
        qPrintable(found.section(QStringLiteral("KalvoHost_DIR"), 1, 1).left(200)));
    const Run make = run(QStringLiteral(KV_CMAKE), {QStringLiteral("--build"), build});
    QVERIFY2(make.status == 0, qPrintable(make.out + make.err));
}

void tst_Packages::lintianIsClean()
{
    const QString lintian = QStandardPaths::findExecutable(QStringLiteral("lintian"));
    if (lintian.isEmpty())
        QSKIP("lintian is not installed (scripts/deps.sh installs it)");
    // Warnings make the status fail as errors do, and the display limit is off so that repeated
    // findings are all listed.
    QStringList arguments{QStringLiteral("--fail-on"), QStringLiteral("error,warning"),
                          QStringLiteral("--no-tag-display-limit")};
    for (const QString& package : m_packages)
        arguments << deb(package);
    const Run lintianRun = run(lintian, arguments, {}, m_dir->path(), 240000);
    // Its findings, one a line: "E: package: tag ..." for an error, "W:" for
    // a warning. What the packages override (with a reason) is not shown.
    const QStringList findings = lintianRun.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                     .filter(QRegularExpression(QStringLiteral("^[EW]: ")));
    // Checked before the status, so that a failure shows the findings alone; the status then
    // catches a lintian that failed for another reason.
    QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QLatin1Char('\n'))));
    QVERIFY2(lintianRun.status == 0, qPrintable(lintianRun.out + lintianRun.err));
}

void tst_Packages::lintianOverridesGiveReasons()
{
    for (const QString& package : m_packages) {
        const QString path = m_root + QStringLiteral("/usr/share/lintian/overrides/") + package;
        // A package without an overrides file reads as one empty line and passes: it has nothing
        // to give a reason for.
        const QStringList lines = QString::fromUtf8(readFile(path)).split(QLatin1Char('\n'));
        // Whether a reason still covers the current line. A comment sets it, a blank line ends it,
        // and an override leaves it as it is, so several overrides in a row can share one comment.
        // In the order comment, override, override, blank, override, the first two pass and the
        // last one fails.
        bool reason = false;
        for (const QString& line : lines) {
            if (line.startsWith(QLatin1Char('#'))) {
                reason = true;
                continue;
            }
            if (line.trimmed().isEmpty()) {
                reason = false;
                continue;
            }
            // Each override names its package and has its reason right above it.
            QVERIFY2(line.startsWith(package + QStringLiteral(": ")), qPrintable(path + QStringLiteral(": ") + line));
            QVERIFY2(reason, qPrintable(path + QStringLiteral(": no reason for ") + line));
        }
    }
}

void tst_Packages::copyrightIsMachineReadable()
{
    if (!QFileInfo(kSystemPython).isExecutable())
        QSKIP("Debian's Python is not installed (scripts/deps.sh installs it)");
    // Trying the import is the simplest way to learn whether the module is there for this Python.
    if (run(kSystemPython, {QStringLiteral("-c"), QStringLiteral("import debian.copyright")}).status != 0)
        QSKIP("python3-debian is not installed (scripts/deps.sh installs it)");
    // python3-debian's reader of the machine-readable format, strict: a file
    // it cannot read, or a licence named without its text, is a problem.
    const QString script = QStringLiteral(R"(
import sys
from debian.copyright import Copyright
with open(sys.argv[1], encoding="utf-8") as f:
    c = Copyright(f, strict=True)
problems = []
if c.header.format != "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/":
    problems.append("Format: %s" % c.header.format)
texts = {p.license.synopsis for p in c.all_license_paragraphs() if p.license.text.strip()}
files = list(c.all_files_paragraphs())
if not any("*" in p.files for p in files):
    problems.append("no Files: * paragraph")
for p in files:
    if not (p.copyright or "").strip():
        problems.append("no Copyright for %s" % " ".join(p.files))
    if p.license is None:
        problems.append("no License for %s" % " ".join(p.files))
    elif not p.license.text.strip() and p.license.synopsis not in texts:
        problems.append("no text of the licence %s" % p.license.synopsis)
print("\n".join(problems))
)");
    for (const QString& package : m_packages) {
        const QString path = m_root + QStringLiteral("/usr/share/doc/") + package + QStringLiteral("/copyright");
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        const Run check = run(kSystemPython, {QStringLiteral("-c"), script, path});
        QVERIFY2(check.status == 0, qPrintable(path + QLatin1Char('\n') + check.err));
        QVERIFY2(check.out.trimmed().isEmpty(), qPrintable(path + QLatin1Char('\n') + check.out));
    }
}

// The packaged changelog is compressed, and dpkg-parsechangelog is given plain text, so each one
// is unpacked into a file of its own in the temporary folder first.
void tst_Packages::changelogNamesThisVersion()
{
    for (const QString& package : m_packages) {
        const QString path =
            m_root + QStringLiteral("/usr/share/doc/") + package + QStringLiteral("/changelog.Debian.gz");
        const Run unpacked = run(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
        QVERIFY2(unpacked.status == 0, qPrintable(path + QLatin1Char('\n') + unpacked.err));
        const QString text = m_dir->filePath(QStringLiteral("changelog-") + package);
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(unpacked.out.toUtf8());
        file.close();
        // Its newest entry as dpkg reads it: this version, from the source
        // the package names, signed by the package's maintainer.
        auto entry = [&](const char* name) {
            return run(QStringLiteral("dpkg-parsechangelog"),
                       {QStringLiteral("-l"), text, QStringLiteral("-S"), QLatin1String(name)})
                .out.trimmed();
        };
        QCOMPARE(entry("Version"), kVersion);
        QCOMPARE(entry("Source"), field(package, QStringLiteral("Source")));
        QCOMPARE(entry("Maintainer"), field(package, QStringLiteral("Maintainer")));
        // Seconds since the epoch, compared as text. It ties the changelog to the same moment the
        // packages' files are dated from.
        QCOMPARE(entry("Timestamp"), QStringLiteral(KV_SOURCE_DATE_EPOCH));
    }
}

void tst_Packages::maintainerHasAnAddress()
{
    // A name, one space and an address in angle brackets whose host part contains a dot. An
    // address without a name fails, and so does one at a bare host name.
    const QRegularExpression nameAndAddress(QStringLiteral("^[^<>@]*\\S <[^<>@\\s]+@[^<>@\\s]+\\.[^<>@\\s]+>$"));
    for (const QString& package : m_packages) {
        const QString maintainer = field(package, QStringLiteral("Maintainer"));
        QCOMPARE(maintainer, QStringLiteral(KV_MAINTAINER));
        QVERIFY2(nameAndAddress.match(maintainer).hasMatch(), qPrintable(maintainer));
    }
}

// Follows the chain that systemd would: from the unit to the program and the configuration file it
// names, and from there to the database folder. Each link is compared with what the package really
// contains, so renaming one end without the other fails here.
void tst_Packages::serverPackageHasItsService()
{
    const QString package = QStringLiteral("kalvo-session-server");
    const QStringList inside = contents(package);
    const QString unitPath = QStringLiteral("usr/lib/systemd/system/kvsession-server.service");
    QVERIFY(inside.contains(unitPath));
    // The unit of deploy/, as it is.
    const QByteArray unit = readFile(m_root + QLatin1Char('/') + unitPath);
    QCOMPARE(unit, readFile(QStringLiteral(KV_SOURCE_DIR "/deploy/kvsession-server.service")));
    const QString unitText = QString::fromUtf8(unit);
    // The value of the first line that starts with the key and "=", or an empty string if there is
    // none. With the multiline option "^" and "$" hold at each line of the unit.
    auto setting = [&](const QString& key) {
        return QRegularExpression(QStringLiteral("^%1=(.*)$").arg(key), QRegularExpression::MultilineOption)
            .match(unitText)
            .captured(1)
            .trimmed();
    };
    QCOMPARE(setting(QStringLiteral("DynamicUser")), QStringLiteral("yes"));
    const QString state = setting(QStringLiteral("StateDirectory"));
    QVERIFY(!state.isEmpty());

    // It starts the packaged server with the packaged configuration file.
    const QStringList start = setting(QStringLiteral("ExecStart")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Exactly three parts: the program, the option and the file, which the next lines take by
    // position.
    QVERIFY2(start.size() == 3 && start.at(1) == QLatin1String("--config"), qPrintable(start.join(' ')));
    // The unit has absolute paths, contents() relative ones: without its first character
    // "/usr/bin/x" becomes "usr/bin/x".
    QVERIFY2(inside.contains(start.at(0).mid(1)), qPrintable(start.at(0)));
    const QString configuration = start.at(2);
    QVERIFY2(inside.contains(configuration.mid(1)), qPrintable(configuration));
    QVERIFY(configuration.startsWith(QLatin1String("/etc/")));

    // Every file under /etc is a conffile: an upgrade keeps what the
    // administrator changed.
    QFile conffiles(controlFolder(package) + QStringLiteral("/conffiles"));
    QVERIFY(conffiles.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList listed = QString::fromUtf8(conffiles.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& package : m_packages) {
        for (const QString& file : contents(package)) {
            if (file.startsWith(QLatin1String("etc/")))
                QVERIFY2(listed.contains(QLatin1Char('/') + file), qPrintable(file));
        }
    }
    QVERIFY(listed.contains(configuration));

    // Its database in the service's own state folder, which systemd gives
    // the service's user.
    const QStringList settings = settingLines(QString::fromUtf8(readFile(m_root + configuration)))
                                     .filter(QRegularExpression(QStringLiteral("^database\\s*=")));
    QCOMPARE(settings.size(), 1);
    // systemd creates a StateDirectory under /var/lib, so a state folder "x" asks for a database
    // below "/var/lib/x/". Everything after the first "=" is the value.
    QVERIFY2(settings.constFirst()
                 .section(QLatin1Char('='), 1)
                 .trimmed()
                 .startsWith(QStringLiteral("/var/lib/%1/").arg(state)),
             qPrintable(settings.constFirst()));
}

// Starts the server itself instead of using run(), because a server that works does not end by
// itself.
void tst_Packages::serverReadsThePackagedConfiguration()
{
    // The packaged file as the server reads it, the command line overriding
    // what this test cannot have (the service's folder, the port).
    QProcess server;
    server.setProcessEnvironment(userEnvironment());
    // Port 0 lets the system pick a free one, so a server already running here does not get in the
    // way, and the database is kept in memory, as the service's folder does not exist.
    server.start(m_root + QStringLiteral("/usr/bin/kvsession-server"),
                 {QStringLiteral("--config"), m_root + QStringLiteral("/etc/kalvo/kvsession-server.conf"),
                  QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--database"),
                  QStringLiteral(":memory:")});
    QVERIFY(server.waitForStarted());
    QString url;
    // Each try looks for the address again and keeps it in url. The output is peeked at, not read,
    // so a line that has come only in part is still there in full at the next try. The wait also
    // ends when the server does; url is then empty, and the last check fails with the server's own
    // message.
    QTRY_VERIFY2_WITH_TIMEOUT((url = QRegularExpression(QStringLiteral("serving sessions at (\\S+)"))
                                         .match(QString::fromLocal8Bit(server.peek(4096)))
                                         .captured(1),
                               !url.isEmpty() || server.state() == QProcess::NotRunning),
                              "the server neither served nor ended", 10000);
    // Read before the kill, to have the server's own words for the message below.
    const QString errors = QString::fromLocal8Bit(server.readAllStandardError());
    server.kill();
    server.waitForFinished(5000);
    // Out of the box it serves this machine only.
    QVERIFY2(url.startsWith(QLatin1String("127.0.0.1:")), qPrintable(url + QLatin1Char('\n') + errors));
}

// Compares the server's --help with the configuration file it is packaged with, so a new option
// cannot be added without a line in the file.
void tst_Packages::configurationNamesEverySetting()
{
    const Run help = run(m_root + QStringLiteral("/usr/bin/kvsession-server"), {QStringLiteral("--help")},
                         userEnvironment(), m_dir->path());
    QCOMPARE(help.status, 0);
    QStringList keys = longOptions(help.out);
    // These make no sense in a file. Each must be found exactly once, which also proves that
    // longOptions() understood the help: an empty list would otherwise pass the loop below
    // unnoticed.
    for (const char* notASetting : {"help", "help-all", "version", "config"})
        QVERIFY2(keys.removeAll(QLatin1String(notASetting)) == 1, notASetting);
    QVERIFY2(keys.contains(QLatin1String("trusted-proxy")), qPrintable(help.out));
    // Each one shown, set or as a comment, so that an administrator finds
    // them all in the file.
    const QString text = QString::fromUtf8(readFile(m_root + QStringLiteral("/etc/kalvo/kvsession-server.conf")));
    for (const QString& key : keys) {
        // "port = 1", "#port=1" and "# port = 1" all count as shown; "# the port = 1" does not, as
        // the key must come first.
        const QRegularExpression shown(QStringLiteral("^#?\\s*%1\\s*=").arg(QRegularExpression::escape(key)),
                                       QRegularExpression::MultilineOption);
        QVERIFY2(shown.match(text).hasMatch(), qPrintable(key));
    }
}

// The mentions are words that the option check in manualPages() would not miss: related programs,
// files and environment variables a reader looks for.
void tst_Packages::manualPages_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("mentions");
    QTest::newRow("kvhost") << "kalvo-host"
                            << "kvhost" << QStringList{"kvscene-reader", ".kvs"};
    // The default database folder in one piece, though the help breaks it.
    QTest::newRow("kvsession-server") << "kalvo-session-server"
                                      << "kvsession-server"
                                      << QStringList{"~/.local/share/kvsession-server/sessions.sqlite",
                                                     "/etc/kalvo/kvsession-server.conf", "KVSESSION_DATABASE_PASSWORD"};
}

void tst_Packages::manualPages()
{
    QFETCH(QString, package);
    QFETCH(QString, program);
    QFETCH(QStringList, mentions);
    const QString page = QStringLiteral("usr/share/man/man1/%1.1.gz").arg(program);
    // Comes before the search for man, so a page that was not packaged fails also where it cannot
    // be displayed.
    QVERIFY2(contents(package).contains(page), qPrintable(page));
    const QString man = QStandardPaths::findExecutable(QStringLiteral("man"));
    if (man.isEmpty())
        QSKIP("man (man-db) is not installed");

    QProcessEnvironment environment = userEnvironment();
    // A fixed locale and width make the output the same on each machine; in UTF-8 groff writes the
    // hyphen of a broken word as U+2010, which the joining below relies on.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    const Run shown = run(man, {QStringLiteral("--warnings"), QStringLiteral("-l"), m_root + QLatin1Char('/') + page},
                          environment, m_dir->path());
    QCOMPARE(shown.status, 0);
    // groff's warnings: none.
    QCOMPARE(shown.err, QString());
    // The page must open with the program's name, a dash and at least the start of a description,
    // as the tools that index manual pages expect.
    QVERIFY2(QRegularExpression(QStringLiteral("^NAME\\n\\s+%1 - \\S").arg(QRegularExpression::escape(program)),
                                QRegularExpression::MultilineOption)
                 .match(shown.out)
                 .hasMatch(),
             qPrintable(shown.out.left(400)));
    // Made from the program's own help: each of its options is there.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    const Run help =
        run(m_root + QStringLiteral("/usr/bin/") + program, {QStringLiteral("--help")}, environment, m_dir->path());
    QCOMPARE(help.status, 0);
    const QStringList options = longOptions(help.out);
    // Guards the loop below, which would pass without checking a thing if the help's layout
    // changed and no option were recognised.
    QVERIFY2(options.size() > 5, qPrintable(help.out));
    // groff breaks long lines at hyphens; whole words are compared.
    const QString text = QString(shown.out).replace(QRegularExpression(QStringLiteral("\u2010\\n\\s*")), QString());
    for (const QString& option : options)
        QVERIFY2(text.contains(QStringLiteral("--") + option), qPrintable(option));
    for (const QString& mention : mentions)
        QVERIFY2(text.contains(mention), qPrintable(mention));
}

// First the menu entry by itself, then the metadata together with the rest of the root, and last
// that the names in the metadata agree with the files and with this version.
void tst_Packages::desktopFilesValidate()
{
    const QString desktop = m_root + QStringLiteral("/usr/share/applications/kvhost.desktop");
    const QString desktopValidate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    const QString appstream = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (desktopValidate.isEmpty() || appstream.isEmpty())
        QSKIP("desktop-file-validate or appstreamcli is not installed (scripts/deps.sh installs them)");
    // Hints count as much as warnings: each tool prints nothing at all.
    const Run entry = run(desktopValidate, {desktop});
    QCOMPARE(entry.out + entry.err, QString());
    QCOMPARE(entry.status, 0);

    // The metadata with everything the packages install beside it (the
    // desktop entry it launches, the icon), offline.
    const Run tree = run(
        appstream, {QStringLiteral("validate-tree"), QStringLiteral("--pedantic"), QStringLiteral("--no-net"), m_root});
    QVERIFY2(tree.status == 0, qPrintable(tree.out + tree.err));
    // The status can be 0 with lesser remarks, so the printed lines are looked through too:
    // errors, warnings, infos and pedantic ones.
    const QStringList issues =
        tree.out.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^[EWIP]: ")));
    QVERIFY2(issues.isEmpty(), qPrintable(issues.join(QLatin1Char('\n'))));

    const QStringList metainfo =
        QDir(m_root + QStringLiteral("/usr/share/metainfo")).entryList({QStringLiteral("*.metainfo.xml")}, QDir::Files);
    QCOMPARE(metainfo.size(), 1);
    QFile file(m_root + QStringLiteral("/usr/share/metainfo/") + metainfo.constFirst());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString id;
    QString launchable;
    QString release;
    // Only start elements matter; readElementText() moves on to the element's end. Of the releases
    // only the first is kept, since they are listed newest first. A broken file ends the loop as
    // well, which is why the error is checked after it.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("id"))
            id = xml.readElementText();
        else if (xml.name() == QLatin1String("launchable"))
            launchable = xml.readElementText();
        else if (xml.name() == QLatin1String("release") && release.isEmpty())
            release = xml.attributes().value(QStringLiteral("version")).toString();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // The file has to be named after the id inside it, and the launchable has to name the desktop
    // entry that is really installed.
    QCOMPARE(metainfo.constFirst(), id + QStringLiteral(".metainfo.xml"));
    QCOMPARE(launchable, QFileInfo(desktop).fileName());
    // The newest release is this one.
    QCOMPARE(release, QStringLiteral(KV_VERSION));
}

void tst_Packages::packagesAreReproducible()
{
    // Again, later, from another umask and time zone: the same bytes.
    const QString again = m_dir->filePath(QStringLiteral("again"));
    // Must exist beforehand: the build uses it as its working directory as well as its output
    // folder.
    QVERIFY(QDir().mkpath(again));
    QString log;
    // The umask would take away the group's and others' permissions, and this zone is 14 hours
    // ahead of UTC: if either leaked into the packages, modes or dates would differ.
    QVERIFY2(buildPackages(again, {QStringLiteral("umask 077"), QStringLiteral("export TZ=Pacific/Kiritimati")}, &log),
             qPrintable(log));
    for (const QString& package : m_packages) {
        const QString name = QFileInfo(deb(package)).fileName();
        // A package missing from the second build reads as empty and therefore differs from the
        // first one.
        QVERIFY2(readFile(deb(package)) == readFile(again + QLatin1Char('/') + name), qPrintable(name));
    }

    // Every file dated from the source, not from the build.
    const QString date = QDateTime::fromSecsSinceEpoch(QStringLiteral(KV_SOURCE_DATE_EPOCH).toLongLong(), Qt::UTC)
                             .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    for (const QString& package : m_packages) {
        // tar lists the times down to the second, which contents() has no use for and drops. The
        // status of a pipe is that of its last command, so a dpkg-deb that fails may go unseen
        // there; the check for an empty list covers it.
        const Run listing =
            run(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("\"$0\" --fsys-tarfile \"$1\" | tar -tv --full-time --utc"),
                 m_dpkgDeb, deb(package)});
        QCOMPARE(listing.status, 0);
        const QStringList lines = listing.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        for (const QString& line : lines)
            QVERIFY2(line.contains(date), qPrintable(line + QStringLiteral(" is not of ") + date));
    }

    // Nothing of where it was built, which another build would not share.
    const QList<QByteArray> places{QByteArrayLiteral(KV_BINARY_DIR), QByteArrayLiteral(KV_SOURCE_DIR)};
    // Goes through the unpacked files as raw bytes, programs and libraries included, where debug
    // information or a built-in search path could hold such a folder. Links are passed over, as
    // their targets in the root are visited themselves.
    for (QDirIterator it(m_root, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        const QByteArray bytes = readFile(path);
        for (const QByteArray& place : places)
            QVERIFY2(!bytes.contains(place), qPrintable(path + QStringLiteral(" names ") + QString::fromUtf8(place)));
    }
}

// Needs no display of its own: the test has only a core application, and the programs it starts
// get their platform from userEnvironment().
QTEST_GUILESS_MAIN(tst_Packages)
#include "tst_packages.moc"
