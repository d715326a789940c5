/*
 * Starts the report service with small limits and plays senders that are silent, slow, too many or
 * too large, then checks which connection is closed, which line is written and what stays in the
 * spool. Each test starts its own service on a new temporary folder, apart from the full disk
 * test, which puts the spool on a file system it can fill. The order of connections and the pauses
 * between them are part of each scenario, since they decide who is quietest and who holds room.
 * Output lines are counted from the start of the service, so later waits in a test include earlier
 * lines.
 */
#include "fullfilesystem.h"
#include "reportpackets.h"
#include "reportserviceprocess.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace reportpackets;

namespace {

const QString refusedPrefix = QStringLiteral("refused report from 127.0.0.1:");

// The packet is somewhat larger than attachmentSize because the other fields add to it: 8192 bytes
// of attachment give about 8.3 KB. Tests cut the result with left() to play a sender that has not
// finished.
QByteArray packetWithAttachment(const QByteArray& title, qsizetype attachmentSize)
{
    Fields fields = validFields();
    fields.title = title;
    fields.pairs = {{title + ".bin", QByteArray(attachmentSize, 'a')}};
    return packet(fields);
}

// Returns null if there is no connection within 10 s, so callers check the pointer before using
// it.
std::unique_ptr<QTcpSocket> connectTo(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket->waitForConnected(10000) ? std::move(socket) : nullptr;
}

// waitForDisconnected() returns false when the time runs out but also when the socket is already
// disconnected. The state tells the two apart. Each call on an open connection takes the full 300
// ms.
bool stillOpen(QTcpSocket& socket)
{
    return !socket.waitForDisconnected(300) && socket.state() == QAbstractSocket::ConnectedState;
}

QStringList linesStartingWith(const QStringList& lines, const QString& prefix)
{
    QStringList found;
    for (const QString& line : lines) {
        if (line.startsWith(prefix)) {
            found.append(line);
        }
    }
    return found;
}

} // namespace

// What keeps the service bounded whatever senders do: its connection limit, the time a length field and a packet
// may take, the room for reports being received, and a full disk. Each limit is made small on the command line.
class TestReportServiceLimits : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void closesQuietestConnectionAtTheLimit_data();
    void closesQuietestConnectionAtTheLimit();
    void closesWaitingBeforeReceivingAtTheLimit();
    void closesConnectionsWithoutLengthFieldInOneLine();
    void cutsOffTricklingSender_data();
    void cutsOffTricklingSender();
    void waitsForRoomInTheSpool();
    void cutsOffSlowRoomHolderWhenOthersWait();
    void refusesReportOnFullDiskAndKeepsServing();

private:
    QString spool() const { return tempDir->filePath(QStringLiteral("spool")); }

    std::unique_ptr<QTemporaryDir> tempDir;
    std::unique_ptr<ReportServiceProcess> service;
};

void TestReportServiceLimits::init()
{
    tempDir = std::make_unique<QTemporaryDir>();
    QVERIFY(tempDir->isValid());
    service = std::make_unique<ReportServiceProcess>();
}

void TestReportServiceLimits::cleanup()
{
    // The service goes first, since its spool lies in the temporary folder.
    service.reset();
    tempDir.reset();
}

void TestReportServiceLimits::closesQuietestConnectionAtTheLimit_data()
{
    QTest::addColumn<bool>("quietestHasWholePacket");
    QTest::addColumn<int>("expectedReports");

    // The newcomer's report is stored in both rows. The second row adds the one from the quietest
    // connection, which makes 2.
    QTest::newRow("a silent connection goes, nothing of it stays") << false << 1;
    QTest::newRow("a whole packet waiting for its close is stored first") << true << 2;
}

