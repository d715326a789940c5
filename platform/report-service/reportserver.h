#pragma once

#include "closingsummary.h"
#include "incomingroom.h"
#include "reportstatus.h"
#include "servicelimits.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

class ReportConnection;
class ReportStore;

// Accepts connections, reads one packet from each (all of them at once, up to the connection limit) and stores
// every packet that is a report. Prints one line for each stored or refused report, and one a second about the
// connections it closed on its own.
class ReportServer : public QObject
{
    Q_OBJECT

public:
    ReportServer(ReportStore& reportStore, const ServiceLimits& serviceLimits, QObject* parent = nullptr);
    ~ReportServer() override;

    ReportStatus listen(const QHostAddress& address, quint16 port);
    QString address() const;

private:
    void acceptConnections();
    void makeRoomForConnection();
    void watch(ReportConnection* connection);
    void checkRoomHolders();

    ReportStore& store;
    ServiceLimits limits;
    IncomingRoom room;
    ClosingSummary summary;
    QList<ReportConnection*> connections;
    QTimer roomCheck;
    QTcpServer server;
};
