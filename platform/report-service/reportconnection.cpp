#include "reportconnection.h"

#include "reportpacket.h"

#include <QTcpSocket>
#include <QtEndian>

namespace {
constexpr qint64 readChunk = 256 * 1024;
}

ReportConnection::ReportConnection(QTcpSocket* socket, std::chrono::milliseconds idleTimeout, QObject* parent)
    : QObject(parent)
    , socket(socket)
    , peerName(QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort()))
{
    socket->setParent(this);
    idleTimer.setSingleShot(true);
    idleTimer.setInterval(idleTimeout);
    connect(&idleTimer, &QTimer::timeout, this, &ReportConnection::onIdle);
    connect(socket, &QTcpSocket::readyRead, this, &ReportConnection::readIncoming);
    connect(socket, &QTcpSocket::disconnected, this, &ReportConnection::onPeerClosed);
    idleTimer.start();
    // Bytes may have arrived before the signals were connected.
    QTimer::singleShot(0, this, &ReportConnection::readIncoming);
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
    if (done) {
        return;
    }
    if (socket->bytesAvailable() > 0) {
        idleTimer.start();
    }
    while (!done && socket->bytesAvailable() > 0) {
        if (declaredLength < 0) {
            buffer.append(socket->read(reportlimits::lengthFieldSize - buffer.size()));
            if (buffer.size() == reportlimits::lengthFieldSize) {
                declaredLength = qFromBigEndian<qint64>(buffer.constData());
                if (const QString error = checkDeclaredLength(declaredLength); !error.isEmpty()) {
                    refuse(error);
                }
            }
        } else if (buffer.size() < declaredLength) {
            buffer.append(socket->read(qMin(declaredLength - buffer.size(), readChunk)));
        } else {
            refuse(QStringLiteral("more bytes arrived than the length field declares (%1)").arg(declaredLength));
        }
    }
}

void ReportConnection::onPeerClosed()
{
    drain();
    if (done) {
        return;
    }
    if (complete()) {
        finish();
    } else if (declaredLength < 0) {
        refuse(QStringLiteral("the connection closed after %1 bytes, before the length field").arg(buffer.size()));
    } else {
        refuse(QStringLiteral("truncated: the length field says %1 bytes, %2 arrived")
                   .arg(declaredLength)
                   .arg(buffer.size()));
    }
}

void ReportConnection::onIdle()
{
    if (done) {
        return;
    }
    if (complete()) {
        finish();
    } else {
        refuse(QStringLiteral("nothing arrived for %1 s after %2 bytes")
                   .arg(std::chrono::duration_cast<std::chrono::seconds>(idleTimer.intervalAsDuration()).count())
                   .arg(buffer.size()));
    }
}

void ReportConnection::finish()
{
    done = true;
    idleTimer.stop();
    socket->close();
    emit packetReceived(buffer);
    buffer.clear();
    deleteLater();
}

void ReportConnection::refuse(const QString& reason)
{
    done = true;
    idleTimer.stop();
    // Dropping unread bytes makes the sender's writes fail, so it learns that the report was not taken.
    socket->abort();
    buffer.clear();
    emit packetRefused(reason);
    deleteLater();
}
