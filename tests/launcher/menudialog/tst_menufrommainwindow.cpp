/*
 * Runs the menu dialog together with a real MainWindow, to check that the signals between them
 * refresh both sides after a removal, a changed option or an installation. A shared feed offers an
 * ordinary version with a changelog and a special one without. A test may install a version first,
 * then creates the window, clicks a side menu button and looks the dialog up among the top-level
 * widgets. Window, dialog and data directory are discarded after each test.
 */
#include "launcherdatadir.h"
#include "modaldialogs.h"
#include "testfeed.h"

#include "app/launchersettings.h"
#include "mainwindow/mainwindow.h"
#include "menudialog/menudialog.h"
#include "updater/updatergateway.h"
#include "widgets/semitransparentbutton.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <memory>

// The menu dialog as the user reaches it: through the main window's side menu, answering through its signals.
class TestMenuFromMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void removalFromTheSettingsPageRefreshesTheMainWindow();
    void specialVersionsOptionRefillsTheSelector();
    void installationHidesTheFileCheckResult();

private:
    void install(const QString& version);
    void openWindow();
    MenuDialog* openFromSideMenu(const QString& buttonName);
    QStringList selectorVersions() const;
    // A null parent gives null, as does a child that is missing or of another type, so lookups can
    // be chained from a window or dialog that was not found.
    template<typename T> static T* widgetOf(QWidget* parent, const QString& name)
    {
        return parent ? parent->findChild<T*>(name) : nullptr;
    }

    std::unique_ptr<QTemporaryDir> feedDir;
    std::unique_ptr<testsupport::TestFeed> feed;
    std::unique_ptr<LauncherDataDir> data;
    std::unique_ptr<MainWindow> window;
};

// Only 1.0.0 gets a changelog, and 1.1.0 is the version with a special name. The selector and
// history checks rest on this difference.
void TestMenuFromMainWindow::initTestCase()
{
    feedDir = std::make_unique<QTemporaryDir>();
    QVERIFY(feedDir->isValid());
    feed = std::make_unique<testsupport::TestFeed>(feedDir->path());
    const QMap<QString, QByteArray> files{{"simulator.sh", "#!/bin/sh\n"}, {"data/world.bin", "world"}};
    const QJsonObject changelog{{"fixes", QJsonArray{"the first fix"}}};
    QVERIFY2(feed->addVersion("1.0.0", files, QString(), "2024-03-05", changelog), qPrintable(feed->lastOutput()));
    QVERIFY2(feed->addVersion("1.1.0", files, "Special build", "2024-04-01"), qPrintable(feed->lastOutput()));
}

// The window is not created here, because some tests have to install a version before it starts
// and reads the state.
void TestMenuFromMainWindow::init()
{
    data = std::make_unique<LauncherDataDir>();
    QVERIFY(data->isValid());
    QVERIFY(feed->writeUpdaterConfig(data->path()));
}

void TestMenuFromMainWindow::cleanup()
{
    window.reset();
    // A dialog that outlives the window is still a top-level widget and would be found by
    // openFromSideMenu in the next test. The loop runs over a returned copy of the list, so
    // deleting widgets inside it does not disturb the iteration.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<MenuDialog*>(widget)) {
            delete widget;
        }
    }
    data.reset();
    QCOMPARE(updaterSemaphore.available(), updaterPermitCount);
}

// Installs directly through the updater, without the window. Called before openWindow, it lets the
// window start with the version already present.
void TestMenuFromMainWindow::install(const QString& version)
{
    const kvupd::UPD_RESULT result = updaterInstance()->installVersion(
        version.toStdString(), [](uint64_t, uint64_t, uint64_t) { return true; }, [](kvupd::UPD_INSTALLATION_STAGE) {});
    QCOMPARE(kvupd::resultName(result), std::string("OK"));
    // The size is written by hand to give the settings page a value other than zero, so that "0
    // байт" after the removal is a real change.
    LauncherSettings::instance().writeSetting("FILESYSTEM", "installationSize", qulonglong(4096));
}

void TestMenuFromMainWindow::openWindow()
{
    window = std::make_unique<MainWindow>();
    window->show();
}

// The click is handled before mouseClick returns, so the dialog can be looked up straight away. A
// hidden dialog is found too, which lets a test compare pointers to see that the same one is
// reused.
MenuDialog* TestMenuFromMainWindow::openFromSideMenu(const QString& buttonName)
{
    auto* button = widgetOf<QPushButton>(window.get(), buttonName);
    if (!button) {
        return nullptr;
    }
    QTest::mouseClick(button, Qt::LeftButton);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<MenuDialog*>(widget)) {
            return dialog;
        }
    }
    return nullptr;
}

// Reads the item data, not the displayed text, in the order of the selector. Without a window or a
// selector the list is empty.
QStringList TestMenuFromMainWindow::selectorVersions() const
{
    QStringList versions;
    auto* selector = widgetOf<QComboBox>(window.get(), "versionsComboBox");
    for (int i = 0; selector && i < selector->count(); ++i) {
        versions << selector->itemData(i).toString();
    }
    return versions;
}

