#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// "[2026-12-18T14:40:01] - debug - text": local time in ISO 8601, the type in lower case.
const QString linePrefix
    = QStringLiteral(R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3})?([+-]\d{2}:\d{2}|Z)?\] - )");

QRegularExpression lineExpression(const QString& type, const QString& message)
{
    return QRegularExpression("^" + linePrefix + type + " - " + message + "$");
}

struct ChildRun
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray standardOutput;
    QByteArray standardError;
};

} // namespace

class TestLog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void lineShape_data();
    void lineShape();
    void messageBeforeApplication();
    void messageBeforeApplicationLandsNextToTheExecutable();
    void secondRunAppends();
    void twoThreadsNeverBreakALine();
    void cyrillicWrittenAsUtf8();
    void windowbufTurnsWritesIntoLines();
    void fatalMessageReachesTheFile();
    void killedRunKeepsItsLines();
    void unopenableFileIsRetried();
    void unwritableDirectoryWritesNothing();

private:
    ChildRun runChild(const QStringList& arguments, const QString& dataDirectory = QString(),
                      const QString& program = LOG_CHILD_PATH);
    QByteArray logBytes() const;
    QStringList logLines() const;

    std::unique_ptr<QTemporaryDir> dataDir;
    // Private to the user (0700), so Qt has nothing to warn about at start-up.
    QTemporaryDir runtimeDir;
};

void TestLog::init()
{
    dataDir = std::make_unique<QTemporaryDir>();
    QVERIFY(dataDir->isValid());
}

void TestLog::cleanup()
{
    dataDir.reset();
}

ChildRun TestLog::runChild(const QStringList& arguments, const QString& dataDirectory, const QString& program)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_MESSAGE_PATTERN");
    environment.remove("QT_LOGGING_RULES");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_RUNTIME_DIR", runtimeDir.path());
    // A copy of the child elsewhere still finds the updater library of the build.
#ifdef Q_OS_WIN
    environment.insert("PATH", QDir::toNativeSeparators(KORVANE_BIN_DIR) + ";" + environment.value("PATH"));
#else
    environment.insert("LD_LIBRARY_PATH", QString(KORVANE_BIN_DIR) + ":" + environment.value("LD_LIBRARY_PATH"));
#endif
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(runtimeDir.path());
    process.start(program, QStringList{dataDirectory.isEmpty() ? dataDir->path() : dataDirectory} + arguments);
    ChildRun run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    run.standardOutput = process.readAllStandardOutput();
    run.standardError = process.readAllStandardError();
    return run;
}

