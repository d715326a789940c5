#include "nginxserver.h"

#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace testsupport {
namespace {

bool runsAsRoot()
{
#if defined(Q_OS_UNIX)
    return geteuid() == 0;
#else
    return false;
#endif
}

} // namespace

NginxServer::NginxServer(const QString& rootDir)
    : NginxServer(rootDir, Options())
{ }

NginxServer::NginxServer(const QString& rootDir, const Options& options)
    : servedDir(QDir(rootDir).absolutePath())
    , serverOptions(options)
{ }

NginxServer::~NginxServer()
{
    stop();
}

QString NginxServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(listenPort);
}

bool NginxServer::writeConfiguration()
{
    const QString prefix = workDir.path();
    QDir(prefix).mkpath(QStringLiteral("logs"));
    QDir(prefix).mkpath(QStringLiteral("temp"));
    QString text;
    if (runsAsRoot()) {
        // Workers would run as nobody and could not read the test's private directories.
        text += QStringLiteral("user root;\n");
    }
    text += QStringLiteral("daemon off;\nmaster_process on;\nworker_processes 4;\n"
                           "pid %1/nginx.pid;\nerror_log %1/logs/error.log warn;\n"
                           "events { worker_connections 256; }\n"
                           "http {\n"
                           "  log_format kvlog '$status $bytes_sent $request_uri';\n"
                           "  access_log %1/logs/access.log kvlog;\n"
                           "  client_body_temp_path %1/temp/body;\n  proxy_temp_path %1/temp/proxy;\n"
                           "  fastcgi_temp_path %1/temp/fastcgi;\n  uwsgi_temp_path %1/temp/uwsgi;\n"
                           "  scgi_temp_path %1/temp/scgi;\n"
                           "  default_type application/octet-stream;\n  sendfile on;\n  keepalive_requests 100000;\n"
                           "  server {\n    listen 127.0.0.1:%2%3;\n    root \"%4\";\n%5%6"
                           "  }\n}\n")
                .arg(prefix)
                .arg(listenPort)
                .arg(serverOptions.http2 ? QStringLiteral(" http2") : QString())
                .arg(servedDir)
                .arg(serverOptions.limitRate > 0 ? QStringLiteral("    limit_rate %1;\n").arg(serverOptions.limitRate)
                                                 : QString())
                .arg(serverOptions.ranges ? QString() : QStringLiteral("    max_ranges 0;\n"));
    QFile file(QDir(prefix).filePath(QStringLiteral("nginx.conf")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0) {
        failure = QStringLiteral("cannot write %1").arg(file.fileName());
        return false;
    }
    return true;
}

bool NginxServer::start()
{
    if (!workDir.isValid()) {
        failure = QStringLiteral("no temporary directory");
        return false;
    }
    // A port found free may be taken before nginx binds it: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        stop();
        listenPort = freeLoopbackPort();
        if (listenPort == 0 || !writeConfiguration()) {
            continue;
        }
        const QString prefix = workDir.path();
        QFile::remove(QDir(prefix).filePath(QStringLiteral("logs/access.log")));
        process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(nginxPath(),
                       {QStringLiteral("-p"), prefix + QLatin1Char('/'), QStringLiteral("-e"),
                        prefix + QStringLiteral("/logs/error.log"), QStringLiteral("-c"),
                        prefix + QStringLiteral("/nginx.conf")});
        if (!process->waitForStarted(5000)) {
            failure = QStringLiteral("cannot start %1").arg(nginxPath());
            return false;
        }
        if (waitUntilListening(10000)) {
            return true;
        }
        QFile errorLog(prefix + QStringLiteral("/logs/error.log"));
        failure = errorLog.open(QIODevice::ReadOnly) ? QString::fromUtf8(errorLog.readAll())
                                                     : QStringLiteral("nginx did not start");
        if (!failure.contains(QStringLiteral("in use"))) {
            break;
        }
    }
    stop();
    return false;
}

bool NginxServer::waitUntilListening(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, listenPort);
        if (probe.waitForConnected(200)) {
            return true;
        }
        if (process->waitForFinished(20) || process->state() == QProcess::NotRunning) {
            return false;
        }
    }
    return false;
}

void NginxServer::stop()
{
    if (!process) {
        return;
    }
    if (process->state() != QProcess::NotRunning) {
        process->terminate(); // SIGTERM: fast shutdown of master and workers
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
    process.reset();
}

QStringList NginxServer::accessLog() const
{
    QFile file(workDir.filePath(QStringLiteral("logs/access.log")));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

qint64 NginxServer::bytesSent() const
{
    qint64 total = 0;
    const QStringList lines = accessLog();
    for (const QString& line : lines) {
        total += line.section(QLatin1Char(' '), 1, 1).toLongLong();
    }
    return total;
}

int NginxServer::requestCount() const
{
    return static_cast<int>(accessLog().size());
}

} // namespace testsupport
