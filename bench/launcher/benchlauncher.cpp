// Start-up and responsiveness of the launcher, measured side by side with a minimal Qt Widgets program.
//   bench-launcher --bin BUILD_BIN_DIR --demo-feed URL [--rounds N] [--install-mib N] [--work DIR]
// Start-up: process start to the first paint of the main window with the demo feed, with the feed at a closed
// loopback port and at a server that accepts and never answers; each against the empty window, one round after
// another. Responsiveness: the longest gap between event-loop turns while the launcher installs a version of
// about --install-mib MiB (0 skips it). Log: the time to write 100,000 lines through the launcher's log handler,
// each written through to current.log as it is logged. Closing: the time from the close button or SIGTERM to the
// process's exit while a version downloads from a rate-limited nginx.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <sys/types.h>
#endif

#include "nginxserver.h"

namespace {

struct Options
{
    QString binDir;
    QString demoFeed;
    int rounds = 5;
    int installMib = 1024;
    QString workDir;
};

// Accepts connections and holds them open without ever answering.
class SilentServer : public QTcpServer
{
public:
    SilentServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                held.push_back(socket);
            }
        });
    }

private:
    std::vector<QTcpSocket*> held;
};

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

bool writeJson(const QString& path, const QJsonObject& object)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(object).toJson()) > 0;
}

// Runs a program until it prints "painted"; the milliseconds from its start, or -1. What the program prints after
// that, until it ends, goes to *afterwards.
double timeToFirstPaint(const QString& program, const QStringList& arguments, QByteArray* afterwards = nullptr,
                        int timeoutMs = 30000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QEventLoop loop;
    double elapsedMs = -1;
    QByteArray output;
    QElapsedTimer clock;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, [&] {
        output += process.readAllStandardOutput();
        if (elapsedMs < 0 && output.contains("painted")) {
            elapsedMs = clock.nsecsElapsed() / 1e6;
            if (!afterwards) {
                loop.quit();
            }
        }
    });
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    clock.start();
    process.start(program, arguments);
    loop.exec();
    process.kill();
    process.waitForFinished(5000);
    if (afterwards) {
        output += process.readAllStandardOutput();
        const qsizetype painted = output.indexOf("painted\n");
        *afterwards = painted < 0 ? QByteArray() : output.mid(painted + 8);
    }
    return elapsedMs;
}

double median(std::vector<double> values)
{
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// False when a start did not show the background image on the display.
bool startupFigures(const Options& options)
{
    SilentServer silent;
    silent.listen(QHostAddress::LocalHost, 0);
    const QString emptyWindow = options.binDir + "/bench-empty-window";
    const QString probe = options.binDir + "/bench-launcher-probe";
    const QString silentUrl = QString("http://127.0.0.1:%1").arg(silent.serverPort());
    const std::vector<std::pair<QString, QString>> feeds = {
        {"demo feed", options.demoFeed},
        {"closed port", QString("http://127.0.0.1:%1").arg(closedPort())},
        {"silent server", silentUrl},
        {"silent, stored", silentUrl},
    };
    // "silent, stored": the demo feed's verified catalogue is stored from an earlier start.
    const QString demoFeedDir = QUrl(options.demoFeed).toLocalFile();

    std::map<QString, std::vector<double>> samples;
    std::vector<QString> backgroundFaults;
    for (int round = 0; round < options.rounds; ++round) {
        samples["empty window"].push_back(timeToFirstPaint(emptyWindow, {}));
        for (const auto& [name, feed] : feeds) {
            QTemporaryDir dataDir(options.workDir + "/startup-XXXXXX");
            writeJson(dataDir.filePath("kvupd.json"), QJsonObject{{"feed", feed}});
            if (name == "silent, stored") {
                QDir(dataDir.path()).mkpath("kvupd");
                for (const QString& file : {QStringLiteral("catalog.json"), QStringLiteral("catalog.json.minisig")}) {
                    QFile::copy(demoFeedDir + "/" + file, dataDir.filePath("kvupd/" + file));
                }
            }
            QByteArray check;
            samples[name].push_back(timeToFirstPaint(probe, {"startup", dataDir.path()}, &check));
            if (!check.startsWith("background shown")) {
                backgroundFaults.push_back(name + ": " + QString::fromUtf8(check.trimmed()));
            }
        }
    }
    const double reference = median(samples["empty window"]);
    std::printf("Start-up to first paint, median of %d rounds (ms):\n", options.rounds);
    std::printf("  %-14s %8.1f\n", "empty window", reference);
    for (const auto& [name, feed] : feeds) {
        const double value = median(samples[name]);
        std::printf("  %-14s %8.1f   ratio %.2f   difference %+.1f ms\n", qPrintable(name), value, value / reference,
                    value - reference);
    }
    for (const QString& fault : backgroundFaults) {
        std::printf("  background not on the display: %s\n", qPrintable(fault));
    }
    return backgroundFaults.empty();
}

bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "failed: %s %s\n", qPrintable(program), qPrintable(arguments.join(' ')));
        return false;
    }
    if (output) {
        *output = process.readAllStandardOutput();
    }
    return true;
}