void TestReportServiceLimits::closesQuietestConnectionAtTheLimit()
{
    QFETCH(bool, quietestHasWholePacket);
    QFETCH(int, expectedReports);
    // The quietest connection and the two busy ones fill the limit of 3, so the newcomer is the
    // fourth and one has to go.
    QVERIFY(service->start(spool(), {QStringLiteral("--max-connections"), QStringLiteral("3")}));

    const std::unique_ptr<QTcpSocket> quietest = connectTo(service->port());
    QVERIFY(quietest);
    if (quietestHasWholePacket) {
        QVERIFY(writeFully(*quietest, packet(validFields())));
    }
    // Makes the first connection clearly the one that has been silent longest; without the pause
    // the order would depend on a few milliseconds.
    QTest::qWait(300);
    // Two that have sent part of a packet with an attachment more recently: their folders are on disk.
    const QByteArray partial = packetWithAttachment("partial", 50000);
    std::vector<std::unique_ptr<QTcpSocket>> busy;
    for (int i = 0; i < 2; ++i) {
        busy.push_back(connectTo(service->port()));
        QVERIFY(busy.back());
        // 30000 bytes of a packet that is larger than 50000 leave it unfinished.
        QVERIFY(writeFully(*busy.back(), partial.left(30000)));
    }
    // Gives the service time to read both pieces before the newcomer brings it to its limit.
    QTest::qWait(100);

    QTcpSocket newcomer;
    QVERIFY(sendBytes(newcomer, service->port(), packet(validFields()), true));
    // The state is checked first because waitForDisconnected() returns false on a socket that is
    // already disconnected.
    QVERIFY(quietest->state() == QAbstractSocket::UnconnectedState || quietest->waitForDisconnected(10000));
    // One line for each stored report and one for the closed connection: 2 lines in the first row,
    // 3 in the second.
    const QStringList lines = service->waitForLines(expectedReports + 1);
    QCOMPARE(linesStartingWith(lines, QStringLiteral("stored ")).size(), expectedReports);
    QCOMPARE(linesStartingWith(lines, QStringLiteral("closed 1 connection(s): 1 to stay within 3 connections")).size(),
             1);
    for (const auto& socket : busy) {
        QVERIFY(stillOpen(*socket));
    }

    // The cut ones leave nothing behind either.
    busy.clear();
    // Dropping the two busy sockets adds a refusal for each, so the first row ends with 1 + 1 + 2
    // = 4 lines.
    QCOMPARE(linesStartingWith(service->waitForLines(expectedReports + 3), refusedPrefix).size(), 2);
    QCOMPARE(storedReports(spool()).size(), expectedReports);
    QStringList entries = spoolEntries(spool());
    // Keeps only names with a leading dot, as the folders of unfinished reports have. Stored
    // reports may stay.
    entries.removeIf([](const QString& entry) { return !entry.startsWith(QLatin1Char('.')); });
    QCOMPARE(entries, QStringList());
}

void TestReportServiceLimits::closesWaitingBeforeReceivingAtTheLimit()
{
    // With room for 300000 bytes, the first packet of about 200000 fits and the second does not,
    // as both would need 400000. The small one of about 50000 still fits beside the first, at
    // about 250000.
    QVERIFY(service->start(spool(),
                           {QStringLiteral("--max-connections"), QStringLiteral("3"), QStringLiteral("--incoming-room"),
                            QStringLiteral("300000")}));
    // The quietest: its packet is arriving and holds room, but nothing came for a while.
    const std::unique_ptr<QTcpSocket> receiving = connectTo(service->port());
    QVERIFY(receiving);
    QVERIFY(writeFully(*receiving, packetWithAttachment("receiving", 200000).left(50000)));
    QTest::qWait(300);
    const std::unique_ptr<QTcpSocket> waiting = connectTo(service->port());
    QVERIFY(waiting);
    QVERIFY(writeFully(*waiting, packetWithAttachment("waiting", 200000).left(50000)));
    const std::unique_ptr<QTcpSocket> small = connectTo(service->port());
    QVERIFY(small);
    QVERIFY(writeFully(*small, packetWithAttachment("small", 50000).left(20000)));
    QTest::qWait(100);

    QTcpSocket newcomer;
    QVERIFY(sendBytes(newcomer, service->port(), packet(validFields()), true));
    // The connection waiting for room goes although the receiving one has been silent longer, so
    // here silence alone does not decide.
    QVERIFY(waiting->state() == QAbstractSocket::UnconnectedState || waiting->waitForDisconnected(10000));
    const QStringList lines = service->waitForLines(2);
    QCOMPARE(linesStartingWith(lines, QStringLiteral("stored ")).size(), 1);
    QCOMPARE(linesStartingWith(lines, QStringLiteral("closed 1 connection(s): 1 to stay within 3 connections")).size(),
             1);
    QVERIFY(stillOpen(*receiving));
    QVERIFY(stillOpen(*small));
}

