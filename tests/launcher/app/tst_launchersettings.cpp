#include "app/filesystemutility.h"
#include "app/launchersettings.h"
#include "fullfilesystem.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestLauncherSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void constructorWritesThreeDefaults();
    void writeDefaultStoresButReturnsNothing_data();
    void writeDefaultStoresButReturnsNothing();
    void readWithoutWriteDefaultLeavesFileUnchanged();
    void nonNumericSizeReadsAsZero();
    void valuesSurviveTheFile_data();
    void valuesSurviveTheFile();
    void boolStoredAsTextReadsAsBool();
    void handEditWhileRunningIsKept_data();
    void handEditWhileRunningIsKept();
    void fullDiskKeepsTheEarlierFile_data();
    void fullDiskKeepsTheEarlierFile();
    void writePastFileSizeLimitKeepsTheEarlierFile();
    void fullDiskKeepsAHandEdit();

private:
    QString configPath() const { return dataDir->filePath("config.ini"); }
    QByteArray configText() const;
    // As a user editing the file between two runs.
    void replaceConfigByHand(const QByteArray& text);
    // Writes what the store holds and starts over on the same file, as a new run would.
    static void restart() { LauncherSettings::instance().reopenForTesting(); }

    std::unique_ptr<QTemporaryDir> dataDir;
};

void TestLauncherSettings::init()
{
    dataDir = std::make_unique<QTemporaryDir>();
    QVERIFY(dataDir->isValid());
    FileSystemUtility::setApplicationDirForTesting(dataDir->path());
    restart();
}

void TestLauncherSettings::cleanup()
{
    // Leave the store clean (nothing pending) before its directory goes, so nothing is written later.
    restart();
    dataDir.reset();
}