bool writeRandomFile(const QString& path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    std::vector<quint32> block(1 << 18);
    for (qint64 written = 0; written < bytes;) {
        QRandomGenerator::global()->fillRange(block.data(), block.size());
        const qint64 size = std::min<qint64>(bytes - written, qint64(block.size() * sizeof(quint32)));
        if (file.write(reinterpret_cast<const char*>(block.data()), size) != size) {
            return false;
        }
        written += size;
    }
    return true;
}

// A feed in work/feed with version 1.0.0 of about mib MiB of random data, and a data directory work/data whose
// kvupd.json names the feed's key and the feed at feedUrl (file:// of the feed when empty).
bool pointDataAtFeed(const QTemporaryDir& work, const QString& feedUrl);

bool makeFeed(const Options& options, const QTemporaryDir& work, qint64 mib)
{
    const QString source = work.filePath("source");
    const QString feed = work.filePath("feed");
    const QString dataDir = work.filePath("data");
    QDir().mkpath(source + "/bin");
    QDir().mkpath(dataDir);
    const QString kvpublish = options.binDir + "/kvpublish";
    if (!writeRandomFile(source + "/data.bin", mib * 1024 * 1024)
        || !QFile::copy(options.binDir + "/bench-empty-window", source + "/bin/simulator")
        || !run(kvpublish, {"keygen", work.filePath("key")})
        || !run(kvpublish,
                {"add", feed, "--version", "1.0.0", "--key", work.filePath("key.key"), "--exec",
                 "default_exec=bin/simulator", source})) {
        return false;
    }
    return pointDataAtFeed(work, "file://" + feed);
}

bool pointDataAtFeed(const QTemporaryDir& work, const QString& feedUrl)
{
    QFile publicKey(work.filePath("key.pub"));
    publicKey.open(QIODevice::ReadOnly);
    const QList<QByteArray> keyLines = publicKey.readAll().split('\n');
    return writeJson(work.filePath("data/kvupd.json"),
                     QJsonObject{{"feed", feedUrl}, {"public_key", QString::fromLatin1(keyLines.value(1).trimmed())}});
}

void installationFigures(const Options& options)
{
    qint64 mib = options.installMib;
    // The source, the feed, the download cache and the installation each hold a copy.
    const qint64 available = QStorageInfo(options.workDir).bytesAvailable() / (1024 * 1024);
    if (available < 5 * mib) {
        mib = std::max<qint64>(available / 5, 0);
        std::printf("Only %lld MiB free: installing %lld MiB instead of %d MiB\n", static_cast<long long>(available),
                    static_cast<long long>(mib), options.installMib);
    }
    if (mib < 16) {
        std::printf("Responsiveness during an installation: skipped (not enough free disk)\n");
        return;
    }
    QTemporaryDir work(options.workDir + "/install-XXXXXX");
    if (!makeFeed(options, work, mib)) {
        std::printf("Responsiveness during an installation: could not make the feed\n");
        return;
    }
    QByteArray report;
    if (!run(options.binDir + "/bench-launcher-probe", {"install", work.filePath("data"), "1.0.0"}, &report)) {
        std::printf("Responsiveness during an installation: the probe failed\n");
        return;
    }
    std::printf("Responsiveness during an installation of %lld MiB (timer probe, 1 ms interval):\n%s",
                static_cast<long long>(mib), report.constData());
}

// Waits for a line starting with prefix on the process's standard output; the rest of the line, or nothing.
std::optional<QByteArray> waitForLine(QProcess& process, const QByteArray& prefix, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (!process.canReadLine() && !process.waitForReadyRead(100)) {
            if (process.state() == QProcess::NotRunning) {
                return std::nullopt;
            }
            continue;
        }
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (line.startsWith(prefix)) {
                return line.mid(prefix.size()).trimmed();
            }
        }
    }
    return std::nullopt;
}

