#include "nginxserver.h"

#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>

#if defined(Q_OS_UNIX)
#include <csignal>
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
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(serverOptions.tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(listenPort);
}

bool NginxServer::makeCertificate()
{
    const QString prefix = workDir.path();
    if (QFile::exists(QDir(prefix).filePath(QStringLiteral("cert.pem")))) {
        return true;
    }
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"),
                   QDir(prefix).filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
                   QDir(prefix).filePath(QStringLiteral("cert.pem"))});
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        failure = QStringLiteral("openssl req failed: ") + QString::fromUtf8(openssl.readAll());
        return false;
    }
    return true;
}

QString NginxServer::serverBlock() const
{
    const QString prefix = workDir.path();
    QString text = QStringLiteral("  server {\n    listen 127.0.0.1:%1%2%3%4;\n")
                       .arg(listenPort)
                       .arg(serverOptions.tls ? QStringLiteral(" ssl") : QString())
                       .arg(serverOptions.http2 ? QStringLiteral(" http2") : QString())
                       .arg(serverOptions.sendBuffer > 0 ? QStringLiteral(" sndbuf=%1").arg(serverOptions.sendBuffer)
                                                         : QString());
    if (serverOptions.tls) {
        text += QStringLiteral("    ssl_certificate %1/cert.pem;\n    ssl_certificate_key %1/key.pem;\n").arg(prefix);
    }
    if (serverOptions.limitRate > 0) {
        text += QStringLiteral("    limit_rate %1;\n").arg(serverOptions.limitRate);
    }
    if (!serverOptions.ranges) {
        text += QStringLiteral("    max_ranges 0;\n");
    }
    if (serverOptions.chunkStatus != 0) {
        text += QStringLiteral("    location /chunks/ { return %1; }\n").arg(serverOptions.chunkStatus);
    }
    if (serverOptions.proxyTo.isEmpty()) {
        text += QStringLiteral("    root \"%1\";\n").arg(servedDir);
    } else {
        if (!serverOptions.cachedUris.isEmpty()) {
            text += QStringLiteral("    location ~ %1 {\n      proxy_pass %2;\n      proxy_cache kvcache;\n"
                                   "      proxy_cache_valid 200 1h;\n"
                                   "      proxy_ignore_headers Cache-Control Expires Set-Cookie;\n    }\n")
                        .arg(serverOptions.cachedUris, serverOptions.proxyTo);
        }
        text += QStringLiteral("    location / {\n      proxy_pass %1;\n    }\n").arg(serverOptions.proxyTo);
    }
    return text + QStringLiteral("  }\n");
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
                           "  log_format kvcachecontrol '$request_uri $http_cache_control';\n"
                           "  access_log %1/logs/cache-control.log kvcachecontrol;\n"
                           "  client_body_temp_path %1/temp/body;\n  proxy_temp_path %1/temp/proxy;\n"
                           "  fastcgi_temp_path %1/temp/fastcgi;\n  uwsgi_temp_path %1/temp/uwsgi;\n"
                           "  scgi_temp_path %1/temp/scgi;\n"
                           "  proxy_cache_path %1/cache keys_zone=kvcache:1m;\n"
                           "  default_type application/octet-stream;\n  sendfile on;\n  keepalive_requests 100000;\n"
                           "%2}\n")
                .arg(prefix, serverBlock());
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
    if (serverOptions.tls && !makeCertificate()) {
        return false;
    }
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
        resume(); // a stopped nginx would not see SIGTERM until continued
        process->terminate(); // SIGTERM: fast shutdown of master and workers
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
    process.reset();
}

namespace {

bool signalAll(qint64 master, int signalNumber)
{
#if defined(Q_OS_LINUX)
    // The master's children are the workers, which hold the listening socket too.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(master));
    if (!children.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QStringList workers = QString::fromLatin1(children.readAll()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool sent = ::kill(static_cast<pid_t>(master), signalNumber) == 0;
    for (const QString& worker : workers) {
        sent = ::kill(static_cast<pid_t>(worker.toLongLong()), signalNumber) == 0 && sent;
    }
    return sent;
#else
    Q_UNUSED(master);
    Q_UNUSED(signalNumber);
    return false;
#endif
}

} // namespace

bool NginxServer::pause()
{
#if defined(Q_OS_LINUX)
    return process && signalAll(process->processId(), SIGSTOP);
#else
    return false;
#endif
}

bool NginxServer::resume()
{
#if defined(Q_OS_LINUX)
    return process && signalAll(process->processId(), SIGCONT);
#else
    return false;
#endif
}

QStringList NginxServer::accessLog() const
{
    QFile file(workDir.filePath(QStringLiteral("logs/access.log")));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList NginxServer::cacheControlLog() const
{
    QFile file(workDir.filePath(QStringLiteral("logs/cache-control.log")));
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