QByteArray TestLauncherSettings::configText() const
{
    QFile file(configPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

void TestLauncherSettings::replaceConfigByHand(const QByteArray& text)
{
    restart();
    QFile file(configPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
    file.close();
    restart();
}

void TestLauncherSettings::constructorWritesThreeDefaults()
{
    restart();
    QSettings file(configPath(), QSettings::IniFormat);
    QCOMPARE(file.childGroups(), (QStringList{"FILESYSTEM", "STATE", "VCS"}));
    QCOMPARE(file.value("VCS/availableVersions").toStringList(), QStringList{QString()});
    QCOMPARE(file.value("FILESYSTEM/installationSize").toULongLong(), qulonglong(0));
    QCOMPARE(file.value("STATE/bShouldRequestDescriptions").toString(), QString("true"));
    QVERIFY(!file.contains("VCS/showSpecialVersions"));
    QVERIFY(!file.contains("STATE/bShouldHideNewUpdateNotification"));

    auto& store = LauncherSettings::instance();
    QCOMPARE(store.readSetting("VCS", "availableVersions", true, QStringList()), QStringList{QString()});
    QCOMPARE(store.readSetting("FILESYSTEM", "installationSize", true, qulonglong(7)), qulonglong(0));
    QCOMPARE(store.readSetting("STATE", "bShouldRequestDescriptions", true, false), true);
}

void TestLauncherSettings::writeDefaultStoresButReturnsNothing_data()
{
    QTest::addColumn<bool>("restartBetween");
    QTest::newRow("in the same run") << false;
    QTest::newRow("in the next run") << true;
}

void TestLauncherSettings::writeDefaultStoresButReturnsNothing()
{
    QFETCH(bool, restartBetween);
    auto& store = LauncherSettings::instance();
    QCOMPARE(store.readSetting("VCS", "showSpecialVersions", true, true), std::nullopt);
    QCOMPARE(store.readSetting("STATE", "bShouldHideNewUpdateNotification", true, false), std::nullopt);
    QCOMPARE(store.readSetting("VCS", "knownVersions", true, QStringList{"1.0.0", "1.1.0"}), std::nullopt);
    if (restartBetween) {
        restart();
    }
    QCOMPARE(store.readSetting("VCS", "showSpecialVersions", true, false), true);
    QCOMPARE(store.readSetting("STATE", "bShouldHideNewUpdateNotification", true, true), false);
    QCOMPARE(store.readSetting("VCS", "knownVersions", false, QStringList()), (QStringList{"1.0.0", "1.1.0"}));
}

void TestLauncherSettings::readWithoutWriteDefaultLeavesFileUnchanged()
{
    restart();
    const QByteArray before = configText();
    QVERIFY(!before.isEmpty());
    auto& store = LauncherSettings::instance();
    QCOMPARE(store.readSetting("VCS", "showSpecialVersions", false, true), std::nullopt);
    QCOMPARE(store.readSetting("NEW", "size", false, qulonglong(5)), std::nullopt);
    QCOMPARE(store.readSetting("VCS", "showSpecialVersions", false, true), std::nullopt);
    restart();
    QCOMPARE(configText(), before);
}

void TestLauncherSettings::nonNumericSizeReadsAsZero()
{
    replaceConfigByHand("[FILESYSTEM]\ninstallationSize=twelve\n");
    QCOMPARE(LauncherSettings::instance().readSetting("FILESYSTEM", "installationSize", true, qulonglong(9)),
             qulonglong(0));
}

void TestLauncherSettings::valuesSurviveTheFile_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::newRow("empty list") << QStringList();
    QTest::newRow("one empty string") << QStringList{QString()};
    QTest::newRow("one version") << QStringList{"1.0.0"};
    QTest::newRow("versions with a comma and quotes") << QStringList{"1.0.0", "2.0.0-rc,1", "\"x\""};
}

void TestLauncherSettings::valuesSurviveTheFile()
{
    QFETCH(QStringList, list);
    auto& store = LauncherSettings::instance();
    store.writeSetting("VCS", "availableVersions", list);
    store.writeSetting("FILESYSTEM", "installationSize", qulonglong(5368709120));
    store.writeSetting("VCS", "showSpecialVersions", true);
    restart();
    QCOMPARE(store.readSetting("VCS", "availableVersions", true, QStringList{"default"}), list);
    QCOMPARE(store.readSetting("FILESYSTEM", "installationSize", true, qulonglong(0)), qulonglong(5368709120));
    QCOMPARE(store.readSetting("VCS", "showSpecialVersions", true, false), true);
}

void TestLauncherSettings::boolStoredAsTextReadsAsBool()
{
    replaceConfigByHand("[STATE]\nbShouldRequestDescriptions=false\n");
    auto& store = LauncherSettings::instance();
    QCOMPARE(store.readSetting("STATE", "bShouldRequestDescriptions", true, true), false);
}

void TestLauncherSettings::handEditWhileRunningIsKept_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("edited");
    QTest::addColumn<QString>("writtenKey");
    QTest::addColumn<QVariant>("written");
    // Lines of config.ini, during the run and after it.
    QTest::addColumn<QByteArrayList>("expected");
    const QByteArray descriptions = "bShouldRequestDescriptions=true";
    const QByteArray noDescriptions = "bShouldRequestDescriptions=false";
    QTest::newRow("another key written after the edit")
        << descriptions << noDescriptions << "VCS/showSpecialVersions" << QVariant(true)
        << QByteArrayList{noDescriptions, "showSpecialVersions=true"};
    QTest::newRow("another key of the same group written after the edit")
        << descriptions << noDescriptions << "STATE/bShouldHideNewUpdateNotification" << QVariant(true)
        << QByteArrayList{noDescriptions, "bShouldHideNewUpdateNotification=true"};
    QTest::newRow("nothing written after the edit")
        << descriptions << noDescriptions << QString() << QVariant() << QByteArrayList{noDescriptions};
    // Both changed the key: the launcher's later write wins.
    QTest::newRow("the edited key written after the edit")
        << QByteArray("installationSize=0") << QByteArray("installationSize=99") << "FILESYSTEM/installationSize"
        << QVariant(qulonglong(7)) << QByteArrayList{"installationSize=7", descriptions};
}

void TestLauncherSettings::handEditWhileRunningIsKept()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, edited);
    QFETCH(QString, writtenKey);
    QFETCH(QVariant, written);
    QFETCH(QByteArrayList, expected);
    auto& store = LauncherSettings::instance();
    store.writeSetting("VCS", "availableVersions", QStringList{"1.0.0", "1.1.0"});
    QCoreApplication::sendPostedEvents();
    QByteArray text = configText();
    QVERIFY2(text.contains(before), text.constData());

    // As a text editor saves it while the launcher runs.
    text.replace(before, edited);
    QFile file(configPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
    file.close();

    const QString group = writtenKey.section('/', 0, 0);
    const QString key = writtenKey.section('/', 1);
    if (written.metaType() == QMetaType::fromType<bool>()) {
        store.writeSetting(group, key, written.toBool());
    } else if (written.isValid()) {
        store.writeSetting(group, key, written.toULongLong());
    }
    expected << "availableVersions=1.0.0, 1.1.0";
    // Written through during the run, not held back until exit; then kept at exit.
    for (bool atExit : {false, true}) {
        if (atExit) {
            restart();
        } else {
            QCoreApplication::sendPostedEvents();
        }
        const QByteArrayList lines = configText().split('\n');
        for (const QByteArray& line : std::as_const(expected)) {
            QVERIFY2(lines.contains(line),
                     qPrintable(line + (atExit ? " at exit:\n" : " in the run:\n") + configText()));
        }
    }
}

