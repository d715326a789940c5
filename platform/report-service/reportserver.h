#pragma once

#include "reportstore.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <chrono>

class ReportConnection;

// Accepts connections, reads one packet from each (all of them at once) and stores every packet that is a
// report. Prints one line for each stored or refused report.
class ReportServer : public QObject
{
    Q_OBJECT

public:
    ReportServer(ReportStore& store, std::chrono::milliseconds idleTimeout, QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port, QString* error);
    QString address() const;

private:
    void acceptConnections();
    void storePacket(const ReportConnection* connection, const QByteArray& bytes);
    static void printLine(const QString& line);

    ReportStore& store;
    std::chrono::milliseconds idleTimeout;
    QTcpServer server;
};
