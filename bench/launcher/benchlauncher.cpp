// Start-up and responsiveness of the launcher, measured side by side with a minimal Qt Widgets program.
//   bench-launcher --bin BUILD_BIN_DIR --demo-feed URL [--rounds N] [--install-mib N] [--work DIR]
// Start-up: process start to the first paint of the main window with the demo feed, with the feed at a closed
// loopback port and at a server that accepts and never answers; each against the empty window, one round after
// another. Responsiveness: the longest gap between event-loop turns while the launcher installs a version of
// about --install-mib MiB (0 skips it). Log: the time to write 100,000 lines through the launcher's log handler,
// each written through to current.log as it is logged.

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
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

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
    const std::vector<std::pair<QString, QString>> feeds = {
        {"demo feed", options.demoFeed},
        {"closed port", QString("http://127.0.0.1:%1").arg(closedPort())},
        {"silent server", QString("http://127.0.0.1:%1").arg(silent.serverPort())},
    };

    std::map<QString, std::vector<double>> samples;
    std::vector<QString> backgroundFaults;
    for (int round = 0; round < options.rounds; ++round) {
        samples["empty window"].push_back(timeToFirstPaint(emptyWindow, {}));
        for (const auto& [name, feed] : feeds) {
            QTemporaryDir dataDir(options.workDir + "/startup-XXXXXX");
            writeJson(dataDir.filePath("kvupd.json"), QJsonObject{{"feed", feed}});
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
        std::printf("Responsiveness during an installation: could not make the feed\n");
        return;
    }
    QFile publicKey(work.filePath("key.pub"));
    publicKey.open(QIODevice::ReadOnly);
    const QList<QByteArray> keyLines = publicKey.readAll().split('\n');
    writeJson(
        dataDir + "/kvupd.json",
        QJsonObject{{"feed", "file://" + feed}, {"public_key", QString::fromLatin1(keyLines.value(1).trimmed())}});
    QByteArray report;
    if (!run(options.binDir + "/bench-launcher-probe", {"install", dataDir, "1.0.0"}, &report)) {
        std::printf("Responsiveness during an installation: the probe failed\n");
        return;
    }
    std::printf("Responsiveness during an installation of %lld MiB (timer probe, 1 ms interval):\n%s",
                static_cast<long long>(mib), report.constData());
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
    return backgroundShown ? 0 : 1;
}