void TestLauncherSettings::fullDiskKeepsTheEarlierFile_data()
{
    QTest::addColumn<qint64>("spare");
    QTest::addColumn<bool>("writeDuringRun");
    QTest::addColumn<bool>("spaceBackBeforeExit");
    // With one page left Qt's lock file fits, and the settings file's own write is the one that fails.
    constexpr qint64 page = 4096;
    QTest::newRow("written at exit") << page << false << false;
    QTest::newRow("written during the run") << page << true << false;
    QTest::newRow("written during the run, space back before exit") << page << true << true;
    QTest::newRow("not even the lock file fits") << qint64(0) << true << false;
}

void TestLauncherSettings::fullDiskKeepsTheEarlierFile()
{
    QFETCH(qint64, spare);
    QFETCH(bool, writeDuringRun);
    QFETCH(bool, spaceBackBeforeExit);
    FullFileSystem disk;
    if (!disk.isMounted()) {
        QSKIP(qPrintable(disk.skipReason()));
    }
    FileSystemUtility::setApplicationDirForTesting(disk.path());
    // Also when a check fails: leave the mount with nothing pending before it goes.
    const auto leaveMount = qScopeGuard([&] {
        disk.release();
        FileSystemUtility::setApplicationDirForTesting(dataDir->path());
        restart();
    });
    const QString path = disk.filePath("config.ini");
    auto& store = LauncherSettings::instance();
    restart();
    store.writeSetting("FILESYSTEM", "installationSize", qulonglong(5368709120));
    store.writeSetting("VCS", "availableVersions", QStringList{"1.0.0", "1.1.0"});
    restart();
    QFile earlierFile(path);
    QVERIFY(earlierFile.open(QIODevice::ReadOnly));
    const QByteArray earlier = earlierFile.readAll();
    earlierFile.close();
    QVERIFY(earlier.contains("5368709120"));

    QVERIFY(disk.fill(spare));
    store.writeSetting("FILESYSTEM", "installationSize", qulonglong(7));
    store.writeSetting("VCS", "showSpecialVersions", true);
    if (writeDuringRun) {
        // Qt writes the changes when their update event arrives.
        QCoreApplication::sendPostedEvents();
        QVERIFY(earlierFile.open(QIODevice::ReadOnly));
        QCOMPARE(earlierFile.readAll(), earlier);
        earlierFile.close();
        QCOMPARE(store.readSetting("FILESYSTEM", "installationSize", false, qulonglong(0)), qulonglong(7));
        QCOMPARE(store.readSetting("VCS", "showSpecialVersions", false, false), true);
    }
    if (spaceBackBeforeExit) {
        disk.release();
    }
    restart();

    if (spaceBackBeforeExit) {
        QCOMPARE(store.readSetting("FILESYSTEM", "installationSize", false, qulonglong(0)), qulonglong(7));
        QCOMPARE(store.readSetting("VCS", "showSpecialVersions", false, false), true);
        QCOMPARE(store.readSetting("VCS", "availableVersions", false, QStringList()), (QStringList{"1.0.0", "1.1.0"}));
    } else {
        // What the next run reads; this process's Qt may still hold the unwritten values.
        QVERIFY(earlierFile.open(QIODevice::ReadOnly));
        QCOMPARE(earlierFile.readAll(), earlier);
    }
}

