#include "launcherdatadir.h"
#include "modaldialogs.h"
#include "testfeed.h"

#include "app/filesystemutility.h"
#include "app/launchersettings.h"
#include "menudialog/menudialog.h"
#include "updater/updatergateway.h"

#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <iostream>
#include <memory>
#include <sstream>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

const QString installedVersion = "1.0.0";
const QString simulatorFile = "data/world.bin";

// Takes std::cerr for as long as it lives.
class CapturedStandardError
{
public:
    CapturedStandardError()
        : previous(std::cerr.rdbuf(captured.rdbuf()))
    { }
    ~CapturedStandardError() { std::cerr.rdbuf(previous); }
    QString text() const { return QString::fromStdString(captured.str()); }

private:
    std::stringstream captured;
    std::streambuf* previous;
};

} // namespace

class TestSettingsPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void nothingInstalledShowsTheEmptyState();
    void installedVersionIsShown_data();
    void installedVersionIsShown();
    void confirmedRemovalEmptiesThePage();
    void declinedRemovalLeavesTheInstallation();
    void removalRefusedWhileInstalling();
    void failedRemovalIsOnlyLogged();
    void fileCheck_data();
    void fileCheck();
    void staleStatusLineIsHidden_data();
    void staleStatusLineIsHidden();
    void storedSpecialOptionChecksTheBox();
    void togglingTheBoxStoresAndReloads();
    void partialStateChangesNothing();

private:
    void install();
    void openSettingsPage();
    template<typename T> T* widget(const QString& name) const { return dialog->findChild<T*>(name); }
    QString installationDirectory() const;
    std::optional<qulonglong> storedSize() const;
    std::optional<bool> storedShowSpecial() const;

    std::unique_ptr<QTemporaryDir> feedDir;
    std::unique_ptr<testsupport::TestFeed> feed;
    std::unique_ptr<LauncherDataDir> data;
    std::unique_ptr<MenuDialog> dialog;
    bool mainWindowIdle = true;
};

void TestSettingsPage::initTestCase()
{
    feedDir = std::make_unique<QTemporaryDir>();
    QVERIFY(feedDir->isValid());
    feed = std::make_unique<testsupport::TestFeed>(feedDir->path());
    const QMap<QString, QByteArray> files{{"simulator.sh", "#!/bin/sh\necho simulator\n"},
                                          {simulatorFile, QByteArray(300000, 'w')}};
    QVERIFY2(feed->addVersion(installedVersion, files, QString(), "2024-03-05", QJsonObject(),
                              {{"default_exec", "simulator.sh"}}),
             qPrintable(feed->lastOutput()));
}

void TestSettingsPage::init()
{
    data = std::make_unique<LauncherDataDir>();
    QVERIFY(data->isValid());
    QVERIFY(feed->writeUpdaterConfig(data->path()));
    dialog = std::make_unique<MenuDialog>();
    mainWindowIdle = true;
    connect(
        dialog.get(), &MenuDialog::isProgressStateIDLE, dialog.get(), [this] { return mainWindowIdle; },
        Qt::DirectConnection);
}

void TestSettingsPage::cleanup()
{
    dialog.reset();
    data.reset();
    QCOMPARE(updaterSemaphore.available(), updaterPermitCount);
}

void TestSettingsPage::install()
{
    kvupd::KVUPD* updater = updaterInstance();
    QVERIFY(updater);
    const kvupd::UPD_RESULT result = updater->installVersion(
        installedVersion.toStdString(), [](uint64_t, uint64_t, uint64_t) { return true; },
        [](kvupd::UPD_INSTALLATION_STAGE) {});
    QCOMPARE(kvupd::resultName(result), std::string("OK"));
    QVERIFY(!installationDirectory().isEmpty());
    // What the main window stores after an installation.
    const qint64 size = FileSystemUtility::instance().directorySize(installationDirectory());
    QVERIFY(size > 300000);
    LauncherSettings::instance().writeSetting("FILESYSTEM", "installationSize", qulonglong(size));
}

