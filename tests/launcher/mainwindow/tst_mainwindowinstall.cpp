// Installing through the run button, the progress display, the stored size, starting the simulator and the
// run button's outcomes, with the real library on feeds made by kvpublish (served by nginx where a test must see
// an installation in progress).

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "app/filesystemutility.h"
#include "app/launchersettings.h"
#include "mainwindow/mainwindow.h"
#include "mainwindowfixture.h"
#include "modaldialogs.h"
#include "nginxserver.h"
#include "updater/installationhelper.h"
#include "updater/updatergateway.h"

namespace {

constexpr int installationTimeoutMs = 120000;
const QString idleText = QStringLiteral("Нет активных загрузок");
const QString downloadingText = QStringLiteral("Скачивание новых файлов");

enum class Outcome { Install, InfoLine, StartSimulator, BrokenInstallationWarning };

// What the progress display showed while an installation ran.
struct ProgressWatch
{
    QStringList stageTexts;
    bool sawSizeText = false;
    bool sawTimeText = false;
    bool barLeftRange = false;
    int largestBar = -1;
};

} // namespace

Q_DECLARE_METATYPE(Outcome)

class TestMainWindowInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void installThroughRunButtonThenStart();
    void failingInstallationKeepsStoredSize();
    void noVersionsEntryEndsInFailure();
    void finishWithoutFreePermitStillReturnsToIdle();
    void runButtonOutcomes_data();
    void runButtonOutcomes();

private:
    void installThroughRunButton(MainWindow& window);
    void checkInstalledState(MainWindow& window);
    void startInstalledVersion(MainWindow& window);
    void clickRun(MainWindow& window);
    void select(MainWindow& window, const QString& version);
    qulonglong storedInstallationSize();
    std::unique_ptr<MainWindowFixture> fixture;
};

void TestMainWindowInstall::initTestCase()
{
    // The demo simulator writes its launch record and ends at once, leaving no window behind.
    qputenv("KORVANE_SIM_DEMO_EXIT", "1");
}

void TestMainWindowInstall::init()
{
    fixture = std::make_unique<MainWindowFixture>();
    QVERIFY(fixture->isValid());
}

void TestMainWindowInstall::cleanup()
{
    fixture.reset();
    QCOMPARE(updaterSemaphore.available(), updaterPermitCount);
}

void TestMainWindowInstall::clickRun(MainWindow& window)
{
    QTest::mouseClick(windowButton(window, "runSimulatorButton"), Qt::LeftButton);
}

void TestMainWindowInstall::select(MainWindow& window, const QString& version)
{
    const int index = versionsComboBox(window)->findData(version);
    QVERIFY2(index >= 0, qPrintable(version));
    versionsComboBox(window)->setCurrentIndex(index);
}

qulonglong TestMainWindowInstall::storedInstallationSize()
{
    LauncherSettings::instance().reopenForTesting(); // writes config.ini
    return QSettings(fixture->dataDir() + "/config.ini", QSettings::IniFormat)
        .value("FILESYSTEM/installationSize")
        .toULongLong();
}

namespace {

// Samples the progress display every few milliseconds while it runs.
class ProgressWatcher
{
public:
    explicit ProgressWatcher(MainWindow& watched)
        : window(watched)
    {
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { sample(); });
        timer.start(5);
    }
    void stop() { timer.stop(); }
    const ProgressWatch& seen() const { return watch; }

private:
    void sample()
    {
        const QString stage = windowLabel(window, "progressText")->text();
        if (watch.stageTexts.isEmpty() || watch.stageTexts.last() != stage) {
            watch.stageTexts.append(stage);
        }
        if (!progressBar(window)->isVisible()) {
            return;
        }
        const int bar = progressBar(window)->value();
        watch.barLeftRange = watch.barLeftRange || bar < 0 || bar > 100;
        watch.largestBar = std::max(watch.largestBar, bar);
        watch.sawSizeText = watch.sawSizeText || windowLabel(window, "progressSizeText")->text().contains("\t/\t");
        watch.sawTimeText
            = watch.sawTimeText || windowLabel(window, "progressTimeText")->text().startsWith("Осталось примерно\t");
    }

