#include "reportconnection.h"

#include "incomingroom.h"
#include "reportstore.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QtEndian>

#include <algorithm>

namespace {
QString seconds(std::chrono::milliseconds duration)
{
    return QString::number(static_cast<double>(duration.count()) / 1000.0, 'g', 4);
}
} // namespace

ReportConnection::ReportConnection(QTcpSocket* connectionSocket, const ServiceLimits& serviceLimits,
                                   ReportStore& reportStore, IncomingRoom& incomingRoom, QObject* parent)
    : QObject(parent)
    , socket(connectionSocket)
    , limits(serviceLimits)
    , store(reportStore)
    , room(incomingRoom)
    , peerName(QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort()))
{
    age.start();
    lastByte.start();
    socket->setParent(this);
    socket->setReadBufferSize(limits.readBufferSize);
    for (QTimer* timer : {&idleTimer, &lengthTimer, &rateTimer}) {
        timer->setSingleShot(true);
    }
    connect(&idleTimer, &QTimer::timeout, this, &ReportConnection::onIdle);
    connect(&lengthTimer, &QTimer::timeout, this, &ReportConnection::onNoLength);
    connect(&rateTimer, &QTimer::timeout, this, &ReportConnection::onTooSlow);
    connect(socket, &QTcpSocket::readyRead, this, &ReportConnection::readIncoming);
    connect(socket, &QTcpSocket::disconnected, this, &ReportConnection::onPeerClosed);
    idleTimer.start(limits.idleTimeout);
    lengthTimer.start(limits.lengthTimeout);
    // Bytes may have arrived before the signals were connected.
    QTimer::singleShot(0, this, &ReportConnection::readIncoming);
}

ReportConnection::~ReportConnection()
{
    incoming.reset();
    giveBackRoom();
}

bool ReportConnection::quieterThan(const ReportConnection& other) const
{
    // Cheapest to drop first: no length field yet, then waiting for room (nothing on disk), then receiving.
    const auto rank = [](const ReportConnection& connection) {
        return connection.declaredLength < 0 ? 2 : connection.waitingForRoom ? 1 : 0;
    };
    if (rank(*this) != rank(other)) {
        return rank(*this) > rank(other);
    }
    return lastByte.elapsed() > other.lastByte.elapsed();
}

bool ReportConnection::catchUp()
{
    if (done || caughtUp || declaredLength >= 0) {
        return false;
    }
    caughtUp = true;
    // Polls without waiting; what arrived comes through readyRead at once.
    socket->waitForReadyRead(0);
    return true;
}

void ReportConnection::closeForRoom()
{
    if (done) {
        return;
    }
    if (parser && parser->complete()) {
        finish();
    } else {
        close();
        emit ended();
    }
}

void ReportConnection::refuseIfHoldingRoomTooSlowly()
{
    constexpr qint64 graceMs = 1000;
    if (done || roomHeld == 0 || !parser || parser->complete() || holdingRoom.elapsed() <= graceMs) {
        return;
    }
    const qint64 arrived = parser->receivedBytes() - receivedWhenRoomTaken;
    if (arrived * 1000 < (holdingRoom.elapsed() - graceMs) * limits.minimumRate) {
        refuse(QStringLiteral("too slow while others wait for room: %1 bytes in %2 s since it got room (at least %3 "
                              "bytes per second)")
                   .arg(arrived)
                   .arg(seconds(std::chrono::milliseconds(holdingRoom.elapsed())))
                   .arg(limits.minimumRate));
    }
}

void ReportConnection::readIncoming()
{
    drain();
    if (!done && socket->state() == QAbstractSocket::UnconnectedState) {
        onPeerClosed();
    }
}

void ReportConnection::drain()
{
    while (!done && !waitingForRoom && socket->bytesAvailable() > 0) {
        lastByte.restart();
        idleTimer.start(limits.idleTimeout);
        if (declaredLength < 0) {
            readLengthField();
        } else if (parser->remaining() == 0) {
            refuse(QStringLiteral("more bytes arrived than the length field declares (%1)").arg(declaredLength));
        } else {
            readPacket();
        }
    }
}

void ReportConnection::readLengthField()
{
    lengthBytes.append(socket->read(reportlimits::lengthFieldSize - lengthBytes.size()));
    if (lengthBytes.size() < reportlimits::lengthFieldSize) {
        return;
    }
    declaredLength = qFromBigEndian<qint64>(lengthBytes.constData());
    if (const ReportStatus possible = checkDeclaredLength(declaredLength); !possible) {
        refuse(possible.message());
        return;
    }
    if (declaredLength > room.capacity()) {
        refuse(QStringLiteral("the length field says %1 bytes, more than the room for reports being received (%2)")
                   .arg(declaredLength)
                   .arg(room.capacity()));
        return;
    }
    lengthTimer.stop();
    // The whole packet within the longer of the minimum time and its size at the minimum rate, waits included.
    const std::chrono::milliseconds allowed
        = std::max(limits.minimumTime, std::chrono::milliseconds(declaredLength * 1000 / limits.minimumRate));
    rateTimer.start(std::max(std::chrono::milliseconds(0), allowed - std::chrono::milliseconds(age.elapsed())));
    askForRoom();
}