QByteArray TestLog::logBytes() const
{
    QFile file(dataDir->filePath("current.log"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

QStringList TestLog::logLines() const
{
    QStringList lines = QString::fromUtf8(logBytes()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// Nothing reaches the console: every message goes to the file only.
#define VERIFY_CLEAN_EXIT(childRun)                                                                                    \
    do {                                                                                                               \
        const ChildRun run_ = (childRun);                                                                              \
        QCOMPARE(run_.exitStatus, QProcess::NormalExit);                                                               \
        QCOMPARE(run_.exitCode, 0);                                                                                    \
        QCOMPARE(run_.standardError, QByteArray());                                                                    \
        QCOMPARE(run_.standardOutput, QByteArray());                                                                   \
    } while (false)

void TestLog::lineShape_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("message");
    QTest::newRow("debug") << 0 << "debug"
                           << "a debug line";
    QTest::newRow("info") << 1 << "info"
                          << "an info line";
    QTest::newRow("warning") << 2 << "warning"
                             << "a warning line";
    QTest::newRow("critical") << 3 << "critical"
                              << "a critical line";
}

void TestLog::lineShape()
{
    QFETCH(int, index);
    QFETCH(QString, type);
    QFETCH(QString, message);
    const ChildRun run = runChild({"types"});
    VERIFY_CLEAN_EXIT(run);
    const QStringList lines = logLines();
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lineExpression(type, message).match(lines.at(index)).hasMatch(), qPrintable(lines.at(index)));
}

void TestLog::messageBeforeApplication()
{
    const ChildRun run = runChild({"before-application"});
    VERIFY_CLEAN_EXIT(run);
    const QStringList lines = logLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lineExpression("debug", "before the application exists").match(lines.at(0)).hasMatch(),
             qPrintable(lines.at(0)));
    QVERIFY(lineExpression("debug", "after the application exists").match(lines.at(1)).hasMatch());
}

void TestLog::messageBeforeApplicationLandsNextToTheExecutable()
{
    // Without the test seam and before the application object exists, Qt cannot name the executable's
    // directory; the log must still go there (not to the working directory) and must not hang.
    const QString copy = dataDir->filePath(QFileInfo(LOG_CHILD_PATH).fileName());
    QVERIFY(QFile::copy(LOG_CHILD_PATH, copy));
    const ChildRun run = runChild({"before-application"}, "-", copy);
    VERIFY_CLEAN_EXIT(run);
    const QStringList lines = logLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY(lineExpression("debug", "before the application exists").match(lines.at(0)).hasMatch());
    QVERIFY(lineExpression("debug", "after the application exists").match(lines.at(1)).hasMatch());
    QVERIFY(!QFileInfo::exists(QDir(runtimeDir.path()).filePath("current.log")));
}

void TestLog::secondRunAppends()
{
    VERIFY_CLEAN_EXIT(runChild({"message", "first run"}));
    VERIFY_CLEAN_EXIT(runChild({"message", "second run"}));
    const QStringList lines = logLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY(lineExpression("debug", "first run").match(lines.at(0)).hasMatch());
    QVERIFY(lineExpression("debug", "second run").match(lines.at(1)).hasMatch());
}

void TestLog::twoThreadsNeverBreakALine()
{
    constexpr int linesEach = 5000;
    const ChildRun run = runChild({"threads", QString::number(linesEach)});
    VERIFY_CLEAN_EXIT(run);
    const QStringList lines = logLines();
    QCOMPARE(lines.size(), 2 * linesEach);
    const QRegularExpression expression("^" + linePrefix + R"(debug - ([AB]) (\d+) (A{200}|B{200})$)");
    int nextIndex[2] = {0, 0};
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = expression.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const int thread = match.captured(3) == "A" ? 0 : 1;
        QCOMPARE(match.captured(5).at(0), match.captured(3).at(0));
        QCOMPARE(match.captured(4).toInt(), nextIndex[thread]++);
    }
    QCOMPARE(nextIndex[0], linesEach);
    QCOMPARE(nextIndex[1], linesEach);
}

void TestLog::cyrillicWrittenAsUtf8()
{
    const QString message = QStringLiteral("Ошибка при установке симулятора");
    VERIFY_CLEAN_EXIT(runChild({"message", message}));
    QVERIFY(logBytes().endsWith(" - debug - " + message.toUtf8() + "\n"));
}

void TestLog::windowbufTurnsWritesIntoLines()
{
    VERIFY_CLEAN_EXIT(runChild({"windowbuf"}));
    const QStringList lines = logLines();
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lineExpression("debug", "abc").match(lines.at(0)).hasMatch(), qPrintable(lines.at(0)));
    QVERIFY2(lineExpression("debug", "").match(lines.at(1)).hasMatch(), qPrintable(lines.at(1)));
    QCOMPARE(lines.at(2), QString());
}

void TestLog::fatalMessageReachesTheFile()
{
    const ChildRun run = runChild({"fatal"});
    QCOMPARE(run.exitStatus, QProcess::CrashExit);
    QCOMPARE(run.standardError, QByteArray());
    const QStringList lines = logLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY(lineExpression("debug", "before the fatal message").match(lines.at(0)).hasMatch());
    QVERIFY2(lineExpression("fatal", "the fatal message").match(lines.at(1)).hasMatch(), qPrintable(lines.at(1)));
}

void TestLog::killedRunKeepsItsLines()
{
    constexpr int lines = 300;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_RUNTIME_DIR", runtimeDir.path());
    process.setProcessEnvironment(environment);
    process.start(LOG_CHILD_PATH, {dataDir->path(), "then-wait", QString::number(lines)});
    QVERIFY(process.waitForStarted());
    QByteArray said;
    while (!said.contains("logged\n") && process.waitForReadyRead(10000)) {
        said += process.readAllStandardOutput();
    }
    QCOMPARE(said, QByteArray("logged\n"));
    // SIGKILL on Unix, TerminateProcess on Windows: no destructor runs, no buffer is flushed at exit.
    process.kill();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);

    const QStringList logged = logLines();
    QCOMPARE(logged.size(), lines);
    for (int i = 0; i < lines; ++i) {
        QVERIFY2(lineExpression("debug", QString("line %1 before the kill").arg(i)).match(logged.at(i)).hasMatch(),
                 qPrintable(logged.at(i)));
    }
}

void TestLog::unopenableFileIsRetried()
{
    // A directory in the file's place cannot be opened for writing, not even by root.
    QVERIFY(QDir(dataDir->path()).mkdir("current.log"));
    VERIFY_CLEAN_EXIT(runChild({"retry"}));
    const QStringList lines = logLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY(lineExpression("debug", "written once the file can be opened").match(lines.at(0)).hasMatch());
}

void TestLog::unwritableDirectoryWritesNothing()
{
#ifdef Q_OS_UNIX
    if (geteuid() == 0) {
        QSKIP("Running as root: directory permissions do not stop root from writing.");
    }
#endif
    const QString readOnly = dataDir->filePath("read-only");
    QVERIFY(QDir(dataDir->path()).mkdir(readOnly));
    QVERIFY(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const ChildRun run = runChild({"types"}, readOnly);
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    VERIFY_CLEAN_EXIT(run);
    QVERIFY(QDir(readOnly).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
