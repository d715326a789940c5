#include "reportserver.h"

#include "reportconnection.h"
#include "serviceoutput.h"

#include <QTcpSocket>

#include <algorithm>

ReportServer::ReportServer(ReportStore& reportStore, const ServiceLimits& serviceLimits, QObject* parent)
    : QObject(parent)
    , store(reportStore)
    , limits(serviceLimits)
    , room(serviceLimits.incomingRoom)
    , summary(serviceLimits.maxConnections, serviceLimits.lengthTimeout)
{
    connect(&server, &QTcpServer::newConnection, this, &ReportServer::acceptConnections);
    connect(&roomCheck, &QTimer::timeout, this, &ReportServer::checkRoomHolders);
    roomCheck.start(250);
}

ReportServer::~ReportServer()
{
    // Before the room they hold goes; none of them may start another report meanwhile.
    room.disconnect();
    qDeleteAll(std::exchange(connections, {}));
}

ReportStatus ReportServer::listen(const QHostAddress& address, quint16 port)
{
    // Qt's default of 50 makes the system drop connections in a flood, and an honest sender then waits a second
    // for its connection to be retried; the connection limit applies once they are accepted.
    server.setListenBacklogSize(1024);
    if (!server.listen(address, port)) {
        return ReportStatus::failure(server.errorString());
    }
    return {};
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
        while (connections.size() >= limits.maxConnections) {
            makeRoomForConnection();
        }
        watch(new ReportConnection(socket, limits, store, room, this));
    }
}

void ReportServer::makeRoomForConnection()
{
    const auto quietest
        = std::min_element(connections.cbegin(), connections.cend(),
                           [](const ReportConnection* a, const ReportConnection* b) { return a->quieterThan(*b); });
    // Under a flood of new connections the event loop may not have read a newcomer's first bytes yet.
    if ((*quietest)->catchUp()) {
        return;
    }
    (*quietest)->closeForRoom();
    summary.countClosedForRoom();
}

void ReportServer::checkRoomHolders()
{
    const bool someoneWaits = std::any_of(connections.cbegin(), connections.cend(),
                                          [](const ReportConnection* c) { return c->isWaitingForRoom(); });
    if (!someoneWaits) {
        return;
    }
    // A refused one leaves the list at once.
    const QList<ReportConnection*> open = connections;
    for (ReportConnection* connection : open) {
        connection->refuseIfHoldingRoomTooSlowly();
    }
}

void ReportServer::watch(ReportConnection* connection)
{
    connections.append(connection);
    connect(connection, &ReportConnection::ended, this, [this, connection] { connections.removeOne(connection); });
    connect(connection, &ReportConnection::reportStored, this,
            [connection](const QString& folder, int attachments, qint64 bytes) {
                printLine(QStringLiteral("stored %1 from %2: %3 attachment(s), %4 bytes")
                              .arg(folder, connection->peer())
                              .arg(attachments)
                              .arg(bytes));
            });
    connect(connection, &ReportConnection::reportRefused, this, [connection](const QString& reason) {
        printLine(QStringLiteral("refused report from %1: %2").arg(connection->peer(), reason));
    });
    connect(connection, &ReportConnection::closedWithoutLength, &summary, &ClosingSummary::countClosedWithoutLength);
}
