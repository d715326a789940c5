#include "packetcapture.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

quint16 PacketCapture::listen()
{
    start();
    ready.acquire();
    return port;
}

QByteArray PacketCapture::received()
{
    wait();
    return bytes;
}

void PacketCapture::run()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    port = server.serverPort();
    ready.release();
    if (!server.waitForNewConnection(30000)) {
        return;
    }
    std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
    if (mode == Mode::HangUpEarly) {
        socket->waitForReadyRead(10000);
        // Closing with unread bytes resets the connection, so the sender's next writes fail.
        socket->abort();
        return;
    }
    while (socket->waitForReadyRead(10000)) {
        bytes += socket->readAll();
    }
    bytes += socket->readAll();
}
