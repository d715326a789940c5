/*
 * Runs the report service as a separate process and checks it from outside, by its exit codes, its
 * output lines and the contents of its spool folder. Qt Test calls init() and cleanup() around
 * each test and each data row, so every run begins with a new temporary folder and a service
 * object that has not been started. Tests that need a running service call start() first and only
 * then send packets to its port. The two that check command lines drop that object and run the
 * program through QProcess, because there the process is meant to end by itself.
 */
#include "korvaneversion.h"
#include "reportpackets.h"
#include "reportserviceprocess.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#if defined(Q_OS_UNIX)
#include <csignal>
#endif

#include <memory>

using namespace reportpackets;

namespace {
const QString refusedPrefix = QStringLiteral("refused report from 127.0.0.1:");

// Does not create folders, so the parent must exist first. The file is closed when the function
// returns, which puts the content in place before a service is started on it.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}
} // namespace

// How the service runs: its command line, its exit status, its signals and its idle limit.
class TestReportServiceLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void closesIdleConnection();
    void removesUnfinishedReportsAtStart();
    void exitStatus_data();
    void exitStatus();
    void helpAndVersion_data();
    void helpAndVersion();
    void exitsCleanlyOnTerminationSignal_data();
    void exitsCleanlyOnTerminationSignal();

private:
    // QVERIFY returns from the function it stands in, so a failure here is recorded for the
    // running test but leaves only this helper.
    void send(const QByteArray& bytes, bool close, QTcpSocket& socket)
    {
        QVERIFY(sendBytes(socket, service->port(), bytes, close));
    }
    QString spool() const { return tempDir->filePath(QStringLiteral("spool")); }

    std::unique_ptr<QTemporaryDir> tempDir;
    std::unique_ptr<ReportServiceProcess> service;
};

void TestReportServiceLifecycle::init()
{
    tempDir = std::make_unique<QTemporaryDir>();
    QVERIFY(tempDir->isValid());
    service = std::make_unique<ReportServiceProcess>();
}

void TestReportServiceLifecycle::cleanup()
{
    service.reset();
    tempDir.reset();
}

void TestReportServiceLifecycle::closesIdleConnection()
{
    QVERIFY(service->start(spool(), {QStringLiteral("--idle-timeout"), QStringLiteral("1")}));
    QTcpSocket silent;
    QElapsedTimer timer;
    timer.start();
    // Twenty bytes are only the beginning of a packet, and the socket is left open, so it is up to
    // the service to end the connection.
    send(packet(validFields()).left(20), false, silent);
    QVERIFY(silent.waitForDisconnected(10000));
    // The limit is 1 s; 900 ms leaves some slack for timer precision while still showing that the
    // connection was not closed straight away.
    QVERIFY(timer.elapsed() >= 900);
    const QStringList lines = service->waitForLines(1);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(refusedPrefix)
                 && lines.first().contains(QStringLiteral("nothing arrived for 1 s")),
             qPrintable(lines.first()));

    // A complete packet from a sender that keeps the connection open is stored once it falls silent.
    QTcpSocket lingering;
    send(packet(validFields()), false, lingering);
    QVERIFY(lingering.waitForDisconnected(10000));
    // Lines are counted from the start of the service: one for the refused packet and one for this
    // report.
    QCOMPARE(service->waitForLines(2).size(), 2);
    QCOMPARE(storedReports(spool()).size(), 1);
}

void TestReportServiceLifecycle::removesUnfinishedReportsAtStart()
{
    // What a run killed in the middle of a report leaves: its temporary folder, half written.
    const QDir folder(spool());
    const QString leftover = QStringLiteral(".incoming-0123456789abcdef");
    // The nested folder makes the leftover more than one level deep, so removing it has to be
    // recursive. This call also creates the spool itself.
    QVERIFY(folder.mkpath(leftover + QStringLiteral("/nested")));
    QVERIFY(writeFile(folder.filePath(leftover + QStringLiteral("/report.json")), "{\"title\":"));
    // A finished report, and folders whose names the service does not make.
    const QString report = QStringLiteral("20240101T000000Z-0123456789ab");
    QVERIFY(folder.mkpath(report));
    QVERIFY(writeFile(folder.filePath(report + QStringLiteral("/report.json")), "{}"));
    // Each name misses the pattern in one way: a suffix that is not 16 hexadecimal digits,
    // upper-case digits, and no leading dot.
    const QStringList foreign{QStringLiteral(".incoming-mine"), QStringLiteral(".incoming-0123456789ABCDEF"),
                              QStringLiteral("incoming-0123456789abcdef")};
    for (const QString& name : foreign) {
        QVERIFY(folder.mkpath(name));
    }
#if defined(Q_OS_UNIX)
    // A link with the service's kind of name is not its folder: neither it nor what it points to goes.
    const QString outside = tempDir->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(writeFile(outside + QStringLiteral("/keep.txt"), "keep"));
    QVERIFY(QFile::link(outside, folder.filePath(QStringLiteral(".incoming-fedcba9876543210"))));
#endif

    // Counted before the start, so that the last check measures only the report sent below,
    // however the folders made above are counted.
    const qsizetype visibleFolders = storedReports(spool()).size();
    QVERIFY(service->start(spool()));

    // Nothing is waited for between the start and this listing, so the cleaning must be done by
    // the time start() returns.
    const QStringList entries = spoolEntries(spool());
    QVERIFY2(!entries.contains(leftover), qPrintable(entries.join(QLatin1Char(' '))));
    QVERIFY(entries.contains(report + QStringLiteral("/report.json")));
    for (const QString& name : foreign) {
        QVERIFY2(entries.contains(name), qPrintable(name));
    }
#if defined(Q_OS_UNIX)
    // The link and its target are checked separately, because deleting through the link could
    // empty the target and still leave the link.
    QVERIFY(QFileInfo(folder.filePath(QStringLiteral(".incoming-fedcba9876543210"))).isSymLink());
    QVERIFY(QFile::exists(outside + QStringLiteral("/keep.txt")));
#endif
    // It goes on receiving reports.
    QTcpSocket sender;
    send(packet(validFields()), true, sender);
    QCOMPARE(service->waitForLines(1).size(), 1);
    QCOMPARE(storedReports(spool()).size(), visibleFolders + 1);
}

