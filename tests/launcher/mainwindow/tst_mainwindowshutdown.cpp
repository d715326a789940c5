// Ending the launcher while an installation runs, by the close button, by the window system closing the window and
// by a termination signal: a clean exit with status 0, the log and the settings whole, the earlier installation
// intact.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QThread>

#include <memory>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <sys/types.h>
#endif

#include "mainwindowfixture.h"
#include "nginxserver.h"
#include "testsupport.h"
#include "updater/updatergateway.h"

class TestMainWindowShutdown : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void endDuringInstallation_data();
    void endDuringInstallation();
    void endOnSignal_data();
    void endOnSignal();
    void launcherProgramEndsOnSignal();

private:
    // 1.0.0 installed, with settings of its own, and 2.0.0 offered by an nginx too slow to finish it.
    void prepareSlowUpdate();
    void startProbe(QProcess& launcher, const QString& mode);
    // Status 0, the markers in this order in the log, the settings whole and 1.0.0 still installed and intact,
    // nothing left in staging.
    void verifyEndedInOrder(QProcess& launcher, const QStringList& lastLogMarkers, QByteArray& log);

    std::unique_ptr<MainWindowFixture> fixture;
    std::unique_ptr<testsupport::NginxServer> server;
};

void TestMainWindowShutdown::init()
{
    fixture = std::make_unique<MainWindowFixture>();
}

void TestMainWindowShutdown::cleanup()
{
    server.reset();
    fixture.reset();
}

void TestMainWindowShutdown::prepareSlowUpdate()
{
    QVERIFY(fixture->isValid());
    QVERIFY(fixture->publish("1.0.0"));
    QVERIFY(fixture->publish("2.0.0", QString(), 8 * 1024 * 1024));
    updaterInstance();
    QCOMPARE(fixture->installDirectly("1.0.0"), kvupd::OK);
    resetUpdaterForTesting();
    {
        QSettings settings(fixture->dataDir() + "/config.ini", QSettings::IniFormat);
        settings.setValue("FILESYSTEM/installationSize", qulonglong(5555));
    }
    server = std::make_unique<testsupport::NginxServer>(fixture->feed().feedDirectory(),
                                                        testsupport::NginxServer::Options{32 * 1024});
    QVERIFY2(server->start(), qPrintable(server->errorText()));
    QVERIFY(fixture->feed().writeUpdaterConfig(fixture->dataDir(), {{"feed", server->baseUrl()}}));
}

void TestMainWindowShutdown::startProbe(QProcess& launcher, const QString& mode)
{
    launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launcher.start(QCoreApplication::applicationDirPath() + "/mainwindowshutdownprobe",
                   {fixture->dataDir(), "2.0.0", mode});
    QVERIFY(launcher.waitForStarted());
}

void TestMainWindowShutdown::verifyEndedInOrder(QProcess& launcher, const QStringList& lastLogMarkers, QByteArray& text)
{
    QVERIFY(launcher.waitForFinished(120000));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);

    QFile log(fixture->dataDir() + "/current.log");
    QVERIFY(log.open(QIODevice::ReadOnly | QIODevice::Text));
    text = log.readAll();
    QVERIFY(text.endsWith('\n'));
    qsizetype from = 0;
    for (const QString& marker : lastLogMarkers) {
        from = text.indexOf(" - debug - " + marker.toUtf8() + "\n", from);
        QVERIFY2(from >= 0, qPrintable(marker));
    }

    QSettings settings(fixture->dataDir() + "/config.ini", QSettings::IniFormat);
    QCOMPARE(settings.status(), QSettings::NoError);
    QCOMPARE(settings.value("FILESYSTEM/installationSize").toULongLong(), qulonglong(5555));
    QCOMPARE(settings.value("VCS/availableVersions").toStringList(), (QStringList{"1.0.0", "2.0.0"}));
    QCOMPARE(settings.value("STATE/bShouldRequestDescriptions").toBool(), true);

    // A cancelled installation moves what it wrote aside in one rename (into the cache, for the next installation
    // to take from) rather than wait for its removal.
    const QDir staging(fixture->dataDir() + "/kvupd/staging");
    QVERIFY(!staging.exists() || staging.isEmpty());
    fixture->restart();
    updaterInstance();
    QVERIFY(!staging.exists() || staging.isEmpty());
    const std::optional<InstalledVersion> installed = findInstalledVersion();
    QVERIFY(installed);
    QCOMPARE(installed->version, QString("1.0.0"));
    QCOMPARE(updaterInstance()->checkFiles("1.0.0", std::nullopt), kvupd::OK);
}

