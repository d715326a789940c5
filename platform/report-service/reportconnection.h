#pragma once

#include "incomingreport.h"
#include "packetparser.h"
#include "servicelimits.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

class IncomingRoom;
class QTcpSocket;
class ReportStore;

// Receives one packet from one connection, its attachments straight into the report's temporary folder, with
// never more than the socket's bounded buffer in memory. Never reads more bytes than the length field declares
// (a length beyond what a report can be is refused before anything else is read); waits for room in the spool
// before reading on; the packet counts only once the sender has closed the connection without sending more.
// A packet that does not arrive in time is refused, and whatever of it reached the disk is removed.
class ReportConnection : public QObject
{
    Q_OBJECT

public:
    ReportConnection(QTcpSocket* connectionSocket, const ServiceLimits& serviceLimits, ReportStore& reportStore,
                     IncomingRoom& incomingRoom, QObject* parent = nullptr);
    ~ReportConnection() override;

    QString peer() const { return peerName; }
    // Whether the connection should go before the other to make room: one without a length field before one that
    // waits for room in the spool, and that before one whose packet is arriving; among alike, the one that has gone
    // longer without a byte.
    bool quieterThan(const ReportConnection& other) const;
    // Reads what the system holds for a connection that has not sent its length field yet, once, so that one
    // whose bytes are waiting is not taken for a silent one; whether there was anything to check.
    bool catchUp();
    // Closes the connection to make room for another: a whole packet is stored first, anything less goes.
    void closeForRoom();
    bool isWaitingForRoom() const { return waitingForRoom; }
    // While others wait for room in the spool, one holding room must keep the minimum rate from the moment it got
    // it (after a second's grace), or it is refused as too slow and its room goes to them.
    void refuseIfHoldingRoomTooSlowly();

signals:
    void reportStored(const QString& folder, int attachments, qint64 bytes);
    void reportRefused(const QString& reason);
    void closedWithoutLength();
    // No more signals follow; the connection goes soon after.
    void ended();

private:
    void readIncoming();
    void drain();
    void readLengthField();
    void readPacket();
    void askForRoom();
    void onRoomFreed();
    void onPeerClosed();
    void onIdle();
    void onTooSlow();
    void onNoLength();
    void finish();
    void refuse(const QString& reason);
    void close();
    void stopTimers();
    void giveBackRoom();
    qint64 receivedBytes() const { return parser ? parser->receivedBytes() : lengthBytes.size(); }

    QTcpSocket* socket;
    const ServiceLimits& limits;
    ReportStore& store;
    IncomingRoom& room;
    QString peerName;
    QTimer idleTimer;
    QTimer lengthTimer;
    QTimer rateTimer;
    QElapsedTimer age;
    QElapsedTimer lastByte;
    QElapsedTimer holdingRoom;
    qint64 receivedWhenRoomTaken = 0;
    QByteArray lengthBytes;
    qint64 declaredLength = -1;
    qint64 roomHeld = 0;
    std::unique_ptr<IncomingReport> incoming;
    std::unique_ptr<PacketParser> parser;
    bool waitingForRoom = false;
    bool caughtUp = false;
    bool done = false;
};
