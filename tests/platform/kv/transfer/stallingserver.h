#pragma once

#include <QByteArray>
#include <QSemaphore>
#include <QThread>

#include <atomic>

// A server that answers every connection with response headers and a few bytes, then says nothing more:
// what a dead backend behind a live socket looks like. It runs in its own thread, since the code under test blocks.
class StallingServer : public QThread
{
    Q_OBJECT

public:
    explicit StallingServer(QByteArray reply);
    ~StallingServer() override;

    // Starts listening on 127.0.0.1; 0 on failure.
    quint16 listen();
    int connections() const { return m_connections.load(); }

protected:
    void run() override;

private:
    QByteArray m_reply;
    QSemaphore m_ready;
    quint16 m_port = 0;
    std::atomic<int> m_connections{0};
};
