#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>

class QTcpSocket;

// Reads one packet from one connection: never more bytes than the packet's length field declares (a length
// beyond what a report can be is refused before anything else is read), and the packet counts only once the
// sender has closed the connection without sending more.
class ReportConnection : public QObject
{
    Q_OBJECT

public:
    ReportConnection(QTcpSocket* socket, std::chrono::milliseconds idleTimeout, QObject* parent = nullptr);

    QString peer() const { return peerName; }

signals:
    void packetReceived(const QByteArray& packet);
    void packetRefused(const QString& reason);

private:
    void readIncoming();
    void drain();
    void onPeerClosed();
    void onIdle();
    void finish();
    void refuse(const QString& reason);
    bool complete() const { return declaredLength >= 0 && buffer.size() == declaredLength; }

    QTcpSocket* socket;
    QTimer idleTimer;
    QString peerName;
    QByteArray buffer;
    qint64 declaredLength = -1;
    bool done = false;
};
