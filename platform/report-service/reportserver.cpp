#include "reportserver.h"

#include "reportconnection.h"

#include <QTcpSocket>

#include <cstdio>

ReportServer::ReportServer(ReportStore& store, std::chrono::milliseconds idleTimeout, QObject* parent)
    : QObject(parent)
    , store(store)
    , idleTimeout(idleTimeout)
{
    connect(&server, &QTcpServer::newConnection, this, &ReportServer::acceptConnections);
}

bool ReportServer::listen(const QHostAddress& address, quint16 port, QString* error)
{
    if (!server.listen(address, port)) {
        *error = server.errorString();
        return false;
    }
    return true;
}

QString ReportServer::address() const
{
    const QHostAddress host = server.serverAddress();
    const QString text = host.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]").arg(host.toString())
                                                                          : host.toString();
    return QStringLiteral("%1:%2").arg(text).arg(server.serverPort());
}

void ReportServer::acceptConnections()
{
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        auto* connection = new ReportConnection(socket, idleTimeout, this);
        connect(connection, &ReportConnection::packetReceived, this,
                [this, connection](const QByteArray& bytes) { storePacket(connection, bytes); });
        connect(connection, &ReportConnection::packetRefused, this, [connection](const QString& reason) {
            printLine(QStringLiteral("refused report from %1: %2").arg(connection->peer(), reason));
        });
    }
}

void ReportServer::storePacket(const ReportConnection* connection, const QByteArray& bytes)
{
    const PacketParseResult parsed = parseReportPacket(bytes);
    if (!parsed.packet) {
        printLine(QStringLiteral("refused report from %1: %2").arg(connection->peer(), parsed.error));
        return;
    }
    const StoreResult result = store.store(*parsed.packet, QDateTime::currentDateTimeUtc());
    if (!result.stored) {
        printLine(QStringLiteral("refused report from %1: %2").arg(connection->peer(), result.error));
        return;
    }
    printLine(QStringLiteral("stored %1 from %2: %3 attachment(s), %4 bytes")
                  .arg(result.folder, connection->peer())
                  .arg(parsed.packet->attachments.size())
                  .arg(bytes.size()));
}

void ReportServer::printLine(const QString& line)
{
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}
