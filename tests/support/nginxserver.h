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

    quint16 port() const { return m_port; }
    QString baseUrl() const; // http://127.0.0.1:PORT (no trailing slash)
    QString errorText() const { return m_error; }

    // From the access log: bytes sent for every request so far (headers included), and the number of requests.
    qint64 bytesSent() const;
    int requestCount() const;
    // One line per request: "<status> <bytes sent> <request URI>".
    QStringList accessLog() const;

private:
    bool writeConfiguration();
    bool waitUntilListening(int timeoutMs);

    QString m_root;
    Options m_options;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace testsupport
