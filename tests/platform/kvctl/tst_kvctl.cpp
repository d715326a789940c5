/*
 * Runs the kvctl program as a user or script would and checks its exit statuses, its two output
 * streams, its progress display on a terminal and its recovery after being killed. Two versions
 * are published once for the whole class, while each test gets an empty root directory. Most calls
 * go through the helper kvctl, which puts --root first and returns a Run. Where a test needs a
 * starting state or has to look at the result closely, it uses kvupd::KVUPD in its own process on
 * the same root. Results meant for scripts are expected on standard output, and stages, progress
 * and log lines on standard error.
 */
#include <QtTest>

#include "capturedlog.h"
#include "korvaneversion.h"
#include "kvupd.h"
#include "nginxserver.h"
#include "pseudoterminal.h"
#include "testfeed.h"
#include "testsupport.h"

using kvtest::CapturedLog;
using kvtest::randomBytes;
using kvtest::readWholeFile;
using kvtest::writeWholeFile;

namespace {

struct Run
{
    // Stays -1 if the program did not end by itself, so no comparison with an expected status can
    // succeed by accident.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

QMap<QString, QByteArray> versionFiles(quint32 seed, int count, qsizetype size)
{
    QMap<QString, QByteArray> files{{"bin/korvane-sim", "#!/bin/sh\necho " + QByteArray::number(seed) + "\n"}};
    for (int i = 0; i < count; ++i) {
        // The seeds start at a hundred times the version's seed: 100 to 111 for the first version
        // here and 200 to 223 for the second, so the two share no pack. More than 100 files would
        // make the ranges meet.
        files[QString("data/pack%1.bin").arg(i)] = randomBytes(size, seed * 100 + static_cast<quint32>(i));
    }
    return files;
}

int entriesIn(const QString& directory)
{
    // Counts direct entries, directories and hidden ones included. A directory that does not exist
    // counts as 0.
    return QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size();
}

int filesUnder(const QString& directory)
{
    int count = 0;
    // Goes through all levels but counts files alone, so empty directories left behind do not
    // matter.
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
    void helpAndVersion_data();
    void helpAndVersion();
    void installOnATerminal_data();
    void installOnATerminal();
    void killDuringInstallation_data();
    void killDuringInstallation();
    void secondProcessIsRefusedWhileTheLockIsHeld();

private:
    Run kvctl(const QStringList& arguments, const QString& rootDirectory = QString());
    QString root() const { return rootDir->path(); }

    // Declared before feed so that it outlives it. The feed is made once because the tests only
    // read from it.
    QTemporaryDir feedDir;
    std::unique_ptr<testsupport::TestFeed> feed;
    std::unique_ptr<QTemporaryDir> rootDir;
};

void TestKvctl::initTestCase()
{
    feed = std::make_unique<testsupport::TestFeed>(feedDir.filePath("publisher"));
    // 12 packs of 1 MiB. installOnATerminal looks for a total of 12.0 MiB, so a change of count or
    // size here has to be made there too. The second version has 24 packs, which gives
    // killDuringInstallation more time to strike.
    QVERIFY2(feed->addVersion("1.0.0", versionFiles(1, 12, 1024 * 1024), QString(), "2024-01-01", {},
                              {{"default_exec", "bin/korvane-sim"}}),
             qPrintable(feed->lastOutput()));
    QVERIFY2(feed->addVersion("1.1.0", versionFiles(2, 24, 1024 * 1024), QString(), "2024-02-01", {},
                              {{"default_exec", "bin/korvane-sim"}}),
             qPrintable(feed->lastOutput()));
}

void TestKvctl::init()
{
    // Assigning a new directory removes the one of the test before, with all that was installed in
    // it.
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
    if (!process.waitForFinished(120000)) {
        // After two minutes the run is given up with exit code -1 and empty output; destroying the
        // QProcess kills a program that still runs.
        return run;
    }
    // The exit code means nothing after a crash, so it is replaced by -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// One life of an installation from an empty root to its removal. The steps build on each other:
// each relies on the state left by the one before, so they cannot be reordered freely.
void TestKvctl::commandsAndExitStatuses()
{
    // --feed and --public-key alone are enough: no kvupd.json in this root.
    const QStringList feedOptions{"--feed", feed->url(), "--public-key", feed->publicKey()};
    // No catalogue has been stored yet and the network is ruled out, so there is nothing to list;
    // standard output is still valid JSON.
    Run run = kvctl({"--offline", "list"});
    QCOMPARE(run.exitCode, int(kvupd::NOT_FOUND));
    QCOMPARE(run.out.trimmed(), QByteArray("null"));

    // --feed once per mirror, in order: the first, a directory relative to the root that is not there, passed over.
    run = kvctl(QStringList{"--feed", "no-such-feed"} + feedOptions + QStringList{"list"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.contains("no-such-feed"), run.err);
    // Parsing all of standard output as JSON also shows that the complaint about the missing
    // mirror did not get mixed into it.
    const QJsonObject versions = QJsonDocument::fromJson(run.out).object();
    QVERIFY(versions.contains("1.0.0") && versions.contains("1.1.0"));
    QCOMPARE(versions["1.1.0"].toObject()["date"].toString(), QString("2024-02-01"));

    run = kvctl({"installed"});
    QCOMPARE(run.exitCode, 0);
    // No installed version is a normal answer: empty output with status 0.
    QVERIFY(run.out.isEmpty());

    run = kvctl(feedOptions + QStringList{"install", "1.0.0"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.contains("stage: 1") && run.err.contains("stage: 3") && run.err.contains("progress: "), run.err);
    QCOMPARE(kvctl(feedOptions + QStringList{"install", "7.7.7"}).exitCode, int(kvupd::NOT_FOUND));

    run = kvctl({"installed"});
    QCOMPARE(run.exitCode, 0);
    // One line for each version, the version and its directory parted by a tab, so a path with
    // blanks stays whole.
    const QList<QByteArray> fields = run.out.trimmed().split('\t');
    QCOMPARE(fields.size(), 2);
    QCOMPARE(fields[0], QByteArray("1.0.0"));
    const QString directory = QString::fromUtf8(fields[1]);
    QVERIFY(QFileInfo(directory).isDir());

    run = kvctl({"exec-path", "1.0.0"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.out.trimmed()), QDir(directory).filePath("bin/korvane-sim"));
    QCOMPARE(kvctl({"exec-path", "1.0.0", "default_exec"}).exitCode, 0);
    // The version is installed but defines no "editor", which is a different status from a version
    // that is not installed, as in the next line.
    QCOMPARE(kvctl({"exec-path", "1.0.0", "editor"}).exitCode, int(kvupd::APP_DEFINITION_ERROR));
    QCOMPARE(kvctl({"exec-path", "1.1.0"}).exitCode, int(kvupd::NOT_FOUND));

    QCOMPARE(kvctl({"check", "1.0.0"}).exitCode, 0);
    // One pack of 1 MiB is replaced by 7 bytes. check has to name the file, and the repair below
    // has to bring it back.
    QVERIFY(writeWholeFile(QDir(directory).filePath("data/pack3.bin"), "damaged"));
    run = kvctl({"check", "1.0.0"});
    // Written as a number because this status has no name in UPD_RESULT.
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
    // The helper still passes --root, so this is a command line with an option but no command.
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"frobnicate"};
    QTest::newRow("install without a version") << QStringList{"install"};
    QTest::newRow("list with an argument") << QStringList{"list", "extra"};
    QTest::newRow("clean with a word") << QStringList{"clean", "soon"};
    QTest::newRow("option without a value") << QStringList{"--feed"};
    QTest::newRow("unknown option") << QStringList{"--fast", "list"};
    QTest::newRow("unknown progress mode") << QStringList{"--progress=fancy", "list"};
    QTest::newRow("progress without a mode") << QStringList{"--progress"};
}

void TestKvctl::usageErrors()
{
    QFETCH(QStringList, arguments);
    const Run run = kvctl(arguments);
    // 64 is the customary exit status for wrong usage on Unix, and it keeps such mistakes apart
    // from the updater's own results.
    QCOMPARE(run.exitCode, 64);
    QVERIFY(run.err.contains("usage"));
}

void TestKvctl::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out"); // standard output begins with it
    QTest::addColumn<QByteArray>("err"); // standard error holds it; empty: standard error is empty
    const QByteArray usage = "usage: kvctl ";
    // The newline is part of the expectation, so a longer version that merely begins the same way
    // does not pass.
    const QByteArray version = QByteArray("kvctl ") + korvane::projectVersion + "\n";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QByteArray();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QByteArray();
    QTest::newRow("--help after options") << QStringList{"--offline", "--help"} << 0 << usage << QByteArray();
    // install without a version is a usage error by itself, but --help wins over it and gives
    // status 0.
    QTest::newRow("--help after a command") << QStringList{"install", "--help"} << 0 << usage << QByteArray();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QByteArray();
    // The counterpart to asking for help: the same usage text, but on standard error and with
    // status 64.
    QTest::newRow("unknown option") << QStringList{"--verbose"} << 64 << QByteArray() << usage;
}

// The version is the project's; a wrong one would show an outdated build as current.
void TestKvctl::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    const Run run = kvctl(arguments);
    QCOMPARE(run.exitCode, exitCode);
    // An empty expectation means that the stream must be empty, not that anything goes.
    QVERIFY2(out.isEmpty() ? run.out.isEmpty() : run.out.startsWith(out), run.out);
    QVERIFY2(err.isEmpty() ? run.err.isEmpty() : run.err.contains(err), run.err);
    if (out.startsWith("usage")) {
        QVERIFY(run.out.contains("--progress") && run.out.contains("exec-path"));
    }
    QVERIFY(!QFileInfo::exists(QDir(root()).filePath("kvupd"))); // nothing ran
}

void TestKvctl::installOnATerminal_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("mode");
    // Unlike the last row, this one leaves the choice to kvctl, which draws a bar because it finds
    // a terminal.
    QTest::newRow("wide") << 100 << "auto";
    QTest::newRow("narrow: cut to the width") << 40 << "auto";
    QTest::newRow("lines asked for") << 100 << "lines";
}

// Over HTTP with a rate limit, so the bar is drawn many times with figures, a rate and a time left.
void TestKvctl::installOnATerminal()
{
    QFETCH(int, columns);
    QFETCH(QString, mode);
    testsupport::PseudoTerminal terminal(columns);
    if (!terminal.isOpen()) {
        QSKIP(qPrintable(terminal.errorText()));
    }
    testsupport::NginxServer server(feed->feedDirectory());
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    // 6 << 20 is 6 MiB a second, so 12 MiB take about two seconds. That is long enough for many
    // drawings and short enough for the time left to match 0:0 and one digit.
    QVERIFY(feed->writeUpdaterConfig(root(), QJsonObject{{"feed", server.baseUrl()}, {"max_download_rate", 6 << 20}}));
    const auto run
        = terminal.run(testsupport::programPath("kvctl"), {"--root", root(), "--progress=" + mode, "install", "1.0.0"});
    QCOMPARE(run.exitCode, 0);
    // The bar and the messages go to the terminal by way of standard error; standard output stays
    // empty for scripts.
    QVERIFY(run.out.isEmpty());
    if (mode == "lines") {
        QVERIFY2(run.terminal.contains("stage: 1 downloading\n") && run.terminal.contains("progress: "), run.terminal);
        // Without '\r' nothing is drawn over, and the checks further down are about the bar, so
        // this row ends here.
        QVERIFY(!run.terminal.contains('\r'));
        return;
    }
    QVERIFY2(!run.terminal.contains("progress:") && !run.terminal.contains("stage:"), run.terminal);
    // Every drawing fits: nothing wraps, so each '\r' returns to the bar's own row. A finished line ends with a
    // log line, which may be longer.
    const QList<QByteArray> lines = run.terminal.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QList<QByteArray> drawings = lines[i].split('\r');
        // Every line but the last was ended by '\n', so what follows its last '\r' is a log line
        // and is left out. The last line has no such ending and is checked whole.
        if (i + 1 < lines.size()) {
            drawings.removeLast();
        }
        for (const QByteArray& drawing : drawings) {
            // Strictly less than the width: at 100 columns a drawing may take 99, because a
            // character in the last column can make the terminal wrap.
            QVERIFY2(drawing.size() < columns, drawing);
        }
    }
    // The wide form has the bar, the amount, the rate and the time left. At 40 columns the bar is
    // gone and the text is cut, so the pattern asks for no more than the first character of the
    // rate.
    const QString withEstimate = columns > 60 ? "\rdownloading +\\d+% \\[#*-*\\]  [0-9.]+ [KM]?i?B / 12.0 MiB  [0-9.]+ "
                                                "MiB/s  0:0\\d left"
                                              : "\rdownloading +\\d+%  [0-9.]+ [KM]?i?B / 12.0 MiB  [0-9.]";
    QVERIFY2(QString::fromUtf8(run.terminal).contains(QRegularExpression(withEstimate)), run.terminal);
    // As a person sees it: the library's log lines whole, nothing of the bar left in them or after the end.
    const QStringList screen = testsupport::PseudoTerminal::screenLines(run.terminal);
    QVERIFY2(!screen.isEmpty(), run.terminal);
    // The cursor ends on an empty row, so the bar was wiped and a shell prompt would start clean.
    QVERIFY2(screen.last().trimmed().isEmpty(), qPrintable(screen.last()));
    const QStringList logLines = screen.mid(0, screen.size() - 1);
    QVERIFY2(logLines.contains("Version 1.0.0 is installed"), run.terminal);
    // Any stage name at the start of a line, a percent sign or the beginning of a bar counts as a
    // leftover.
    const QRegularExpression barText("^(preparing|downloading|unpacking|applying)|%|\\[[#-]");
    for (const QString& line : logLines) {
        QVERIFY2(!line.contains(barText), qPrintable(line));
    }
    QCOMPARE(kvctl({"check", "1.0.0"}).exitCode, 0);
}

