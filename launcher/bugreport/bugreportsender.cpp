#include "bugreport/bugreportsender.h"

#include <QBuffer>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QSysInfo>
#include <QTcpSocket>
#include <QtDebug>

#include <atomic>

namespace {

constexpr quint16 servicePort = 52800;
constexpr int sendTimeoutMs = 30000;
constexpr qint64 lengthFieldSize = 8;

std::atomic<quint16> portForTesting{0};

struct Attachment
{
    QByteArray name;
    QByteArray content;
};

// QDataStream writes a null byte array as 0xFFFFFFFF, an empty non-null one as 0: readers expect the former.
QByteArray nullWhenEmpty(const QByteArray& bytes)
{
    return bytes.isEmpty() ? QByteArray() : bytes;
}

QList<Attachment> readAttachments(const QStringList& paths)
{
    QList<Attachment> attachments;
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qDebug("Can't open attached file!");
            continue;
        }
        const QString name = file.fileName().split(QLatin1Char('/')).constLast();
        attachments.append({name.toUtf8(), nullWhenEmpty(file.readAll())});
        file.close();
    }
    return attachments;
}

QByteArray buildPacket(const BugReport& report)
{
    const QList<Attachment> attachments = readAttachments(report.attachments);
    // Every listed path counts, less one for each file that failed to open: the pairs actually written.
    const auto count = static_cast<qint8>(static_cast<quint8>(attachments.size() & 0xFF));

    QByteArray packet;
    QBuffer buffer(&packet);
    buffer.open(QIODevice::WriteOnly);
    QDataStream stream(&buffer);
    buffer.seek(lengthFieldSize);
    stream << count << report.header.toUtf8() << report.body.toUtf8()
           << (QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion()).toUtf8()
           << QSysInfo::currentCpuArchitecture().toUtf8() << nullWhenEmpty(QSysInfo::machineUniqueId());
    for (const Attachment& attachment : attachments) {
        stream << attachment.name << attachment.content;
    }
    buffer.seek(0);
    stream << static_cast<qint64>(packet.size());
    return packet;
}

bool writeAll(QTcpSocket& socket, const QByteArray& packet, const QDeadlineTimer& deadline)
{
    qint64 written = 0;
    while (written < packet.size()) {
        const qint64 accepted = socket.write(packet.constData() + written, packet.size() - written);
        if (accepted < 0) {
            return false;
        }
        written += accepted;
    }
    // Only the deadline or a broken connection ends the wait: a wait that returns early is simply repeated.
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || socket.state() != QAbstractSocket::ConnectedState) {
            return false;
        }
        socket.waitForBytesWritten(int(qBound(qint64(1), deadline.remainingTime(), qint64(1000))));
    }
    return socket.state() == QAbstractSocket::ConnectedState;
}

} // namespace

bool sendBugReport(const BugReport& report)
{
    const QDeadlineTimer deadline(sendTimeoutMs);
    const quint16 override = portForTesting.load();
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), override != 0 ? override : servicePort);
    if (!socket.waitForConnected(int(deadline.remainingTime()))) {
        qDebug("Failed to connect to a remote host while sending bugreport!");
        return false;
    }

    const QByteArray packet = buildPacket(report);
    if (!writeAll(socket, packet, deadline)) {
        qDebug().noquote() << "Failed to write bugreport to a remote host:" << socket.errorString();
        socket.abort();
        return false;
    }
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState) {
        socket.waitForDisconnected(int(qMax<qint64>(deadline.remainingTime(), 0)));
    }
    return true;
}

void setBugReportPortForTesting(quint16 port)
{
    portForTesting.store(port);
}