void ReportConnection::readPacket()
{
    const QByteArray chunk = socket->read(std::min(parser->remaining(), limits.readBufferSize));
    if (const ReportStatus read = parser->feed(chunk); !read) {
        refuse(read.message());
    } else if (parser->complete()) {
        rateTimer.stop();
    }
}

void ReportConnection::askForRoom()
{
    if (!room.take(declaredLength)) {
        if (!waitingForRoom) {
            waitingForRoom = true;
            // Silence while it waits is the service's doing; the rate rule still applies.
            idleTimer.stop();
            connect(&room, &IncomingRoom::freed, this, &ReportConnection::onRoomFreed);
        }
        return;
    }
    roomHeld = declaredLength;
    if (waitingForRoom) {
        waitingForRoom = false;
        lastByte.restart();
        disconnect(&room, &IncomingRoom::freed, this, &ReportConnection::onRoomFreed);
        idleTimer.start(limits.idleTimeout);
        QMetaObject::invokeMethod(this, &ReportConnection::readIncoming, Qt::QueuedConnection);
    }
    ReportStatus begun;
    incoming = store.begin(&begun);
    if (!incoming) {
        refuse(begun.message());
        return;
    }
    parser = std::make_unique<PacketParser>(declaredLength, *incoming);
    receivedWhenRoomTaken = parser->receivedBytes();
    holdingRoom.start();
}

void ReportConnection::onRoomFreed()
{
    if (!done && waitingForRoom) {
        askForRoom();
    }
}

void ReportConnection::onPeerClosed()
{
    drain();
    if (done || waitingForRoom) {
        return;
    }
    if (parser && parser->complete()) {
        finish();
    } else if (declaredLength < 0) {
        refuse(QStringLiteral("the connection closed after %1 bytes, before the length field").arg(lengthBytes.size()));
    } else {
        refuse(QStringLiteral("truncated: the length field says %1 bytes, %2 arrived")
                   .arg(declaredLength)
                   .arg(receivedBytes()));
    }
}

void ReportConnection::onIdle()
{
    if (done) {
        return;
    }
    if (parser && parser->complete()) {
        finish();
    } else {
        refuse(QStringLiteral("nothing arrived for %1 s after %2 bytes")
                   .arg(seconds(limits.idleTimeout))
                   .arg(receivedBytes()));
    }
}

void ReportConnection::onTooSlow()
{
    if (done || (parser && parser->complete())) {
        return;
    }
    refuse(QStringLiteral("too slow: %1 of %2 bytes arrived in %3 s (a report must arrive within %4 s or at %5 "
                          "bytes per second)")
               .arg(receivedBytes())
               .arg(declaredLength)
               .arg(seconds(std::chrono::milliseconds(age.elapsed())))
               .arg(seconds(limits.minimumTime))
               .arg(limits.minimumRate));
}

void ReportConnection::onNoLength()
{
    if (!done && declaredLength < 0) {
        close();
        emit closedWithoutLength();
        emit ended();
    }
}

void ReportConnection::finish()
{
    done = true;
    stopTimers();
    socket->close();
    QString folder;
    const ReportStatus committed = incoming->commit(parser->header(), QDateTime::currentDateTimeUtc(), &folder);
    incoming.reset();
    giveBackRoom();
    if (committed) {
        emit reportStored(folder, parser->attachmentCount(), parser->receivedBytes());
    } else {
        emit reportRefused(committed.message());
    }
    emit ended();
    deleteLater();
}

void ReportConnection::refuse(const QString& reason)
{
    close();
    emit reportRefused(reason);
    emit ended();
}

void ReportConnection::close()
{
    done = true;
    stopTimers();
    // Dropping unread bytes makes the sender's writes fail, so it learns that the report was not taken.
    socket->abort();
    incoming.reset();
    giveBackRoom();
    deleteLater();
}

void ReportConnection::stopTimers()
{
    for (QTimer* timer : {&idleTimer, &lengthTimer, &rateTimer}) {
        timer->stop();
    }
}

void ReportConnection::giveBackRoom()
{
    if (roomHeld > 0) {
        room.giveBack(std::exchange(roomHeld, 0));
    }
}
