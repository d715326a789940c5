#include <QtTest>

#include "capturedlog.h"
#include "kvupd.h"
#include "testfeed.h"
#include "testsupport.h"

using kvtest::CapturedLog;
using kvtest::randomBytes;
using kvtest::readWholeFile;
using kvtest::writeWholeFile;

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

QMap<QString, QByteArray> versionFiles(quint32 seed, int count, qsizetype size)
{
    QMap<QString, QByteArray> files{{"bin/korvane-sim", "#!/bin/sh\necho " + QByteArray::number(seed) + "\n"}};
    for (int i = 0; i < count; ++i)
        files[QString("data/pack%1.bin").arg(i)] = randomBytes(size, seed * 100 + static_cast<quint32>(i));
    return files;
}

int entriesIn(const QString& directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size();
}

int filesUnder(const QString& directory)
{
    int count = 0;
    QDirIterator it(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

} // namespace

class TestKvctl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void commandsAndExitStatuses();
    void usageErrors_data();
    void usageErrors();
    void killDuringInstallation_data();
    void killDuringInstallation();
    void secondProcessIsRefusedWhileTheLockIsHeld();

private:
    Run kvctl(const QStringList& arguments, const QString& rootDirectory = QString());
    QString root() const { return rootDir->path(); }

    QTemporaryDir feedDir;
    std::unique_ptr<testsupport::TestFeed> feed;
    std::unique_ptr<QTemporaryDir> rootDir;
};

void TestKvctl::initTestCase()
{
    feed = std::make_unique<testsupport::TestFeed>(feedDir.filePath("publisher"));
    QVERIFY2(feed->addVersion("1.0.0", versionFiles(1, 12, 1024 * 1024), QString(), "2024-01-01", {},
                              {{"default_exec", "bin/korvane-sim"}}),
             qPrintable(feed->lastOutput()));
    QVERIFY2(feed->addVersion("1.1.0", versionFiles(2, 24, 1024 * 1024), QString(), "2024-02-01", {},
                              {{"default_exec", "bin/korvane-sim"}}),
             qPrintable(feed->lastOutput()));
}

void TestKvctl::init()
{
    rootDir = std::make_unique<QTemporaryDir>();
    QVERIFY(rootDir->isValid());
}