    MainWindow& window;
    QTimer timer;
    ProgressWatch watch;
};

} // namespace

void TestMainWindowInstall::installThroughRunButtonThenStart()
{
    QVERIFY(fixture->publish("1.0.0", QString(), 3 * 1024 * 1024));
    testsupport::NginxServer server(fixture->feed().feedDirectory(), {256 * 1024});
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    QVERIFY(fixture->feed().writeUpdaterConfig(fixture->dataDir(), {{"feed", server.baseUrl()}}));
    fixture->restart();
    LauncherSettings::instance().writeSetting("FILESYSTEM", "installationSize", qulonglong(7));

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(windowLabel(window, "progressText")->text(), idleText);
    QVERIFY(!progressBar(window)->isVisible());

    installThroughRunButton(window);
    if (QTest::currentTestFailed()) {
        return;
    }
    checkInstalledState(window);
    if (QTest::currentTestFailed()) {
        return;
    }
    startInstalledVersion(window);
}

void TestMainWindowInstall::installThroughRunButton(MainWindow& window)
{
    ProgressWatcher watcher(window);
    const testsupport::ModalDialogAnswer finished = testsupport::closeNextWarningWindow(installationTimeoutMs);
    clickRun(window);
    QPointer<InstallationHelper> worker = window.findChild<InstallationHelper*>();
    QVERIFY(worker);
    QSignalSpy stages(worker.data(), &InstallationHelper::setInstallationStage);
    QCOMPARE(windowLabel(window, "progressText")->text(), downloadingText);
    QVERIFY(progressBar(window)->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(finished->answered, installationTimeoutMs);
    watcher.stop();

    QCOMPARE(finished->text, QString("Загружено!"));
    const ProgressWatch& watch = watcher.seen();
    QVERIFY2(watch.stageTexts.contains(downloadingText), qPrintable(watch.stageTexts.join(" | ")));
    QVERIFY(watch.sawSizeText);
    QVERIFY(watch.sawTimeText);
    QVERIFY(!watch.barLeftRange);
    QVERIFY(watch.largestBar > 0);
    QList<int> stageValues;
    for (const QList<QVariant>& stage : std::as_const(stages)) {
        stageValues.append(stage.at(0).value<kvupd::UPD_INSTALLATION_STAGE>());
    }
    QVERIFY(stageValues.contains(kvupd::STAGE_UNPACKING));
    QVERIFY(stageValues.contains(kvupd::STAGE_APPLYING));
    // The finished worker goes once its thread has ended, long before the window does.
    QTRY_VERIFY(worker.isNull());
    QCOMPARE(window.findChildren<InstallationHelper*>().size(), 0);
}

void TestMainWindowInstall::checkInstalledState(MainWindow& window)
{
    QCOMPARE(windowLabel(window, "progressText")->text(), idleText);
    QVERIFY(!progressBar(window)->isVisible());
    QCOMPARE(progressBar(window)->value(), 0);
    QCOMPARE(windowLabel(window, "currentInstalledVersionLabel")->text(), QString("v. 1.0.0"));
    const std::optional<InstalledVersion> installed = findInstalledVersion();
    QVERIFY(installed);
    const qint64 size = FileSystemUtility::instance().directorySize(installed->directory.absolutePath());
    QVERIFY(size > 3 * 1024 * 1024);
    QCOMPARE(storedInstallationSize(), qulonglong(size));
}

// The installed version is selected: the second press starts it, detached, in its installation directory.
void TestMainWindowInstall::startInstalledVersion(MainWindow& window)
{
    const std::optional<InstalledVersion> installed = findInstalledVersion();
    QVERIFY(installed);
    QCOMPARE(versionsComboBox(window)->currentData().toString(), QString("1.0.0"));
    clickRun(window);
    const QString record = installed->directory.filePath("launched.json");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);
    QFile recordFile(record);
    QVERIFY(recordFile.open(QIODevice::ReadOnly));
    const QJsonObject launch = QJsonDocument::fromJson(recordFile.readAll()).object();
    QCOMPARE(launch["version"].toString(), QString("1.0.0"));
    QCOMPARE(QDir(launch["working_directory"].toString()).canonicalPath(), installed->directory.canonicalPath());
    const QFileInfo executable(installed->directory.filePath("korvane-sim-demo"));
    QVERIFY(executable.isExecutable());
    // The user bits tell what the running user may do, which for root is everything; the owner, group and
    // other bits are the file's own.
    QCOMPARE(executable.permissions() & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    QCOMPARE(windowLabel(window, "progressText")->text(), idleText);
    // Starting installs nothing.
    QCOMPARE(window.findChildren<InstallationHelper*>().size(), 0);
}

void TestMainWindowInstall::failingInstallationKeepsStoredSize()
{
    QVERIFY(fixture->publish("1.0.0", QString(), 64 * 1024));
    // Damage every chunk of the feed: the library refuses what it downloads.
    QDirIterator chunks(fixture->feed().feedDirectory() + "/chunks", {"*.zst"}, QDir::Files,
                        QDirIterator::Subdirectories);
    int damaged = 0;
    while (chunks.hasNext()) {
        QFile chunk(chunks.next());
        QVERIFY(chunk.open(QIODevice::ReadWrite));
        const QByteArray content = chunk.readAll();
        chunk.seek(0);
        chunk.write(QByteArray(content.size(), 'x'));
        ++damaged;
    }
    QVERIFY(damaged > 0);
    LauncherSettings::instance().writeSetting("FILESYSTEM", "installationSize", qulonglong(4242));

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const testsupport::ModalDialogAnswer failure = testsupport::closeNextWarningWindow(installationTimeoutMs);
    clickRun(window);
    QTRY_VERIFY_WITH_TIMEOUT(failure->answered, installationTimeoutMs);
    QCOMPARE(failure->className, QString("WarningWindow"));
    QCOMPARE(failure->text, QString("Произошла ошибка\nпри установке симулятора"));
    QCOMPARE(windowLabel(window, "progressText")->text(), idleText);
    QVERIFY(!progressBar(window)->isVisible());
    QCOMPARE(windowLabel(window, "currentInstalledVersionLabel")->text(), QString("Не установлен"));
    QVERIFY(!findInstalledVersion());
    QCOMPARE(storedInstallationSize(), qulonglong(4242));
}

void TestMainWindowInstall::noVersionsEntryEndsInFailure()
{
    QVERIFY(fixture->feed().writeUpdaterConfig(fixture->dataDir(), {{"feed", "file://" + fixture->path("none")}}));
    fixture->restart();
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(comboData(window), QStringList{QString()});

    const testsupport::ModalDialogAnswer failure = testsupport::closeNextWarningWindow();
    clickRun(window);
    QTRY_VERIFY(failure->answered);
    QCOMPARE(failure->text, QString("Произошла ошибка\nпри установке симулятора"));
    QCOMPARE(windowLabel(window, "progressText")->text(), idleText);
    QVERIFY(!progressBar(window)->isVisible());
}

void TestMainWindowInstall::finishWithoutFreePermitStillReturnsToIdle()
{
    QVERIFY(fixture->publish("1.0.0"));
    LauncherSettings::instance().writeSetting("FILESYSTEM", "installationSize", qulonglong(77));
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    clickRun(window);
    auto* worker = window.findChild<InstallationHelper*>();
    QVERIFY(worker);
    // The installation ends while the GUI thread waits here, so its end is handled only once the permits are gone.
    QVERIFY(worker->wait(installationTimeoutMs));
    QVERIFY(updaterSemaphore.tryAcquire(3));
    const testsupport::ModalDialogAnswer finished = testsupport::closeNextWarningWindow();
    QTRY_VERIFY(finished->answered);
    updaterSemaphore.release(3);

    QCOMPARE(finished->text, QString("Загружено!"));
    QCOMPARE(windowLabel(window, "progressText")->text(), idleText);
    QCOMPARE(windowLabel(window, "currentInstalledVersionLabel")->text(), QString("v. 1.0.0"));
    QCOMPARE(storedInstallationSize(), qulonglong(77));
}

void TestMainWindowInstall::runButtonOutcomes_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("selectInstalled");
    QTest::addColumn<bool>("emptyDirectory");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<Outcome>("outcome");

    QTest::newRow("nothing installed, idle") << false << false << false << false << Outcome::Install;
    QTest::newRow("nothing installed, busy") << false << false << false << true << Outcome::InfoLine;
    QTest::newRow("other selected, idle") << true << false << false << false << Outcome::Install;
    QTest::newRow("other selected, busy") << true << false << false << true << Outcome::InfoLine;
    QTest::newRow("other selected, empty directory, busy") << true << false << true << true << Outcome::InfoLine;
    QTest::newRow("installed selected, idle") << true << true << false << false << Outcome::StartSimulator;
    QTest::newRow("installed selected, busy") << true << true << false << true << Outcome::InfoLine;
    QTest::newRow("installed selected, empty directory, idle")
        << true << true << true << false << Outcome::BrokenInstallationWarning;
    QTest::newRow("installed selected, empty directory, busy") << true << true << true << true << Outcome::InfoLine;
}

