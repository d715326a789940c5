#include "mainwindowfixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QRandomGenerator>

#include "app/filesystemutility.h"
#include "app/launchersettings.h"
#include "descriptions/descriptionsfile.h"
#include "mainwindow/mainwindow.h"
#include "testsupport.h"
#include "updater/updatergateway.h"

MainWindowFixture::MainWindowFixture()
{
    if (!root.isValid() || !QDir().mkpath(dataDir())) {
        return;
    }
    testFeed = std::make_unique<testsupport::TestFeed>(path("publisher"));
    valid = testFeed->create() && testFeed->writeUpdaterConfig(dataDir());
    restart();
}

// The stores stay pointed at the removed directory until the next fixture: pointing them back would write
// config.ini next to the test program.
MainWindowFixture::~MainWindowFixture()
{
    resetUpdaterForTesting();
}

QString MainWindowFixture::dataDir() const
{
    return root.filePath("data");
}

QString MainWindowFixture::path(const QString& relative) const
{
    return root.filePath(relative);
}

QMap<QString, QByteArray> MainWindowFixture::simulatorFiles(const QString& version, int payloadBytes)
{
    QFile simulator(testsupport::programPath("korvane-sim-demo"));
    simulator.open(QIODevice::ReadOnly);
    QByteArray payload(payloadBytes, Qt::Uninitialized);
    for (char& byte : payload) {
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    return {{"korvane-sim-demo", simulator.readAll()},
            {"data/version.txt", version.toUtf8()},
            {"data/payload.bin", payload}};
}

bool MainWindowFixture::publish(const QString& version, const QString& name, int payloadBytes)
{
    return testFeed->addVersion(version, simulatorFiles(version, payloadBytes), name, "2024-01-01", {},
                                {{"default_exec", "korvane-sim-demo"}});
}

kvupd::UPD_RESULT MainWindowFixture::installDirectly(const QString& version)
{
    return updaterInstance()->installVersion(
        version.toStdString(), [](uint64_t, uint64_t, uint64_t) { return true; }, [](kvupd::UPD_INSTALLATION_STAGE) {});
}

void MainWindowFixture::restart()
{
    resetUpdaterForTesting();
    FileSystemUtility::setApplicationDirForTesting(dataDir());
    LauncherSettings::instance().reopenForTesting();
    resetDescriptionsFileForTesting();
}

QComboBox* versionsComboBox(MainWindow& window)
{
    return window.findChild<QComboBox*>("versionsComboBox");
}

QAbstractButton* windowButton(MainWindow& window, const char* name)
{
    return window.findChild<QAbstractButton*>(name);
}

QLabel* windowLabel(MainWindow& window, const char* name)
{
    return window.findChild<QLabel*>(name);
}

QProgressBar* progressBar(MainWindow& window)
{
    return window.findChild<QProgressBar*>("progressBar");
}

QStringList comboTexts(MainWindow& window)
{
    QStringList texts;
    QComboBox* combo = versionsComboBox(window);
    for (int i = 0; i < combo->count(); ++i) {
        texts.append(combo->itemText(i));
    }
    return texts;
}

QStringList comboData(MainWindow& window)
{
    QStringList data;
    QComboBox* combo = versionsComboBox(window);
    for (int i = 0; i < combo->count(); ++i) {
        data.append(combo->itemData(i, Qt::UserRole).toString());
    }
    return data;
}
