// The settings page shows its texts whole: the installation path and the status line, at every width the dialog
// takes for them.
#include "launcherdatadir.h"
#include "modaldialogs.h"
#include "testfeed.h"

#include "app/filesystemutility.h"
#include "app/launchersettings.h"
#include "menudialog/menudialog.h"
#include "updater/updatergateway.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <memory>

namespace {

const QString installedVersion = "1.0.0";
const QString damagedFile = "data/world.bin";

QString deepFolder(int levels)
{
    QStringList names;
    for (int level = 0; level < levels; ++level) {
        names << QString("Папка уровня %1").arg(level);
    }
    return names.join('/');
}

// Where the widget's contents start, in the coordinates of its window.
int contentsLeft(const QWidget* widget)
{
    return widget->mapTo(widget->window(), widget->contentsRect().topLeft()).x();
}

} // namespace

class TestSettingsLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void pathFieldShowsTheWholePath_data();
    void pathFieldShowsTheWholePath();
    void statusLineShowsTheWholeText_data();
    void statusLineShowsTheWholeText();

private:
    void startIn(const QString& subdirectory);
    void install();
    void damageInstallation();
    void checkFiles();
    void removeInstallation();
    template<typename T> T* widget(const QString& name) const { return dialog->findChild<T*>(name); }
    QString installationDirectory() const;
    bool statusFits() const;

    std::unique_ptr<QTemporaryDir> feedDir;
    std::unique_ptr<testsupport::TestFeed> feed;
    std::unique_ptr<LauncherDataDir> data;
    std::unique_ptr<MenuDialog> dialog;
};

void TestSettingsLayout::initTestCase()
{
    feedDir = std::make_unique<QTemporaryDir>();
    QVERIFY(feedDir->isValid());
    feed = std::make_unique<testsupport::TestFeed>(feedDir->path());
    const QMap<QString, QByteArray> files{{"simulator.sh", "#!/bin/sh\necho simulator\n"},
                                          {damagedFile, QByteArray(3000, 'w')}};
    QVERIFY2(feed->addVersion(installedVersion, files, QString(), "2024-03-05", QJsonObject(),
                              {{"default_exec", "simulator.sh"}}),
             qPrintable(feed->lastOutput()));
}

void TestSettingsLayout::cleanup()
{
    dialog.reset();
    data.reset();
    QCOMPARE(updaterSemaphore.available(), updaterPermitCount);
}

void TestSettingsLayout::startIn(const QString& subdirectory)
{
    data = std::make_unique<LauncherDataDir>(subdirectory);
    QVERIFY(data->isValid());
    QVERIFY(feed->writeUpdaterConfig(data->path()));
    dialog = std::make_unique<MenuDialog>();
    connect(
        dialog.get(), &MenuDialog::isProgressStateIDLE, dialog.get(), [] { return true; }, Qt::DirectConnection);
}

void TestSettingsLayout::install()
{
    const kvupd::UPD_RESULT result = updaterInstance()->installVersion(
        installedVersion.toStdString(), [](uint64_t, uint64_t, uint64_t) { return true; },
        [](kvupd::UPD_INSTALLATION_STAGE) {});
    QCOMPARE(kvupd::resultName(result), std::string("OK"));
    const qint64 size = FileSystemUtility::instance().directorySize(installationDirectory());
    LauncherSettings::instance().writeSetting("FILESYSTEM", "installationSize", qulonglong(size));
}

void TestSettingsLayout::damageInstallation()
{
    QFile file(QDir(installationDirectory()).filePath(damagedFile));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QCOMPARE(file.write("x"), qint64(1));
}

void TestSettingsLayout::checkFiles()
{
    QTest::ignoreMessage(QtDebugMsg, "[checkFiles] Installed app files is broken. Please reinstall or fix.");
    QTest::mouseClick(widget<QPushButton>("checkFilesButton"), Qt::LeftButton);
    QCOMPARE(widget<QLabel>("settingsStatusLabel")->text(),
             QString("Файлы повреждены. Возможно, требуется переустановка."));
}

void TestSettingsLayout::removeInstallation()
{
    const auto question = testsupport::acceptNextReplyWindow();
    QTest::mouseClick(widget<QPushButton>("deleteSimulatorButton"), Qt::LeftButton);
    QVERIFY(question->answered);
    QCOMPARE(widget<QPlainTextEdit>("installationPathTextEdit")->toPlainText(), QString("Не установлено"));
}

