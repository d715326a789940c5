#pragma once

#include <QSemaphore>
#include <QString>
#include <QThread>

#include <atomic>

class QTcpSocket;

// A web server for one failure: files under stallPrefix get their headers and a few bytes, then silence (a dead
// backend behind a live socket); every other file of the directory is served whole. Its own thread, since the
// code under test blocks.
class StallingServer : public QThread
{
    Q_OBJECT

public:
    StallingServer(const QString& rootDir, const QString& stallPrefix);
    ~StallingServer() override;

    // Starts listening on 127.0.0.1; 0 on failure.
    quint16 listen();
    QString baseUrl() const;
    int stalledRequests() const { return stalled.load(); }

protected:
    void run() override;

private:
    void answer(QTcpSocket* socket);

    QString root;
    QString stalledPrefix;
    QSemaphore ready;
    quint16 port = 0;
    std::atomic<int> stalled{0};
};