void TestSettingsPage::openSettingsPage()
{
    dialog->show();
    QVERIFY(dialog->openPage(MenuDialog::settingsPage));
}

QString TestSettingsPage::installationDirectory() const
{
    const std::optional<InstalledVersion> installed = findInstalledVersion();
    return installed ? installed->directory.absolutePath() : QString();
}

std::optional<qulonglong> TestSettingsPage::storedSize() const
{
    return LauncherSettings::instance().readSetting("FILESYSTEM", "installationSize", false, qulonglong(0));
}

std::optional<bool> TestSettingsPage::storedShowSpecial() const
{
    return LauncherSettings::instance().readSetting("VCS", "showSpecialVersions", false, false);
}

void TestSettingsPage::nothingInstalledShowsTheEmptyState()
{
    openSettingsPage();
    QCOMPARE(widget<QLabel>("installationSizeLabel")->text(), QString("0 байт"));
    QCOMPARE(widget<QPlainTextEdit>("installationPathTextEdit")->toPlainText(), QString("Не установлено"));
    QVERIFY(!widget<QPushButton>("checkFilesButton")->isEnabled());
    QVERIFY(!widget<QPushButton>("deleteSimulatorButton")->isEnabled());
    QVERIFY(!widget<QLabel>("settingsStatusLabel")->isVisible());
}

void TestSettingsPage::installedVersionIsShown_data()
{
    QTest::addColumn<bool>("idle");
    QTest::newRow("main window idle") << true;
    QTest::newRow("installation in progress") << false;
}

void TestSettingsPage::installedVersionIsShown()
{
    QFETCH(bool, idle);
    install();
    mainWindowIdle = idle;
    openSettingsPage();
    QCOMPARE(widget<QLabel>("installationSizeLabel")->text(), FileSystemUtility::instance().formatSize(*storedSize()));
    QVERIFY(widget<QLabel>("installationSizeLabel")->text().endsWith(" КБ"));
    QCOMPARE(widget<QPlainTextEdit>("installationPathTextEdit")->toPlainText(), installationDirectory());
    QCOMPARE(widget<QPushButton>("checkFilesButton")->isEnabled(), idle);
    QCOMPARE(widget<QPushButton>("deleteSimulatorButton")->isEnabled(), idle);
}

void TestSettingsPage::confirmedRemovalEmptiesThePage()
{
    install();
    const QString directory = installationDirectory();
    openSettingsPage();
    QSignalSpy removed(dialog.get(), &MenuDialog::onRemovingSimulatorSucceed);

    const auto question = testsupport::acceptNextReplyWindow();
    QTest::mouseClick(widget<QPushButton>("deleteSimulatorButton"), Qt::LeftButton);
    QVERIFY(question->answered);
    QCOMPARE(question->className, QString("ReplyWindow"));
    QCOMPARE(question->text, QString("Вы уверены, что хотите удалить текущую версию?"));

    QCOMPARE(removed.size(), 1);
    QCOMPARE(storedSize(), qulonglong(0));
    QVERIFY(!findInstalledVersion());
    QVERIFY(!QFileInfo::exists(directory));
    QCOMPARE(widget<QLabel>("installationSizeLabel")->text(), QString("0 байт"));
    QCOMPARE(widget<QPlainTextEdit>("installationPathTextEdit")->toPlainText(), QString("Не установлено"));
    QVERIFY(!widget<QPushButton>("deleteSimulatorButton")->isEnabled());
    QCOMPARE(updaterSemaphore.available(), 3);
}

void TestSettingsPage::declinedRemovalLeavesTheInstallation()
{
    install();
    const QString directory = installationDirectory();
    const std::optional<qulonglong> size = storedSize();
    openSettingsPage();
    QSignalSpy removed(dialog.get(), &MenuDialog::onRemovingSimulatorSucceed);

    const auto question = testsupport::declineNextReplyWindow();
    QTest::mouseClick(widget<QPushButton>("deleteSimulatorButton"), Qt::LeftButton);
    QVERIFY(question->answered);
    QCOMPARE(removed.size(), 0);
    QCOMPARE(installationDirectory(), directory);
    QCOMPARE(storedSize(), size);
    QCOMPARE(widget<QPlainTextEdit>("installationPathTextEdit")->toPlainText(), directory);
}

