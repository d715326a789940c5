#include "stallingserver.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

StallingServer::StallingServer(const QString& rootDir, const QString& stallPrefix)
    : root(rootDir)
    , stalledPrefix(stallPrefix)
{ }

StallingServer::~StallingServer()
{
    quit();
    wait();
}

quint16 StallingServer::listen()
{
    start();
    ready.acquire();
    return port;
}

QString StallingServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

void StallingServer::run()
{
    QTcpServer server;
    if (server.listen(QHostAddress::LocalHost, 0)) {
        port = server.serverPort();
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            socket->setParent(&server);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
        }
    });
    ready.release();
    exec();
}

void StallingServer::answer(QTcpSocket* socket)
{
    const QByteArray received = socket->property("received").toByteArray() + socket->readAll();
    socket->setProperty("received", received);
    if (!received.contains("\r\n\r\n")) {
        return;
    }
    socket->setProperty("received", QByteArray());
    const QString path = QString::fromLatin1(received.split(' ').value(1));
    QFile file(root + path);
    if (path.contains(QStringLiteral("..")) || !file.open(QIODevice::ReadOnly)) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    const QByteArray content = file.readAll();
    const QByteArray headers = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(content.size()) + "\r\n";
    if (path.startsWith(stalledPrefix)) {
        ++stalled;
        socket->write(headers + "\r\n" + content.left(qMin<qsizetype>(1000, content.size() / 2)));
        return;
    }
    socket->write(headers + "Connection: close\r\n\r\n" + content);
    socket->disconnectFromHost();
}