void TestMenuFromMainWindow::removalFromTheSettingsPageRefreshesTheMainWindow()
{
    install("1.0.0");
    openWindow();
    auto* installedLabel = widgetOf<QLabel>(window.get(), "currentInstalledVersionLabel");
    QVERIFY(installedLabel);
    QCOMPARE(installedLabel->text(), QString("v. 1.0.0"));

    MenuDialog* dialog = openFromSideMenu("settingsButton");
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(widgetOf<QStackedWidget>(dialog, "stackedWidget")->currentIndex(), 0);
    auto* removeButton = widgetOf<QPushButton>(dialog, "deleteSimulatorButton");
    // Enabled: the main window answered that no installation runs.
    QVERIFY(removeButton->isEnabled());

    // The answer has to be prepared before the click, because the question window is modal and the
    // click does not return until it is closed.
    const auto question = testsupport::acceptNextReplyWindow();
    QTest::mouseClick(removeButton, Qt::LeftButton);
    QVERIFY(question->answered);
    // The label belongs to the main window and the two fields below to the dialog, so one removal
    // has to reach both.
    QCOMPARE(installedLabel->text(), QString("Не установлен"));
    QCOMPARE(widgetOf<QPlainTextEdit>(dialog, "installationPathTextEdit")->toPlainText(), QString("Не установлено"));
    QCOMPARE(widgetOf<QLabel>(dialog, "installationSizeLabel")->text(), QString("0 байт"));
}

void TestMenuFromMainWindow::specialVersionsOptionRefillsTheSelector()
{
    openWindow();
    // The special version is in the feed but hidden while the option is off.
    QCOMPARE(selectorVersions(), QStringList{"1.0.0"});

    // The version history of the feed: the special version has no description of its own.
    MenuDialog* dialog = openFromSideMenu("versionHistoryButton");
    QVERIFY(dialog);
    QCOMPARE(widgetOf<QStackedWidget>(dialog, "stackedWidget")->currentIndex(), 2);
    const auto buttons = widgetOf<QFrame>(dialog, "versionButtonsFrame")
                             ->findChildren<SemiTransparentButton*>(Qt::FindDirectChildrenOnly);
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons.first()->text(), QString("1.0.0"));
    QTest::mouseClick(widgetOf<QPushButton>(dialog, "closeButton"), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());

    // The spy is attached after the first opening, so the counts below start from the reopening of
    // the dialog.
    QSignalSpy reloads(dialog, &MenuDialog::reloadConfigRequired);
    // The setting is changed outside the dialog. Opening the settings page has to pick it up, tick
    // the box and request one reload, after which the selector lists 1.1.0 as well.
    LauncherSettings::instance().writeSetting("VCS", "showSpecialVersions", true);
    QCOMPARE(openFromSideMenu("settingsButton"), dialog);
    QVERIFY(widgetOf<QCheckBox>(dialog, "showSpecialCheckBox")->isChecked());
    QCOMPARE(reloads.size(), 1);
    QCOMPARE(selectorVersions(), (QStringList{"1.1.0", "1.0.0"}));

    auto* box = widgetOf<QCheckBox>(dialog, "showSpecialCheckBox");
    // The click goes near the left edge, on the box itself. The centre of a wide check box may lie
    // beyond its indicator and text, where a click has no effect.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    QCOMPARE(reloads.size(), 2);
    QCOMPARE(selectorVersions(), QStringList{"1.0.0"});
}

void TestMenuFromMainWindow::installationHidesTheFileCheckResult()
{
    install("1.0.0");
    openWindow();
    MenuDialog* dialog = openFromSideMenu("settingsButton");
    QVERIFY(dialog);
    QTest::mouseClick(widgetOf<QPushButton>(dialog, "checkFilesButton"), Qt::LeftButton);
    auto* status = widgetOf<QLabel>(dialog, "settingsStatusLabel");
    QVERIFY(status->isVisible());
    QCOMPARE(status->text(), QString("Ошибки не найдены."));
    // Taken while the status line is visible, to be compared with the height after it is hidden.
    const int heightWithStatus = dialog->maximumSize().height();

    // Removed behind the window's back, so that the run button installs the version again.
    QCOMPARE(kvupd::resultName(updaterInstance()->removeVersion("1.0.0")), std::string("OK"));
    // Prepared before the run button is clicked, so the closing window is answered whenever it
    // appears. The installation goes on after the click has returned, hence the wait of up to
    // 60000 ms, during which events are processed.
    const testsupport::ModalDialogAnswer finished = testsupport::closeNextWarningWindow(60000);
    QTest::mouseClick(widgetOf<QPushButton>(window.get(), "runSimulatorButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(finished->answered, 60000);
    QCOMPARE(finished->text, QString("Загружено!"));
    QVERIFY(dialog->isVisible());
    // isHidden tells that the label itself was hidden, while a false isVisible could also come
    // from a hidden parent. The smaller maximum height shows that the dialog was fitted again
    // without the status line.
    QVERIFY(status->isHidden());
    QVERIFY(dialog->maximumSize().height() < heightWithStatus);
}

QTEST_MAIN(TestMenuFromMainWindow)
#include "tst_menufrommainwindow.moc"