void TestSettingsPage::removalRefusedWhileInstalling()
{
    install();
    const QString directory = installationDirectory();
    openSettingsPage();
    QVERIFY(widget<QPushButton>("deleteSimulatorButton")->isEnabled());
    QSignalSpy removed(dialog.get(), &MenuDialog::onRemovingSimulatorSucceed);

    // The main window starts an installation while the page stays open.
    mainWindowIdle = false;
    const auto question = testsupport::declineNextReplyWindow(500);
    QTest::ignoreMessage(QtDebugMsg, "The app is not installed or some operation is in progress, please wait\n");
    QTest::mouseClick(widget<QPushButton>("deleteSimulatorButton"), Qt::LeftButton);
    QTest::qWait(700);
    QVERIFY(!question->answered);
    QCOMPARE(removed.size(), 0);
    QCOMPARE(installationDirectory(), directory);
}

void TestSettingsPage::failedRemovalIsOnlyLogged()
{
#ifndef Q_OS_UNIX
    QSKIP("Holds the library's lock with flock.");
#else
    install();
    const QString directory = installationDirectory();
    openSettingsPage();
    QSignalSpy removed(dialog.get(), &MenuDialog::onRemovingSimulatorSucceed);

    // Another process holding the library's lock makes the removal fail.
    const int lock = ::open(QFile::encodeName(data->filePath("kvupd/lock")).constData(), O_RDWR | O_CREAT, 0644);
    QVERIFY(lock >= 0);
    QCOMPARE(::flock(lock, LOCK_EX | LOCK_NB), 0);
    CapturedStandardError standardError;
    const auto question = testsupport::acceptNextReplyWindow();
    QTest::ignoreMessage(
        QtDebugMsg,
        qPrintable(QString("\"Causing an error while removing the current %1 version.\\n\"").arg(installedVersion)));
    QTest::mouseClick(widget<QPushButton>("deleteSimulatorButton"), Qt::LeftButton);
    ::close(lock);

    QVERIFY(question->answered);
    QCOMPARE(standardError.text(), QString("Exit code: UNKNOWN_ERROR"));
    QCOMPARE(removed.size(), 0);
    QCOMPARE(installationDirectory(), directory);
    QVERIFY(*storedSize() > 0);
    QCOMPARE(widget<QPlainTextEdit>("installationPathTextEdit")->toPlainText(), directory);
#endif
}

void TestSettingsPage::fileCheck_data()
{
    QTest::addColumn<bool>("damage");
    QTest::addColumn<bool>("idleWhenPressed");
    QTest::addColumn<QString>("status");
    QTest::newRow("clean files") << false << true << "Ошибки не найдены.";
    QTest::newRow("a byte changed on disk") << true << true << "Файлы повреждены. Возможно, требуется переустановка.";
    QTest::newRow("installation in progress") << true << false << "Внутренняя ошибка.";
}

void TestSettingsPage::fileCheck()
{
    QFETCH(bool, damage);
    QFETCH(bool, idleWhenPressed);
    QFETCH(QString, status);
    install();
    if (damage) {
        QFile file(QDir(installationDirectory()).filePath(simulatorFile));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(1000));
        QCOMPARE(file.write("x"), qint64(1));
    }
    openSettingsPage();
    mainWindowIdle = idleWhenPressed;
    if (damage && idleWhenPressed) {
        QTest::ignoreMessage(QtDebugMsg, "[checkFiles] Installed app files is broken. Please reinstall or fix.");
    }

    QTest::mouseClick(widget<QPushButton>("checkFilesButton"), Qt::LeftButton);
    auto* label = widget<QLabel>("settingsStatusLabel");
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), status);
    QCOMPARE(updaterSemaphore.available(), 3);
    // The page grew by the status line, and the dialog with it.
    auto* page = widget<QStackedWidget>("stackedWidget")->widget(0);
    QCOMPARE(dialog->maximumSize().height(),
             widget<QFrame>("windowControlsFrame")->height() + page->minimumSizeHint().height());
}