void TestReportServiceLifecycle::exitStatus_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");

    // Rows with 64 have a command line that cannot be accepted as written. Rows with 1 are well
    // formed but name something that cannot be used.
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 64;
    QTest::newRow("stray argument") << QStringList{"extra"} << 64;
    QTest::newRow("listen without a port") << QStringList{"--listen", "127.0.0.1"} << 64;
    QTest::newRow("port out of range") << QStringList{"--listen", "127.0.0.1:70000"} << 64;
    QTest::newRow("host that is not an address") << QStringList{"--listen", "localhost:1"} << 64;
    QTest::newRow("idle timeout not a number") << QStringList{"--idle-timeout", "soon"} << 64;
    // Qt Test calls the data function before init(), so there is no temporary folder or port yet.
    // The test replaces the words in braces.
    QTest::newRow("spool is a file") << QStringList{"--spool", "{file}"} << 1;
    QTest::newRow("port already taken") << QStringList{"--listen", "127.0.0.1:{busy}"} << 1;
    QTest::newRow("help") << QStringList{"--help"} << 0;
}

void TestReportServiceLifecycle::exitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    service.reset();
    QTcpServer busy;
    // Port 0 lets the system pick a free one. The server lives until the test returns, so the port
    // stays taken while the program runs.
    QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
    const QString file = tempDir->filePath(QStringLiteral("spool"));
    QFile(file).open(QIODevice::WriteOnly);
    for (QString& argument : arguments) {
        argument.replace(QStringLiteral("{file}"), file)
            .replace(QStringLiteral("{busy}"), QString::number(busy.serverPort()));
    }
    if (!arguments.contains(QStringLiteral("--spool"))) {
        arguments << QStringLiteral("--spool") << tempDir->filePath(QStringLiteral("spool/reports"));
    }

    QProcess process;
    process.start(testsupport::programPath(QStringLiteral("kv-report-service")), arguments);
    QVERIFY(process.waitForFinished(10000));
    // Checked before the exit code, which means nothing if the process crashed.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
}

void TestReportServiceLifecycle::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out"); // standard output begins with it
    QTest::addColumn<QByteArray>("err"); // standard error holds it; empty: standard error is empty
    const QByteArray usage = "Usage: ";
    // The line break at the end makes the comparison cover the whole version line, so a longer
    // version with the same beginning does not pass.
    const QByteArray version = QByteArray("kv-report-service ") + korvane::projectVersion + "\n";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QByteArray();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QByteArray();
    QTest::newRow("--help with options") << QStringList{"--listen", "127.0.0.1:1", "--help"} << 0 << usage
                                         << QByteArray();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QByteArray();
    QTest::newRow("unknown option") << QStringList{"--verbose"} << 64 << QByteArray() << usage;
}

// Neither help nor version starts the service: no spool appears.
void TestReportServiceLifecycle::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    service.reset();
    const QString spoolPath = tempDir->filePath(QStringLiteral("help-spool"));
    QProcess process;
    // The spool option comes after the row's own arguments, so with "--help" the program meets it
    // behind the request for help.
    process.start(testsupport::programPath(QStringLiteral("kv-report-service")),
                  arguments + QStringList{QStringLiteral("--spool"), spoolPath});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
    const QByteArray stdOut = process.readAllStandardOutput();
    const QByteArray stdErr = process.readAllStandardError();
    // An empty expectation has its own branch because every byte array starts with an empty one,
    // and the check would pass on any output.
    QVERIFY2(out.isEmpty() ? stdOut.isEmpty() : stdOut.startsWith(out), stdOut);
    QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.contains(err), stdErr);
    // Only the help rows expect this beginning. For them the text must also name real options and
    // not just the usage line.
    if (out.startsWith("Usage")) {
        QVERIFY2(stdOut.contains("--version") && stdOut.contains("--spool"), stdOut);
    }
    QVERIFY(!QFileInfo::exists(spoolPath));
}

void TestReportServiceLifecycle::exitsCleanlyOnTerminationSignal_data()
{
    QTest::addColumn<int>("signalNumber");
#if defined(Q_OS_UNIX)
    // The signal names exist only on Unix, so the rows are compiled under the same condition as
    // the test body.
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
#endif
}

void TestReportServiceLifecycle::exitsCleanlyOnTerminationSignal()
{
#if defined(Q_OS_UNIX)
    QFETCH(int, signalNumber);
    QVERIFY(service->start(spool()));
    QTcpSocket socket;
    send(packet(validFields()), true, socket);
    // Waiting for the line makes sure the report has been dealt with before the signal, so the
    // test is about stopping and not about an interrupted report.
    QCOMPARE(service->waitForLines(1).size(), 1);
    QCOMPARE(service->signalAndWait(signalNumber), 0);
    // Stopping must not remove what was already stored.
    QCOMPARE(storedReports(spool()).size(), 1);
#else
    QSKIP("POSIX signals only");
#endif
}

// Creates a QCoreApplication, which sockets and processes need, without requiring a display.
QTEST_GUILESS_MAIN(TestReportServiceLifecycle)
#include "tst_reportservicelifecycle.moc"