void TestReportServiceLimits::closesConnectionsWithoutLengthFieldInOneLine()
{
    constexpr int silentOnes = 10;
    QVERIFY(service->start(spool(), {QStringLiteral("--length-timeout"), QStringLiteral("1")}));
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < silentOnes; ++i) {
        sockets.push_back(connectTo(service->port()));
        QVERIFY(sockets.back());
        // Part of a length field is not a length field.
        QVERIFY(writeFully(*sockets.back(), QByteArray(i % 8, '\0')));
    }
    for (const auto& socket : sockets) {
        QVERIFY(socket->state() == QAbstractSocket::UnconnectedState || socket->waitForDisconnected(10000));
    }
    QVERIFY(timer.elapsed() >= 900);

    const QStringList lines = service->waitForLines(1);
    // The same number fills both places of the text. Comparing the whole list shows that ten
    // connections share one line.
    QCOMPARE(lines,
             QStringList{
                 QStringLiteral("closed %1 connection(s): %1 without a length field within 1000 ms").arg(silentOnes)});
    // Asks for a second line for 1.5 s and expects still to have one, which catches a line that
    // comes late.
    QCOMPARE(service->waitForLines(2, 1500).size(), 1);
    QCOMPARE(spoolEntries(spool()), QStringList());
}

void TestReportServiceLimits::cutsOffTricklingSender_data()
{
    QTest::addColumn<int>("pieceBytes");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<bool>("stored");

    // About 8.3 KB at 4 KiB/s may take 2 s.
    QTest::newRow("trickled over about 4 s, each piece well within the idle time") << 400 << 200 << false;
    QTest::newRow("sent within the time") << 2000 << 100 << true;
}

void TestReportServiceLimits::cutsOffTricklingSender()
{
    QFETCH(int, pieceBytes);
    QFETCH(int, pauseMs);
    QFETCH(bool, stored);
    // The minimum time of 1 s is shorter than the 2 s that the size allows at this rate, so the
    // rate decides. The idle limit of 3 s is far longer than either pause and stays out of play.
    QVERIFY(service->start(spool(),
                           {QStringLiteral("--min-time"), QStringLiteral("1"), QStringLiteral("--min-rate"),
                            QStringLiteral("4096"), QStringLiteral("--idle-timeout"), QStringLiteral("3")}));

    const QByteArray bytes = packetWithAttachment("trickle", 8192);
    const std::unique_ptr<QTcpSocket> socket = connectTo(service->port());
    QVERIFY(socket);
    QElapsedTimer timer;
    timer.start();
    // Stops as soon as the service has closed the connection. The result of writeFully() is not
    // checked, since being cut off in the middle of a write is expected in one row.
    for (qsizetype sent = 0; sent < bytes.size() && socket->state() == QAbstractSocket::ConnectedState;
         sent += pieceBytes) {
        writeFully(*socket, bytes.mid(sent, pieceBytes));
        QTest::qWait(pauseMs);
    }
    socket->disconnectFromHost();

    const QStringList lines = service->waitForLines(1);
    QCOMPARE(lines.size(), 1);
    if (stored) {
        QVERIFY2(lines.first().startsWith(QStringLiteral("stored ")), qPrintable(lines.first()));
        QCOMPARE(storedReports(spool()).size(), 1);
        return;
    }
    QVERIFY2(lines.first().startsWith(refusedPrefix) && lines.first().contains(QStringLiteral("too slow: ")),
             qPrintable(lines.first()));
    // The lower bound is the allowed 2 s with 100 ms of slack. The upper one is below the 4.2 s of
    // the full trickle, so the cut came before the sender was through.
    QVERIFY2(timer.elapsed() >= 1900 && timer.elapsed() < 3900, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(spoolEntries(spool()), QStringList());
}

void TestReportServiceLimits::waitsForRoomInTheSpool()
{
    // A rate low enough that the first holds its room while the test pauses.
    QVERIFY(service->start(spool(),
                           {QStringLiteral("--incoming-room"), QStringLiteral("300000"), QStringLiteral("--min-rate"),
                            QStringLiteral("4096")}));
    const QByteArray first = packetWithAttachment("first", 200000);
    const QByteArray second = packetWithAttachment("second", 200000);

    const std::unique_ptr<QTcpSocket> holder = connectTo(service->port());
    QVERIFY(holder);
    // Half of the attachment is enough to hold the room while the rest is kept back.
    QVERIFY(writeFully(*holder, first.left(100000)));
    QTest::qWait(200);
    // Whole and closed, but there is no room for it until the first one is through.
    QTcpSocket waiting;
    QVERIFY(sendBytes(waiting, service->port(), second, true));
    // An empty list after a full second shows that the second packet was neither stored nor
    // refused while it waited.
    QCOMPARE(service->waitForLines(1, 1000), QStringList());

    QVERIFY(writeFully(*holder, first.mid(100000)));
    holder->disconnectFromHost();
    const QStringList lines = service->waitForLines(2);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).startsWith(QStringLiteral("stored ")) && lines.at(1).startsWith(QStringLiteral("stored ")),
             qPrintable(lines.join(QLatin1Char('\n'))));
    const QList<StoredReport> reports = storedReports(spool());
    QCOMPARE(reports.size(), 2);

    // A packet that could never have room is refused at once.
    QTcpSocket tooLarge;
    // Only 1000 bytes are sent and the connection stays open, so the refusal has to come from the
    // announced size and not from the bytes received.
    QVERIFY(sendBytes(tooLarge, service->port(), packetWithAttachment("large", 400000).left(1000), false));
    QVERIFY(tooLarge.state() == QAbstractSocket::UnconnectedState || tooLarge.waitForDisconnected(10000));
    const QStringList more = service->waitForLines(3);
    QCOMPARE(more.size(), 3);
    QVERIFY2(more.at(2).contains(QStringLiteral("more than the room for reports being received (300000)")),
             qPrintable(more.at(2)));
}

