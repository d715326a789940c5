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
        // https with a self-signed certificate made by `openssl req` (one no client trusts)
        bool tls = false;
        // Not a file server: a proxy in front of this origin (a base URL) that keeps the answers to requests whose
        // URI matches cachedUris for an hour, whatever the origin or the client say (a CDN set up that way).
        QString proxyTo{};
        QString cachedUris{}; // an nginx regular expression
    };

    explicit NginxServer(const QString& rootDir);
    NginxServer(const QString& rootDir, const Options& options);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Starts nginx and waits until it accepts connections; the reason is in errorText() when false.
    bool start();
    void stop();
    // Stops and continues every nginx process (Linux): while stopped the kernel still accepts connections, and
    // nothing answers them. False where it cannot.
    bool pause();
    bool resume();

    quint16 port() const { return listenPort; }
    QString baseUrl() const; // http://127.0.0.1:PORT, or https:// (no trailing slash)
    QString errorText() const { return failure; }

    // From the access log: bytes sent for every request so far (headers included), and the number of requests.
    qint64 bytesSent() const;
    int requestCount() const;
    // One line per request: "<status> <bytes sent> <request URI>".
    QStringList accessLog() const;
    // One line per request: "<request URI> <its Cache-Control header, or ->".
    QStringList cacheControlLog() const;

private:
    bool writeConfiguration();
    bool makeCertificate();
    QString serverBlock() const;
    bool waitUntilListening(int timeoutMs);

    QString servedDir;
    Options serverOptions;
    QTemporaryDir workDir;
    std::unique_ptr<QProcess> process;
    quint16 listenPort = 0;
    QString failure;
};

} // namespace testsupport