void TestMainWindowShutdown::endDuringInstallation_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("lastLogMarkers");
    QTest::newRow("close button") << "button" << QStringList{"shutdown probe: closing during the installation"};
    QTest::newRow("window system") << "window"
                                   << QStringList{"shutdown probe: closing during the installation",
                                                  "shutdown probe: event loop ended"};
}

void TestMainWindowShutdown::endDuringInstallation()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, lastLogMarkers);

    prepareSlowUpdate();
    if (QTest::currentTestFailed()) {
        return;
    }
    QProcess launcher;
    startProbe(launcher, mode);
    QByteArray log;
    verifyEndedInOrder(launcher, lastLogMarkers, log);
}

void TestMainWindowShutdown::endOnSignal_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QList<int>>("signalNumbers");
    QTest::addColumn<QString>("request");
#if defined(Q_OS_UNIX)
    QTest::newRow("SIGTERM") << "signal" << QList<int>{SIGTERM} << "SIGTERM";
    QTest::newRow("SIGINT") << "signal" << QList<int>{SIGINT} << "SIGINT";
    QTest::newRow("SIGHUP") << "signal" << QList<int>{SIGHUP} << "SIGHUP";
    QTest::newRow("SIGTERM, and again during the end") << "signal" << QList<int>{SIGTERM, SIGTERM} << "SIGTERM";
    // The probe raises it while the window is not built yet; it is acted on once the event loop runs.
    QTest::newRow("SIGTERM before the event loop") << "early-signal" << QList<int>{} << "SIGTERM";
#endif
}

void TestMainWindowShutdown::endOnSignal()
{
#if defined(Q_OS_UNIX)
    QFETCH(QString, mode);
    QFETCH(QList<int>, signalNumbers);
    QFETCH(QString, request);

    prepareSlowUpdate();
    if (QTest::currentTestFailed()) {
        return;
    }
    QProcess launcher;
    startProbe(launcher, mode);
    if (!signalNumbers.isEmpty()) {
        QByteArray output;
        while (!output.contains("downloading\n") && launcher.waitForReadyRead(60000)) {
            output += launcher.readAllStandardOutput();
        }
        QVERIFY(output.contains("downloading\n"));
    }
    for (qsizetype i = 0; i < signalNumbers.size(); ++i) {
        if (i > 0) {
            QThread::msleep(100);
        }
        ::kill(static_cast<pid_t>(launcher.processId()), signalNumbers.at(i));
    }
    QByteArray log;
    verifyEndedInOrder(launcher, {"shutdown probe: window built", "Closing the launcher on " + request + "."}, log);
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(log.count("Closing the launcher on"), 1);
    QVERIFY(!log.contains("shutdown probe: event loop ended"));
#else
    QSKIP("POSIX signals only");
#endif
}

#if defined(Q_OS_LINUX)
namespace {
bool catchesSignal(qint64 processId, int signalNumber)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(processId));
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            const qulonglong caught = line.mid(7).trimmed().toULongLong(nullptr, 16);
            return (caught >> (signalNumber - 1)) & 1;
        }
    }
    return false;
}
} // namespace
#endif

// The launcher itself, copied beside its data as a user installs it: its main is what must catch the signal.
void TestMainWindowShutdown::launcherProgramEndsOnSignal()
{
#if defined(Q_OS_LINUX)
    prepareSlowUpdate();
    if (QTest::currentTestFailed()) {
        return;
    }
    const QDir bin = QFileInfo(testsupport::programPath("korvane-launcher")).dir();
    for (const QString name : {"korvane-launcher", "libkv.so"}) {
        QVERIFY(QFile::copy(bin.filePath(name), fixture->dataDir() + "/" + name));
    }
    QProcess launcher;
    launcher.setProcessChannelMode(QProcess::ForwardedChannels);
    launcher.start(fixture->dataDir() + "/korvane-launcher");
    QVERIFY(launcher.waitForStarted());
    // Sent as soon as the handler is in place, which is before the window is built.
    QTRY_VERIFY_WITH_TIMEOUT(catchesSignal(launcher.processId(), SIGTERM), 30000);
    ::kill(static_cast<pid_t>(launcher.processId()), SIGTERM);
    QByteArray log;
    verifyEndedInOrder(launcher, {"Closing the launcher on SIGTERM."}, log);
#else
    QSKIP("Linux only: /proc tells when the launcher catches the signal");
#endif
}

QTEST_GUILESS_MAIN(TestMainWindowShutdown)
#include "tst_mainwindowshutdown.moc"
