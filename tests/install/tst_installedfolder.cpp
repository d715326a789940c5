/*
 * Installs components with cmake, then runs the installed programs and inspects the files around
 * them. initTestCase prepares the moved folder once, and the tests for the launcher side share it
 * through path(). They also add to it: kvctl installs a version there and the launcher writes its
 * log and settings. The publisher and report service go to a separate prefix in the same temporary
 * directory.
 */
#include <QtTest>

#include "installrun.h"

#if defined(Q_OS_UNIX)
#include <csignal>
#endif

using installtest::describe;
using installtest::installComponents;
using installtest::run;

namespace {

// A file that cannot be opened reads as empty, which lets the launcher test poll for files that do
// not exist yet.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#if defined(Q_OS_WIN)
const QString exe = QStringLiteral(".exe");
#else
const QString exe;
#endif

} // namespace

// The launcher component with the demo, installed into a temporary prefix and then moved elsewhere: everything
// must work from the folder's new place (relative run paths, the data directory beside the executable).
class TestInstalledFolder : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot before the others and skips them if it fails, so they can rely on
    // folder being set.
    void initTestCase();
    void folderHoldsEverythingSideBySide();
    void programsLoadLibkvFromTheirFolder_data();
    void programsLoadLibkvFromTheirFolder();
    void kvctlInstallsAndChecksADemoVersion();
    void launcherStartsAndLogsInItsFolder();
    void publisherAndReportServiceInstall();

private:
    QString path(const QString& name) const { return QDir(folder).filePath(name); }

    QTemporaryDir scratch;
    QString folder;
};

void TestInstalledFolder::initTestCase()
{
    QVERIFY(scratch.isValid());
    const QString installed = scratch.filePath("installed");
    // "demo" holds the demo's files when KORVANE_INSTALL_DEMO is off (with it on they belong to "launcher").
    const auto installation = installComponents(installed, {"launcher", "demo"});
    QVERIFY2(installation.exitCode == 0, qPrintable(describe(installation)));
    // QDir::rename does not create parent directories, so the new parent has to exist first. Both
    // new path parts contain a space, so the later tests also cover paths with spaces.
    QVERIFY(QDir().mkpath(scratch.filePath("moved away")));
    folder = scratch.filePath("moved away/Korvane Launcher");
    QVERIFY(QDir().rename(installed, folder));
}

void TestInstalledFolder::folderHoldsEverythingSideBySide()
{
    for (const char* program : {"korvane-launcher", "kvctl"}) {
        QVERIFY2(QFileInfo(path(program + exe)).isExecutable(), program);
    }
#if defined(Q_OS_WIN)
    QVERIFY(QFileInfo::exists(path("kv.dll")));
#else
    QVERIFY(QFileInfo::exists(path("libkv.so")));
#endif
    QVERIFY(!QFileInfo::exists(path("bin")));
    QVERIFY(!QFileInfo::exists(path("lib")));
    QVERIFY(QFileInfo::exists(path("demo-feed/catalog.json")));
    QVERIFY(QFileInfo::exists(path("demo-feed/catalog.json.minisig")));
    QVERIFY(!QFileInfo::exists(path("demo-feed/.kvpublish.lock")));

    // A missing or malformed kvupd.json gives an empty object here, and the comparison of "feed"
    // then fails.
    const QJsonObject settings = QJsonDocument::fromJson(readAll(path("kvupd.json"))).object();
    QCOMPARE(settings.value("feed").toString(), QStringLiteral("demo-feed"));
    QVERIFY(!settings.value("public_key").toString().isEmpty());
}

void TestInstalledFolder::programsLoadLibkvFromTheirFolder_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("launcher") << "korvane-launcher";
    QTest::newRow("kvctl") << "kvctl";
}

void TestInstalledFolder::programsLoadLibkvFromTheirFolder()
{
#if defined(Q_OS_LINUX)
    QFETCH(QString, program);
    const auto libraries = run(QStringLiteral("ldd"), {path(program)});
    QVERIFY2(libraries.exitCode == 0, qPrintable(describe(libraries)));
    // ldd prints "libkv.so => <path> (0x...)". The space after %1 makes the match end exactly at
    // the expected path, so a library found elsewhere or under a longer name does not pass.
    const QString expected = QStringLiteral("libkv.so => %1 ").arg(path("libkv.so"));
    QVERIFY2(QString::fromUtf8(libraries.out).contains(expected), libraries.out.constData());
#else
    QSKIP("reads the run path with ldd");
#endif
}