void TestMainWindowInstall::runButtonOutcomes()
{
    QFETCH(bool, installed);
    QFETCH(bool, selectInstalled);
    QFETCH(bool, emptyDirectory);
    QFETCH(bool, busy);
    QFETCH(Outcome, outcome);

    QVERIFY(fixture->publish("1.0.0"));
    QVERIFY(fixture->publish("2.0.0"));
    QVERIFY(fixture->publish("9.0.0", QString(), 8 * 1024 * 1024));
    std::optional<InstalledVersion> before;
    if (installed) {
        updaterInstance();
        QCOMPARE(fixture->installDirectly("1.0.0"), kvupd::OK);
        before = findInstalledVersion();
        QVERIFY(before);
        if (emptyDirectory) {
            QVERIFY(QDir(before->directory.absolutePath()).removeRecursively());
            QVERIFY(QDir().mkpath(before->directory.absolutePath()));
        }
    }
    // A slow server keeps the installation that makes the window busy running until the window goes.
    testsupport::NginxServer server(fixture->feed().feedDirectory(), {16 * 1024});
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    QVERIFY(fixture->feed().writeUpdaterConfig(fixture->dataDir(), {{"feed", server.baseUrl()}}));
    fixture->restart();

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (busy) {
        select(window, "9.0.0");
        clickRun(window);
        QCOMPARE(windowLabel(window, "progressText")->text(), downloadingText);
    }
    const qsizetype workers = window.findChildren<InstallationHelper*>().size();
    select(window, selectInstalled ? "1.0.0" : "2.0.0");

    testsupport::ModalDialogAnswer warning;
    switch (outcome) {
    case Outcome::InfoLine:
        QTest::ignoreMessage(QtInfoMsg, "[runSimulatorBtnHandler] Already in process\n");
        break;
    case Outcome::BrokenInstallationWarning:
        warning = testsupport::closeNextWarningWindow();
        break;
    default:
        break;
    }
    clickRun(window);

    switch (outcome) {
    case Outcome::Install:
        QCOMPARE(window.findChildren<InstallationHelper*>().size(), workers + 1);
        QCOMPARE(windowLabel(window, "progressText")->text(), downloadingText);
        break;
    case Outcome::InfoLine:
        QCOMPARE(window.findChildren<InstallationHelper*>().size(), workers);
        break;
    case Outcome::StartSimulator:
        QTRY_VERIFY_WITH_TIMEOUT(before->directory.exists("launched.json"), 20000);
        QCOMPARE(windowLabel(window, "progressText")->text(), idleText);
        break;
    case Outcome::BrokenInstallationWarning:
        QTRY_VERIFY(warning->answered);
        QCOMPARE(warning->text, QString("Симулятор некорректно\nустановлен"));
        QCOMPARE(window.findChildren<InstallationHelper*>().size(), workers);
        break;
    }
    // Closing the window ends the installation that still runs; the earlier installation stays in place.
}

QTEST_MAIN(TestMainWindowInstall)
#include "tst_mainwindowinstall.moc"
