// A data directory the launcher cannot write: one warning in the run, after the main window is shown, and a log
// line that names the directory where the log can still be written.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "fullfilesystem.h"

namespace {

const QByteArray readOnlyWarning = "warning Нет доступа на запись|в папку лаунчера\n";

struct ProbeRun
{
    bool finished = false;
    int exitCode = -1;
    QByteArray output;
};

ProbeRun runProbe(const QString& dataDir)
{
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(START_PROBE_PATH, {dataDir});
    ProbeRun run;
    run.finished = probe.waitForFinished(60000);
    if (!run.finished) {
        probe.kill();
        probe.waitForFinished();
    }
    run.exitCode = probe.exitCode();
    run.output = probe.readAllStandardOutput();
    return run;
}

QByteArray logText(const QString& dataDir)
{
    QFile log(QDir(dataDir).filePath("current.log"));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

} // namespace

class TestMainWindowDataDir : public QObject
{
    Q_OBJECT

private slots:
    void warnsOnceWhenNoFileCanBeMade_data();
    void warnsOnceWhenNoFileCanBeMade();
};

void TestMainWindowDataDir::warnsOnceWhenNoFileCanBeMade_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QByteArray>("warnings");
    QTest::addColumn<bool>("logNamesTheDirectory");
    QTest::newRow("writable") << "writable" << QByteArray() << false;
    // Nothing can be written there, not even the log.
    QTest::newRow("read-only mount") << "read-only" << readOnlyWarning << false;
    // No new file can be made, but the log that exists grows.
    QTest::newRow("no new file, the log writable") << "no new file" << readOnlyWarning << true;
}

void TestMainWindowDataDir::warnsOnceWhenNoFileCanBeMade()
{
    QFETCH(QString, directory);
    QFETCH(QByteArray, warnings);
    QFETCH(bool, logNamesTheDirectory);
    QTemporaryDir writable;
    std::unique_ptr<FullFileSystem> mount;
    QString dataDir = writable.path();
    if (directory != "writable") {
        mount = std::make_unique<FullFileSystem>("size=1m,nr_inodes=64");
        if (!mount->isMounted()) {
            QSKIP(qPrintable(mount->skipReason()));
        }
        dataDir = mount->path();
        QFile log(mount->filePath("current.log"));
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.close();
        QVERIFY(directory == "read-only" ? mount->makeReadOnly() : mount->useUpFileEntries());
        QVERIFY(!QFile(mount->filePath("new file")).open(QIODevice::WriteOnly));
    }

    const ProbeRun run = runProbe(dataDir);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output, warnings);
    const QByteArray log = logText(dataDir);
    const QByteArray named
        = "No new file can be made in the data directory " + QDir::toNativeSeparators(dataDir).toUtf8();
    QCOMPARE(log.contains(named), logNamesTheDirectory);
    if (directory == "read-only") {
        QCOMPARE(log, QByteArray());
    }
}

QTEST_GUILESS_MAIN(TestMainWindowDataDir)
#include "tst_mainwindowdatadir.moc"