Run TestKvctl::kvctl(const QStringList& arguments, const QString& rootDirectory)
{
    QProcess process;
    process.start(testsupport::programPath("kvctl"),
                  QStringList{"--root", rootDirectory.isEmpty() ? root() : rootDirectory} + arguments);
    process.closeWriteChannel();
    Run run;
    if (!process.waitForFinished(120000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

void TestKvctl::commandsAndExitStatuses()
{
    // --feed and --public-key alone are enough: no kvupd.json in this root.
    const QStringList feedOptions{"--feed", feed->url(), "--public-key", feed->publicKey()};
    Run run = kvctl({"--offline", "list"});
    QCOMPARE(run.exitCode, int(kvupd::NOT_FOUND));
    QCOMPARE(run.out.trimmed(), QByteArray("null"));

    run = kvctl(feedOptions + QStringList{"list"});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject versions = QJsonDocument::fromJson(run.out).object();
    QVERIFY(versions.contains("1.0.0") && versions.contains("1.1.0"));
    QCOMPARE(versions["1.1.0"].toObject()["date"].toString(), QString("2024-02-01"));

    run = kvctl({"installed"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.isEmpty());

    run = kvctl(feedOptions + QStringList{"install", "1.0.0"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.contains("stage: 1") && run.err.contains("stage: 3") && run.err.contains("progress: "), run.err);
    QCOMPARE(kvctl(feedOptions + QStringList{"install", "7.7.7"}).exitCode, int(kvupd::NOT_FOUND));

    run = kvctl({"installed"});
    QCOMPARE(run.exitCode, 0);
    const QList<QByteArray> fields = run.out.trimmed().split('\t');
    QCOMPARE(fields.size(), 2);
    QCOMPARE(fields[0], QByteArray("1.0.0"));
    const QString directory = QString::fromUtf8(fields[1]);
    QVERIFY(QFileInfo(directory).isDir());

    run = kvctl({"exec-path", "1.0.0"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.out.trimmed()), QDir(directory).filePath("bin/korvane-sim"));
    QCOMPARE(kvctl({"exec-path", "1.0.0", "default_exec"}).exitCode, 0);
    QCOMPARE(kvctl({"exec-path", "1.0.0", "editor"}).exitCode, int(kvupd::APP_DEFINITION_ERROR));
    QCOMPARE(kvctl({"exec-path", "1.1.0"}).exitCode, int(kvupd::NOT_FOUND));

    QCOMPARE(kvctl({"check", "1.0.0"}).exitCode, 0);
    QVERIFY(writeWholeFile(QDir(directory).filePath("data/pack3.bin"), "damaged"));
    run = kvctl({"check", "1.0.0"});
    QCOMPARE(run.exitCode, 12);
    QVERIFY2(run.err.contains("data/pack3.bin"), run.err);
    QCOMPARE(kvctl({"check", "1.1.0"}).exitCode, int(kvupd::NOT_FOUND));

    // Offline, the stored catalogue serves; a file:// feed is no network, so a repair still works.
    run = kvctl(feedOptions + QStringList{"--offline", "install", "1.0.0"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(kvctl({"check", "1.0.0"}).exitCode, 0);

    QCOMPARE(kvctl({"clean"}).exitCode, 0);
    QCOMPARE(kvctl({"clean", "0"}).exitCode, 0);
    QCOMPARE(kvctl({"remove", "1.0.0"}).exitCode, 0);
    QVERIFY(!QFileInfo::exists(directory));
    QCOMPARE(kvctl({"remove", "1.0.0"}).exitCode, int(kvupd::NOT_FOUND));
    QCOMPARE(kvctl({"exec-path", "1.0.0"}).exitCode, int(kvupd::NOT_FOUND));
}

void TestKvctl::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"frobnicate"};
    QTest::newRow("install without a version") << QStringList{"install"};
    QTest::newRow("list with an argument") << QStringList{"list", "extra"};
    QTest::newRow("clean with a word") << QStringList{"clean", "soon"};
    QTest::newRow("option without a value") << QStringList{"--feed"};
    QTest::newRow("unknown option") << QStringList{"--fast", "list"};
}

void TestKvctl::usageErrors()
{
    QFETCH(QStringList, arguments);
    const Run run = kvctl(arguments);
    QCOMPARE(run.exitCode, 64);
    QVERIFY(run.err.contains("usage"));
}

void TestKvctl::killDuringInstallation_data()
{
    QTest::addColumn<QString>("trigger"); // a text on standard error, or a delay in milliseconds
    QTest::newRow("while preparing") << "stage: 0";
    QTest::newRow("as downloading starts") << "stage: 1";
    QTest::newRow("at the first progress") << "progress: ";
    QTest::newRow("while unpacking") << "stage: 2";
    QTest::newRow("while applying") << "stage: 3";
    QTest::newRow("after 10 ms") << "10";
    QTest::newRow("after 30 ms") << "30";
    QTest::newRow("after 45 ms") << "45";
}

void TestKvctl::killDuringInstallation()
{
    QFETCH(QString, trigger);
    QVERIFY(feed->writeUpdaterConfig(root()));
    {
        kvupd::KVUPD updater(root().toStdString(), false, nullptr);
        QCOMPARE(updater.installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    }
    QProcess process;
    process.start(testsupport::programPath("kvctl"), {"--root", root(), "install", "1.1.0"});
    QVERIFY(process.waitForStarted());
    bool isDelay = false;
    const int delay = trigger.toInt(&isDelay);
    if (isDelay) {
        QThread::msleep(static_cast<unsigned long>(delay));
    } else {
        QByteArray err;
        while (process.state() == QProcess::Running && !err.contains(trigger.toUtf8())) {
            process.waitForReadyRead(2);
            err += process.readAllStandardError();
        }
    }
    process.kill();
    QVERIFY(process.waitForFinished(30000));

    CapturedLog log;
    {
        kvupd::KVUPD updater(root().toStdString(), false, &log);
        const auto installed = updater.getInstalledVersions();
        QCOMPARE(installed.size(), size_t(1));
        const std::string version = installed.begin()->first;
        QVERIFY(version == "1.0.0" || version == "1.1.0");
        qInfo("killed %s, exit status %d; installed: %s", qPrintable(trigger), process.exitStatus(), version.c_str());
        QVERIFY(QFileInfo(QString::fromStdString(installed.begin()->second.installationDirectory)).isDir());
        QVERIFY2(updater.checkFiles(version, std::nullopt) == kvupd::OK, log.joined());
    }
    // The next install takes what the killed one left and removes the rest, without a clean-up.
    QCOMPARE(kvctl({"install", "1.1.0"}).exitCode, 0);
    QCOMPARE(kvctl({"check", "1.1.0"}).exitCode, 0);
    QCOMPARE(filesUnder(QDir(root()).filePath("kvupd/staging")), 0);
    QCOMPARE(entriesIn(QDir(root()).filePath("versions")), 1);
    QCOMPARE(entriesIn(QDir(root()).filePath("kvupd/manifests")), 1);
    QCOMPARE(kvctl({"clean", "0"}).exitCode, 0);
    QCOMPARE(kvctl({"check", "1.1.0"}).exitCode, 0);
}

void TestKvctl::secondProcessIsRefusedWhileTheLockIsHeld()
{
    QVERIFY(feed->writeUpdaterConfig(root()));
    kvupd::KVUPD updater(root().toStdString(), false, nullptr);
    QCOMPARE(updater.installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    QList<Run> refused;
    const auto progress = [&](uint64_t, uint64_t, uint64_t) {
        if (refused.isEmpty()) {
            refused << kvctl({"install", "1.1.0"}) << kvctl({"remove", "1.0.0"}) << kvctl({"clean"});
        }
        return true;
    };
    QCOMPARE(updater.installVersion("1.1.0", progress, nullptr), kvupd::OK);
    QCOMPARE(refused.size(), 3);
    for (const Run& run : refused) {
        QCOMPARE(run.exitCode, int(kvupd::UNKNOWN_ERROR));
        QVERIFY2(run.err.contains("another process"), run.err);
    }
    // Queries are not refused while an installation runs elsewhere.
    QCOMPARE(kvctl({"installed"}).exitCode, 0);
}

QTEST_GUILESS_MAIN(TestKvctl)
#include "tst_kvctl.moc"