void TestSettingsPage::staleStatusLineIsHidden_data()
{
    QTest::addColumn<QString>("afterCheck");
    QTest::newRow("page opened again") << "reopen";
    QTest::newRow("dialog closed and opened again") << "close";
    QTest::newRow("version removed") << "remove";
}

void TestSettingsPage::staleStatusLineIsHidden()
{
    QFETCH(QString, afterCheck);
    install();
    QFile file(QDir(installationDirectory()).filePath(simulatorFile));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(1000));
    QCOMPARE(file.write("x"), qint64(1));
    file.close();
    openSettingsPage();
    QTest::ignoreMessage(QtDebugMsg, "[checkFiles] Installed app files is broken. Please reinstall or fix.");
    QTest::mouseClick(widget<QPushButton>("checkFilesButton"), Qt::LeftButton);
    auto* label = widget<QLabel>("settingsStatusLabel");
    QVERIFY(label->isVisible());
    const int heightWithStatus = dialog->maximumSize().height();

    if (afterCheck == "remove") {
        const auto question = testsupport::acceptNextReplyWindow();
        QTest::mouseClick(widget<QPushButton>("deleteSimulatorButton"), Qt::LeftButton);
        QVERIFY(question->answered);
        QVERIFY(!findInstalledVersion());
    } else {
        if (afterCheck == "close") {
            QTest::mouseClick(widget<QPushButton>("closeButton"), Qt::LeftButton);
        }
        openSettingsPage();
    }
    QVERIFY(label->isHidden());
    // The dialog fits the page without the line.
    auto* page = widget<QStackedWidget>("stackedWidget")->widget(0);
    QCOMPARE(dialog->maximumSize().height(),
             widget<QFrame>("windowControlsFrame")->height() + page->minimumSizeHint().height());
    QVERIFY(dialog->maximumSize().height() < heightWithStatus);
}

void TestSettingsPage::storedSpecialOptionChecksTheBox()
{
    LauncherSettings::instance().writeSetting("VCS", "showSpecialVersions", true);
    QSignalSpy reloads(dialog.get(), &MenuDialog::reloadConfigRequired);
    openSettingsPage();
    QVERIFY(widget<QCheckBox>("showSpecialCheckBox")->isChecked());
    QCOMPARE(storedShowSpecial(), true);
    QCOMPARE(reloads.size(), 1);

    // Opened again with the box already checked: nothing changes, nothing is reloaded.
    QVERIFY(dialog->openPage(MenuDialog::settingsPage));
    QCOMPARE(reloads.size(), 1);
}

void TestSettingsPage::togglingTheBoxStoresAndReloads()
{
    openSettingsPage();
    QCOMPARE(storedShowSpecial(), false);
    auto* box = widget<QCheckBox>("showSpecialCheckBox");
    QVERIFY(!box->isChecked());
    QSignalSpy reloads(dialog.get(), &MenuDialog::reloadConfigRequired);

    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    QVERIFY(box->isChecked());
    QCOMPARE(storedShowSpecial(), true);
    QCOMPARE(reloads.size(), 1);

    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    QCOMPARE(storedShowSpecial(), false);
    QCOMPARE(reloads.size(), 2);
}

void TestSettingsPage::partialStateChangesNothing()
{
    openSettingsPage();
    QSignalSpy reloads(dialog.get(), &MenuDialog::reloadConfigRequired);
    QTest::ignoreMessage(QtDebugMsg, "PartiallyChecked is not implemented");
    widget<QCheckBox>("showSpecialCheckBox")->setCheckState(Qt::PartiallyChecked);
    QCOMPARE(reloads.size(), 0);
    QCOMPARE(storedShowSpecial(), false);
}

QTEST_MAIN(TestSettingsPage)
#include "tst_settingspage.moc"
