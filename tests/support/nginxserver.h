#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

// A real nginx on a free loopback port serving one directory, for as long as the object lives.
class NginxServer
{
public:
    struct Options
    {
        qint64 limitRate = 0; // bytes per second per connection, 0: none
        bool http2 = false; // HTTP/2 only, without TLS (clients need prior knowledge)
        bool ranges = true; // false: range requests are answered with the whole file
    };

    explicit NginxServer(const QString& rootDir);
    NginxServer(const QString& rootDir, const Options& options);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Starts nginx and waits until it accepts connections; the reason is in errorText() when false.
    bool start();
    void stop();

    quint16 port() const { return listenPort; }
    QString baseUrl() const; // http://127.0.0.1:PORT (no trailing slash)
    QString errorText() const { return failure; }

    // From the access log: bytes sent for every request so far (headers included), and the number of requests.
    qint64 bytesSent() const;
    int requestCount() const;
    // One line per request: "<status> <bytes sent> <request URI>".
    QStringList accessLog() const;

private:
    bool writeConfiguration();
    bool waitUntilListening(int timeoutMs);

    QString servedDir;
    Options serverOptions;
    QTemporaryDir workDir;
    std::unique_ptr<QProcess> process;
    quint16 listenPort = 0;
    QString failure;
};

} // namespace testsupport