void TestReportServiceLimits::cutsOffSlowRoomHolderWhenOthersWait()
{
    // Alone, the trickler could take max(30 s, 200 KB at 4 KiB/s) = 49 s; with someone waiting it keeps 4 KiB/s.
    QVERIFY(service->start(spool(),
                           {QStringLiteral("--incoming-room"), QStringLiteral("300000"), QStringLiteral("--min-rate"),
                            QStringLiteral("4096")}));
    const QByteArray trickled = packetWithAttachment("trickled", 200000);
    const std::unique_ptr<QTcpSocket> trickler = connectTo(service->port());
    QVERIFY(trickler);
    QVERIFY(writeFully(*trickler, trickled.left(1000)));
    QTest::qWait(200);
    QTcpSocket waiting;
    // Two packets of about 200000 bytes do not fit into 300000, so this one has to wait for the
    // trickler's room.
    QVERIFY(sendBytes(waiting, service->port(), packetWithAttachment("waiting", 200000), true));

    QElapsedTimer timer;
    timer.start();
    // 200 bytes every 100 ms are about 2000 bytes per second, half of the required 4096. The limit
    // of 10 s ends the loop even if the service never cuts the sender off.
    for (qsizetype sent = 1000; trickler->state() == QAbstractSocket::ConnectedState && timer.elapsed() < 10000;
         sent += 200) {
        writeFully(*trickler, trickled.mid(sent, 200));
        QTest::qWait(100);
    }
    const QStringList lines = service->waitForLines(2);
    QCOMPARE(lines.size(), 2);
    // The order matters here: the refusal has to come first because it frees the room that the
    // waiting report needs.
    QVERIFY2(lines.at(0).startsWith(refusedPrefix)
                 && lines.at(0).contains(QStringLiteral("too slow while others wait")),
             qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("stored ")), qPrintable(lines.at(1)));
    // Far below the 49 s the trickler could take alone, and it includes storing the waiting
    // report.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(storedReports(spool()).size(), 1);
}

void TestReportServiceLimits::refusesReportOnFullDiskAndKeepsServing()
{
    FullFileSystem disk;
    // Without the mounted file system there is no disk to fill, so the test is skipped with the
    // reason instead of failing.
    if (!disk.isMounted()) {
        QSKIP(qPrintable(disk.skipReason()));
    }
    const QString diskSpool = disk.filePath(QStringLiteral("spool"));
    // Started before the disk is filled, so that the start itself does not fail for lack of space.
    QVERIFY(service->start(diskSpool));
    QVERIFY(disk.fill());

    QTcpSocket full;
    QVERIFY(sendBytes(full, service->port(), packetWithAttachment("full", 20000), true));
    QStringList lines = service->waitForLines(1);
    QCOMPARE(lines.size(), 1);
    // Only the general word is compared, so the test does not depend on which step ran out of
    // space first.
    QVERIFY2(lines.first().startsWith(refusedPrefix) && lines.first().contains(QStringLiteral("cannot ")),
             qPrintable(lines.first()));
    QCOMPARE(spoolEntries(diskSpool), QStringList());

    disk.release();
    QTcpSocket later;
    // The same attachment size as before, sent to the same running service, so the space on the
    // disk is what makes the difference.
    QVERIFY(sendBytes(later, service->port(), packetWithAttachment("later", 20000), true));
    lines = service->waitForLines(2);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("stored ")), qPrintable(lines.at(1)));
    QCOMPARE(storedReports(diskSpool).size(), 1);
}

QTEST_GUILESS_MAIN(TestReportServiceLimits)
#include "tst_reportservicelimits.moc"