void TestLauncherSettings::writePastFileSizeLimitKeepsTheEarlierFile()
{
#ifdef Q_OS_LINUX
    auto& store = LauncherSettings::instance();
    store.writeSetting("FILESYSTEM", "installationSize", qulonglong(5368709120));
    restart();
    const QByteArray earlier = configText();
    QVERIFY(earlier.size() < 512);

    QStringList manyVersions;
    for (int i = 0; i < 200; ++i) {
        manyVersions << QString("1.%1.0").arg(i);
    }
    {
        // The longer file is cut at the limit, the earlier one still fits under it.
        FileSizeLimit limit(1024);
        QVERIFY(limit.isActive());
        store.writeSetting("VCS", "availableVersions", manyVersions);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(configText(), earlier);
        QCOMPARE(store.readSetting("VCS", "availableVersions", false, QStringList()), manyVersions);
        restart();
        QCOMPARE(configText(), earlier);
    }
    QCOMPARE(store.readSetting("FILESYSTEM", "installationSize", false, qulonglong(0)), qulonglong(5368709120));
    QCOMPARE(store.readSetting("VCS", "availableVersions", false, QStringList()), QStringList{QString()});
#else
    QSKIP("the file size limit is a Linux resource limit");
#endif
}

void TestLauncherSettings::fullDiskKeepsAHandEdit()
{
    FullFileSystem disk;
    if (!disk.isMounted()) {
        QSKIP(qPrintable(disk.skipReason()));
    }
    FileSystemUtility::setApplicationDirForTesting(disk.path());
    const auto leaveMount = qScopeGuard([&] {
        disk.release();
        FileSystemUtility::setApplicationDirForTesting(dataDir->path());
        restart();
    });
    auto& store = LauncherSettings::instance();
    restart();
    store.writeSetting("VCS", "availableVersions", QStringList{"1.0.0", "1.1.0"});
    QCoreApplication::sendPostedEvents();
    QFile file(disk.filePath("config.ini"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray edited = file.readAll();
    file.close();
    QVERIFY(edited.contains("bShouldRequestDescriptions=true"));
    edited.replace("bShouldRequestDescriptions=true", "bShouldRequestDescriptions=false");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(edited), edited.size());
    file.close();

    // The write that fails keeps the edited file, and the retry at exit does not undo the edit.
    QVERIFY(disk.fill(4096));
    store.writeSetting("FILESYSTEM", "installationSize", qulonglong(5368709120));
    QCoreApplication::sendPostedEvents();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), edited);
    file.close();
    disk.release();
    restart();
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArrayList lines = file.readAll().split('\n');
    QVERIFY(lines.contains("bShouldRequestDescriptions=false"));
    QVERIFY(lines.contains("installationSize=5368709120"));
    QVERIFY(lines.contains("availableVersions=1.0.0, 1.1.0"));
}

QTEST_GUILESS_MAIN(TestLauncherSettings)
#include "tst_launchersettings.moc"
