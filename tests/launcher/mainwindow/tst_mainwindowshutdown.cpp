// Ending the launcher while an installation runs, by the close button and by the window system closing the
// window: a clean exit with status 0, the log and the settings whole, the earlier installation intact.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include "mainwindowfixture.h"
#include "nginxserver.h"
#include "updater/updatergateway.h"

class TestMainWindowShutdown : public QObject
{
    Q_OBJECT

private slots:
    void endDuringInstallation_data();
    void endDuringInstallation();
};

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

    MainWindowFixture fixture;
    QVERIFY(fixture.isValid());
    QVERIFY(fixture.publish("1.0.0"));
    QVERIFY(fixture.publish("2.0.0", QString(), 8 * 1024 * 1024));
    updaterInstance();
    QCOMPARE(fixture.installDirectly("1.0.0"), kvupd::OK);
    resetUpdaterForTesting();
    {
        QSettings settings(fixture.dataDir() + "/config.ini", QSettings::IniFormat);
        settings.setValue("FILESYSTEM/installationSize", qulonglong(5555));
    }
    testsupport::NginxServer server(fixture.feed().feedDirectory(), {32 * 1024});
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    QVERIFY(fixture.feed().writeUpdaterConfig(fixture.dataDir(), {{"feed", server.baseUrl()}}));

    QProcess launcher;
    launcher.setProcessChannelMode(QProcess::ForwardedChannels);
    launcher.start(QCoreApplication::applicationDirPath() + "/mainwindowshutdownprobe",
                   {fixture.dataDir(), "2.0.0", mode});
    QVERIFY(launcher.waitForFinished(120000));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);

    QFile log(fixture.dataDir() + "/current.log");
    QVERIFY(log.open(QIODevice::ReadOnly | QIODevice::Text));
    const QByteArray text = log.readAll();
    QVERIFY(text.endsWith('\n'));
    qsizetype from = 0;
    for (const QString& marker : std::as_const(lastLogMarkers)) {
        from = text.indexOf(" - debug - " + marker.toUtf8() + "\n", from);
        QVERIFY2(from >= 0, qPrintable(marker));
    }

    QSettings settings(fixture.dataDir() + "/config.ini", QSettings::IniFormat);
    QCOMPARE(settings.status(), QSettings::NoError);
    QCOMPARE(settings.value("FILESYSTEM/installationSize").toULongLong(), qulonglong(5555));
    QCOMPARE(settings.value("VCS/availableVersions").toStringList(), (QStringList{"1.0.0", "2.0.0"}));
    QCOMPARE(settings.value("STATE/bShouldRequestDescriptions").toBool(), true);

    fixture.restart();
    updaterInstance();
    const std::optional<InstalledVersion> installed = findInstalledVersion();
    QVERIFY(installed);
    QCOMPARE(installed->version, QString("1.0.0"));
    QCOMPARE(updaterInstance()->checkFiles("1.0.0", std::nullopt), kvupd::OK);
}

QTEST_GUILESS_MAIN(TestMainWindowShutdown)
#include "tst_mainwindowshutdown.moc"