void TestKvctl::killDuringInstallation_data()
{
    QTest::addColumn<QString>("trigger"); // a text on standard error, or a delay in milliseconds
    QTest::newRow("while preparing") << "stage: 0";
    QTest::newRow("as downloading starts") << "stage: 1";
    QTest::newRow("at the first progress") << "progress: ";
    QTest::newRow("while unpacking") << "stage: 2";
    QTest::newRow("while applying") << "stage: 3";
    // The delays strike at moments that no output marks. Where they hit depends on the machine, so
    // the checks below must hold for any of them.
    QTest::newRow("after 10 ms") << "10";
    QTest::newRow("after 30 ms") << "30";
    QTest::newRow("after 45 ms") << "45";
}

// Whatever the moment of the kill, one whole version must be installed afterwards, and the next
// installation must succeed without help.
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
    // toInt tells the two kinds of trigger apart: "10" is a number and sets isDelay, "stage: 0" is
    // not and clears it.
    const int delay = trigger.toInt(&isDelay);
    if (isDelay) {
        QThread::msleep(static_cast<unsigned long>(delay));
    } else {
        QByteArray err;
        // Also ends when the program finishes before the text shows up. The output is gathered in
        // err because one read may end in the middle of the text looked for.
        while (process.state() == QProcess::Running && !err.contains(trigger.toUtf8())) {
            process.waitForReadyRead(2);
            err += process.readAllStandardError();
        }
    }
    // On Unix this is SIGKILL, which the program cannot catch, so recovery depends entirely on
    // what is on disk.
    process.kill();
    QVERIFY(process.waitForFinished(30000));

    CapturedLog log;
    {
        kvupd::KVUPD updater(root().toStdString(), false, &log);
        const auto installed = updater.getInstalledVersions();
        QCOMPARE(installed.size(), size_t(1));
        const std::string version = installed.begin()->first;
        // Both are right: the old version if the kill came before the switch, the new one if it
        // came after. Two versions or none would be a failure, as the count above shows.
        QVERIFY(version == "1.0.0" || version == "1.1.0");
        qInfo("killed %s, exit status %d; installed: %s", qPrintable(trigger), process.exitStatus(), version.c_str());
        QVERIFY(QFileInfo(QString::fromStdString(installed.begin()->second.installationDirectory)).isDir());
        // The files are checked in full, so a half-written version does not pass for an installed
        // one.
        QVERIFY2(updater.checkFiles(version, std::nullopt) == kvupd::OK, log.joined());
    }
    // The next install takes what the killed one left and removes the rest, without a clean-up.
    QCOMPARE(kvctl({"install", "1.1.0"}).exitCode, 0);
    QCOMPARE(kvctl({"check", "1.1.0"}).exitCode, 0);
    // Exactly one version directory and one manifest may remain, so nothing of 1.0.0 or of the
    // killed attempt is left. Empty directories in staging are allowed.
    QCOMPARE(filesUnder(QDir(root()).filePath("kvupd/staging")), 0);
    QCOMPARE(entriesIn(QDir(root()).filePath("versions")), 1);
    QCOMPARE(entriesIn(QDir(root()).filePath("kvupd/manifests")), 1);
    // Cleaning with age 0 must not take anything that the installed version needs, which the check
    // after it confirms.
    QCOMPARE(kvctl({"clean", "0"}).exitCode, 0);
    QCOMPARE(kvctl({"check", "1.1.0"}).exitCode, 0);
}

// The lock is held by this process, and kvctl is started from inside the progress callback, so it
// meets the lock from a second process while the installation is under way.
void TestKvctl::secondProcessIsRefusedWhileTheLockIsHeld()
{
    QVERIFY(feed->writeUpdaterConfig(root()));
    kvupd::KVUPD updater(root().toStdString(), false, nullptr);
    QCOMPARE(updater.installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    QList<Run> refused;
    const auto progress = [&](uint64_t, uint64_t, uint64_t) {
        // The list fills at the first report, so later reports start no more programs. The
        // installation waits in the callback until all three have ended.
        if (refused.isEmpty()) {
            refused << kvctl({"install", "1.1.0"}) << kvctl({"remove", "1.0.0"}) << kvctl({"clean"});
        }
        return true;
    };
    QCOMPARE(updater.installVersion("1.1.0", progress, nullptr), kvupd::OK);
    // Also proves that the callback ran; with an empty list the loop below would check nothing.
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