// Milliseconds from the close press (the probe prints when it presses) or from SIGTERM (sent here) to the exit of
// a launcher that is downloading; -1 when the round failed.
double closeDelay(const Options& options, const QString& dataDir, const QString& how, int afterProgressMs)
{
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(options.binDir + "/bench-launcher-probe",
                {"close", dataDir, "1.0.0", how, QString::number(afterProgressMs)});
    double elapsedMs = -1;
    if (how == "signal") {
        if (waitForLine(probe, "downloading", 60000)) {
            QThread::msleep(static_cast<unsigned long>(afterProgressMs));
            const auto sent = std::chrono::steady_clock::now();
#if defined(Q_OS_UNIX)
            ::kill(static_cast<pid_t>(probe.processId()), SIGTERM);
#else
            probe.terminate();
#endif
            if (probe.waitForFinished(30000)) {
                elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
            }
        }
    } else if (const auto pressedAt = waitForLine(probe, "closing", 60000)) {
        if (probe.waitForFinished(30000)) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            elapsedMs = std::chrono::duration<double, std::milli>(now).count() - pressedAt->toLongLong() / 1e6;
        }
    }
    if (probe.state() != QProcess::NotRunning) {
        probe.kill();
        probe.waitForFinished(5000);
        return -1;
    }
    return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0 ? elapsedMs : -1;
}

// The close button and SIGTERM while a version downloads from an nginx at 32 KiB/s a connection: the time to the
// end of the process, at moments spread over the first second of the download.
void closeFigures(const Options& options)
{
    QTemporaryDir work(options.workDir + "/close-XXXXXX");
    constexpr qint64 rate = 32 * 1024;
    testsupport::NginxServer server(work.filePath("feed"), testsupport::NginxServer::Options{rate});
    if (!makeFeed(options, work, 8) || !server.start() || !pointDataAtFeed(work, server.baseUrl())) {
        std::printf("Closing during an installation: could not start nginx or make the feed (%s)\n",
                    qPrintable(server.errorText()));
        return;
    }
    std::printf("Closing during an installation from nginx at %lld KiB/s a connection, %d rounds (ms):\n",
                static_cast<long long>(rate / 1024), options.rounds);
    for (const QString how : {"button", "signal"}) {
        std::vector<double> samples;
        int failed = 0;
        for (int round = 0; round < options.rounds; ++round) {
            const int afterProgressMs = (round * 997 / std::max(1, options.rounds)) % 1000;
            const double value = closeDelay(options, work.filePath("data"), how, afterProgressMs);
            if (value < 0) {
                ++failed;
            } else {
                samples.push_back(value);
            }
        }
        const double longest = samples.empty() ? -1 : *std::max_element(samples.begin(), samples.end());
        std::printf("  %-14s median %7.1f   longest %7.1f%s\n", how == "button" ? "close button" : "SIGTERM",
                    median(samples), longest, failed ? qPrintable(QString("   %1 rounds failed").arg(failed)) : "");
    }
}

void logFigures(const Options& options)
{
    constexpr int lines = 100000;
    QTemporaryDir dataDir(options.workDir + "/log-XXXXXX");
    QByteArray report;
    if (!run(options.binDir + "/bench-launcher-probe", {"log", dataDir.path(), QString::number(lines)}, &report)) {
        std::printf("Log: the probe failed\n");
        return;
    }
    std::printf("Log of %d lines through the handler:\n%s", lines, report.constData());
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    Options options;
    options.workDir = QDir::tempPath();
    const QStringList arguments = application.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        const QString& name = arguments[i];
        const QString& value = arguments[i + 1];
        if (name == "--bin") {
            options.binDir = value;
        } else if (name == "--demo-feed") {
            options.demoFeed = value;
        } else if (name == "--rounds") {
            options.rounds = std::max(1, value.toInt());
        } else if (name == "--install-mib") {
            options.installMib = std::max(0, value.toInt());
        } else if (name == "--work") {
            options.workDir = value;
        }
    }
    if (options.binDir.isEmpty() || options.demoFeed.isEmpty()) {
        std::fputs("usage: bench-launcher --bin BUILD_BIN_DIR --demo-feed URL [--rounds N] [--install-mib N] "
                   "[--work DIR]\n",
                   stderr);
        return 64;
    }
    logFigures(options);
    const bool backgroundShown = startupFigures(options);
    if (options.installMib > 0) {
        installationFigures(options);
    }
    closeFigures(options);
    return backgroundShown ? 0 : 1;
}