void TestInstalledFolder::kvctlInstallsAndChecksADemoVersion()
{
    // The installed kvupd.json names the feed beside it, relative to the data directory.
    const QString kvctl = path("kvctl" + exe);
    const QStringList common{"--root", folder};
    // The order matters: check and exec-path both ask about the version that this command
    // installs.
    const auto installation = run(kvctl, common + QStringList{"install", "1.2.0"});
    QVERIFY2(installation.exitCode == 0, qPrintable(describe(installation)));
    const auto check = run(kvctl, common + QStringList{"check", "1.2.0"});
    QVERIFY2(check.exitCode == 0, qPrintable(describe(check)));
    const auto where = run(kvctl, common + QStringList{"exec-path", "1.2.0"});
    QVERIFY2(where.exitCode == 0, qPrintable(describe(where)));
    // The printed path ends with a line break, which would otherwise become part of the file name.
    const QString executable = QString::fromUtf8(where.out).trimmed();
    QVERIFY2(executable.startsWith(path("versions/")), qPrintable(executable));
    QVERIFY(QFileInfo(executable).isExecutable());
}

void TestInstalledFolder::launcherStartsAndLogsInItsFolder()
{
    // A working directory other than the launcher's own folder shows whether files are placed by
    // executable location or by current directory; the last check expects it to stay empty.
    const QString elsewhere = scratch.filePath("working directory");
    const QString home = scratch.filePath("home");
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QDir().mkpath(home));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the launcher create its windows without a display. HOME points
    // into the scratch directory so that files placed by it stay out of the real home.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HOME", home);
    // If a check below returns early, the QProcess destructor kills the launcher.
    QProcess launcher;
    launcher.setProcessEnvironment(environment);
    launcher.setWorkingDirectory(elsewhere);
    launcher.start(path("korvane-launcher" + exe), {});
    QVERIFY2(launcher.waitForStarted(), qPrintable(launcher.errorString()));

    // Each line reaches current.log as it is logged; the first shows the launcher runs from the moved folder.
    const QRegularExpression line(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\] - (debug|info|warning|critical|fatal) - )");
    QTRY_VERIFY_WITH_TIMEOUT(!readAll(path("current.log")).isEmpty(), 30000);
    const QByteArray log = readAll(path("current.log"));
    QVERIFY2(line.match(QString::fromUtf8(log)).hasMatch(), log.constData());
    // The version history it writes from the demo feed's catalogue shows that it read the feed.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(path("descriptions.json")).contains("\"1.2.0\""), 30000);

#if defined(Q_OS_UNIX)
    ::kill(static_cast<pid_t>(launcher.processId()), SIGTERM);
    // SIGTERM must lead to an orderly shutdown: a process ended by the signal itself would report
    // CrashExit instead of NormalExit with code 0.
    QVERIFY(launcher.waitForFinished(10000));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    QVERIFY(QFileInfo::exists(path("config.ini")));
#else
    launcher.kill();
    QVERIFY(launcher.waitForFinished());
#endif
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void TestInstalledFolder::publisherAndReportServiceInstall()
{
#if defined(Q_OS_WIN)
    QSKIP("the Windows layout is one folder, installed by NSIS");
#else
    const QString prefix = scratch.filePath("usr");
    const auto installation = installComponents(prefix, {"publisher", "report-service"});
    QVERIFY2(installation.exitCode == 0, qPrintable(describe(installation)));

    // kvpublish finds libkv in lib/korvane/: it starts and answers an unknown option with its usage status.
    const auto publisher = run(prefix + "/bin/kvpublish", {"--no-such-option"});
    QVERIFY2(publisher.exitCode == 64, qPrintable(describe(publisher)));
    QVERIFY(QFileInfo::exists(prefix + "/lib/korvane/libkv.so"));

    const QString service = prefix + "/bin/kv-report-service";
    QVERIFY(QFileInfo(service).isExecutable());
    const QString unit = QString::fromUtf8(readAll(prefix + "/lib/systemd/user/kv-report-service.service"));
    // The line breaks at both ends require this to be the whole line. arg() replaces only numbered
    // markers, so systemd's %h stays as written.
    QVERIFY2(unit.contains(QStringLiteral("\nExecStart=%1 --listen 127.0.0.1:52800 "
                                          "--spool %h/.local/state/korvane/reports\n")
                               .arg(service)),
             qPrintable(unit));
    QVERIFY(unit.contains("\nWantedBy=default.target\n"));
#endif
}

QTEST_GUILESS_MAIN(TestInstalledFolder)
#include "tst_installedfolder.moc"
