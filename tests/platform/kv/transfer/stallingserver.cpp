#include "stallingserver.h"

#include <QTcpServer>
#include <QTcpSocket>

StallingServer::StallingServer(QByteArray reply)
    : m_reply(std::move(reply))
{ }

StallingServer::~StallingServer()
{
    quit();
    wait();
}

quint16 StallingServer::listen()
{
    start();
    m_ready.acquire();
    return m_port;
}

void StallingServer::run()
{
    QTcpServer server;
    if (server.listen(QHostAddress::LocalHost, 0)) {
        m_port = server.serverPort();
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            ++m_connections;
            socket->setParent(&server);
            socket->write(m_reply);
        }
    });
    m_ready.release();
    exec();
}