QString TestSettingsLayout::installationDirectory() const
{
    const std::optional<InstalledVersion> installed = findInstalledVersion();
    return installed ? installed->directory.absolutePath() : QString();
}

// The status line's text fits into it, inside the dialog, and starts where the rows above it start.
bool TestSettingsLayout::statusFits() const
{
    const auto* label = widget<QLabel>("settingsStatusLabel");
    const int right = label->mapTo(dialog.get(), QPoint(label->width(), 0)).x();
    const int bottom = label->mapTo(dialog.get(), QPoint(0, label->height())).y();
    const int buttonsTop = widget<QWidget>("actionContainer")->mapTo(dialog.get(), QPoint(0, 0)).y();
    const bool textFits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                            : label->sizeHint().width() <= label->width();
    return label->isVisible() && textFits && right <= dialog->width() && bottom <= buttonsTop
        && contentsLeft(label) == contentsLeft(widget<QLabel>("sizeLabel"));
}

void TestSettingsLayout::pathFieldShowsTheWholePath_data()
{
    QTest::addColumn<QString>("subdirectory");
    QTest::addColumn<bool>("install");
    QTest::addColumn<bool>("longerThanTheScreen");
    QTest::newRow("nothing installed") << QString() << false << false;
    QTest::newRow("installed") << QString() << true << false;
    QTest::newRow("path longer than the screen") << deepFolder(12) << true << true;
}

void TestSettingsLayout::pathFieldShowsTheWholePath()
{
    QFETCH(QString, subdirectory);
    QFETCH(bool, install);
    QFETCH(bool, longerThanTheScreen);
    startIn(subdirectory);
    if (install) {
        this->install();
    }

    dialog->show();
    QVERIFY(dialog->openPage(MenuDialog::settingsPage));
    auto* field = widget<QPlainTextEdit>("installationPathTextEdit");
    QCOMPARE(field->toPlainText(), install ? installationDirectory() : QString("Не установлено"));
    const QRect screen = dialog->screen()->availableGeometry();
    QTRY_COMPARE(dialog->size(), dialog->maximumSize());
    QVERIFY(dialog->width() <= screen.width());
    if (longerThanTheScreen) {
        // Too long to show whole on this screen: the tooltip has it.
        QCOMPARE(field->toolTip(), field->toPlainText());
        return;
    }
    // Nothing left to scroll to: the whole text is in view.
    QTRY_COMPARE(field->horizontalScrollBar()->maximum(), 0);
    QVERIFY(field->mapTo(dialog.get(), QPoint(field->width(), 0)).x() <= dialog->width());
    QVERIFY(field->toolTip().isEmpty());

    // Opened again after the installation went away, the dialog fits the shorter text.
    if (install) {
        removeInstallation();
        QTRY_COMPARE(dialog->size(), dialog->maximumSize());
        QTRY_COMPARE(field->horizontalScrollBar()->maximum(), 0);
        QVERIFY(dialog->width() < screen.width());
    }
}

void TestSettingsLayout::statusLineShowsTheWholeText_data()
{
    QTest::addColumn<QString>("subdirectory");
    QTest::newRow("beside the installation path") << QString();
    QTest::newRow("beside a long installation path") << deepFolder(3);
}

void TestSettingsLayout::statusLineShowsTheWholeText()
{
    QFETCH(QString, subdirectory);
    startIn(subdirectory);
    install();
    damageInstallation();
    dialog->show();
    QVERIFY(dialog->openPage(MenuDialog::settingsPage));

    checkFiles();
    QTRY_VERIFY(statusFits());
    // Opened again, the page shows no check of an earlier state, and the dialog fits it without the line.
    QVERIFY(dialog->openPage(MenuDialog::bugReportPage));
    QVERIFY(dialog->openPage(MenuDialog::settingsPage));
    QVERIFY(widget<QLabel>("settingsStatusLabel")->isHidden());
    QTRY_COMPARE(dialog->size(), dialog->maximumSize());
}

QTEST_MAIN(TestSettingsLayout)
#include "tst_settingslayout.moc"
