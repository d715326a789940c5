#include "reportpackets.h"
#include "reportserviceprocess.h"

#include <QDir>
#include <QJsonArray>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace reportpackets;

namespace {

using Attachments = QList<QPair<QString, QByteArray>>;

const QString refusedPrefix = QStringLiteral("refused report from 127.0.0.1:");

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

} // namespace

class TestReportService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void storesReportAsSent_data();
    void storesReportAsSent();
    void refusesPacketAndStoresNothing_data();
    void refusesPacketAndStoresNothing();
    void storesAttachmentsUnderSafeNames_data();
    void storesAttachmentsUnderSafeNames();
    void keepsManySimultaneousSendersApart();

private:
    // Sends bytes on a fresh connection; closes it afterwards when asked to.
    void send(const QByteArray& bytes, bool close, QTcpSocket& socket);
    QString spool() const { return tempDir->filePath(QStringLiteral("spool")); }

    std::unique_ptr<QTemporaryDir> tempDir;
    std::unique_ptr<ReportServiceProcess> service;
};

void TestReportService::init()
{
    tempDir = std::make_unique<QTemporaryDir>();
    QVERIFY(tempDir->isValid());
    service = std::make_unique<ReportServiceProcess>();
}

void TestReportService::cleanup()
{
    if (service) {
        service->stop();
    }
    service.reset();
    // Whatever the service did, it wrote nothing beside its spool.
    QCOMPARE(QDir(tempDir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("spool")});
    tempDir.reset();
}

void TestReportService::send(const QByteArray& bytes, bool close, QTcpSocket& socket)
{
    QVERIFY(sendBytes(socket, service->port(), bytes, close));
}

void TestReportService::storesReportAsSent_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QJsonValue>("machineId");
    QTest::addColumn<Attachments>("attachments");

    const QString cyrillic100 = QString(100, QChar(0x0416));
    const QString description1000 = QString(1000, QLatin1Char('w'));
    Fields fields = validFields();
    fields.title = utf8(cyrillic100);
    fields.description = utf8(description1000);
    fields.machineId = QByteArray::fromHex("0123abcdef");
    fields.pairs = {{"shot.png", QByteArray("\x89PNG\r\n\x1a\n\0\xff", 10)}};
    QTest::newRow("longest Cyrillic title and description")
        << packet(fields) << cyrillic100 << description1000 << QJsonValue(QStringLiteral("0123abcdef"))
        << Attachments{{"shot.png", QByteArray("\x89PNG\r\n\x1a\n\0\xff", 10)}};

    QString astral;
    for (int i = 0; i < 50; ++i) {
        astral += QString::fromUcs4(U"\U0001F41B", 1);
    }
    fields = validFields();
    fields.title = utf8(astral);
    QTest::newRow("title of 50 characters outside the BMP")
        << packet(fields) << astral << QString::fromUtf8(fields.description) << QJsonValue() << Attachments{};

    fields = validFields();
    fields.pairs = {{"a.py", "print(1)\n"},
                    {"b.jpg", QByteArray()},
                    {"c.bmp", QByteArray(10485760, 'c')},
                    {"d.png", "d"},
                    {"e.jpeg", QByteArray(1000, '\0')}};
    QTest::newRow("five attachments, an empty one and one of the largest size")
        << packet(fields) << QString::fromUtf8(fields.title) << QString::fromUtf8(fields.description) << QJsonValue()
        << Attachments{{"a.py", "print(1)\n"},
                       {"b.jpg", QByteArray()},
                       {"c.bmp", QByteArray(10485760, 'c')},
                       {"d.png", "d"},
                       {"e.jpeg", QByteArray(1000, '\0')}};

    fields = validFields();
    fields.title = QByteArray("bad \xff\xfe utf-8 title");
    fields.pairs = {{QByteArray("\xc3(name.png"), "x"}};
    QTest::newRow("invalid UTF-8 kept with replacement characters")
        << packet(fields) << QStringLiteral("bad \uFFFD\uFFFD utf-8 title") << QString::fromUtf8(fields.description)
        << QJsonValue() << Attachments{{QStringLiteral("\uFFFD(name.png"), "x"}};
}

void TestReportService::storesReportAsSent()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, title);
    QFETCH(QString, description);
    QFETCH(QJsonValue, machineId);
    QFETCH(Attachments, attachments);
    QVERIFY(service->start(spool()));

    QTcpSocket socket;
    send(packet, true, socket);
    const QStringList lines = service->waitForLines(1);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("stored ")), qPrintable(lines.first()));
    QVERIFY2(lines.first().contains(QStringLiteral("%1 bytes").arg(packet.size())), qPrintable(lines.first()));

    const QList<StoredReport> reports = storedReports(spool());
    QCOMPARE(reports.size(), 1);
    const QJsonObject json = reports.first().json;
    QCOMPARE(json.value(QStringLiteral("title")).toString(), title);
    QCOMPARE(json.value(QStringLiteral("description")).toString(), description);
    QCOMPARE(json.value(QStringLiteral("os")).toString(), QStringLiteral("linux 6.1"));
    QCOMPARE(json.value(QStringLiteral("arch")).toString(), QStringLiteral("x86_64"));
    QCOMPARE(json.value(QStringLiteral("machine_id")),
             machineId.isUndefined() ? QJsonValue(QJsonValue::Null) : machineId);
    const QDateTime received
        = QDateTime::fromString(json.value(QStringLiteral("received")).toString(), Qt::ISODateWithMs);
    QVERIFY(received.isValid());
    QCOMPARE(received.timeSpec(), Qt::UTC);
    QVERIFY(qAbs(received.secsTo(QDateTime::currentDateTimeUtc())) < 60);

    const QJsonArray stored = json.value(QStringLiteral("attachments")).toArray();
    QCOMPARE(stored.size(), attachments.size());
    QStringList expectedEntries{QStringLiteral("report.json")};
    for (qsizetype i = 0; i < attachments.size(); ++i) {
        const QJsonObject attachment = stored.at(i).toObject();
        const QString file = attachment.value(QStringLiteral("file")).toString();
        QCOMPARE(attachment.value(QStringLiteral("name")).toString(), attachments.at(i).first);
        QCOMPARE(readFile(reports.first().folder + QLatin1Char('/') + file), attachments.at(i).second);
        QCOMPARE(attachment.value(QStringLiteral("size")).toInteger(), attachments.at(i).second.size());
        expectedEntries.append(file);
    }
    expectedEntries.sort();
    QStringList entries
        = QDir(reports.first().folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    entries.sort();
    QCOMPARE(entries, expectedEntries);
}

void TestReportService::refusesPacketAndStoresNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("senderCloses");
    QTest::addColumn<QString>("reason");

    const QByteArray valid = packet(validFields());
    QTest::newRow("nothing sent") << QByteArray() << true << "before the length field";
    QTest::newRow("cut inside the length field") << valid.left(5) << true << "before the length field";
    QTest::newRow("cut inside the last field") << valid.left(valid.size() - 3) << true << "truncated";
    QTest::newRow("length field larger than the packet") << packet(validFields(), 10) << true << "truncated";
    QTest::newRow("length field smaller than the packet")
        << packet(validFields(), -1) << false << "the packet ends before the length of the machine identifier";
    QTest::newRow("more bytes after the whole packet")
        << (packet(validFields()) + "x") << false << "more bytes arrived than the length field declares";
    QTest::newRow("length below the smallest packet")
        << (bigEndian64(28) + valid.mid(8)) << false << "less than the smallest";
    QTest::newRow("negative length") << (bigEndian64(-1) + valid.mid(8)) << false << "less than the smallest";
    QTest::newRow("length beyond the largest report, nothing else read")
        << (bigEndian64(Q_INT64_C(1) << 40) + valid.mid(8)) << false << "more than the largest report";

    Fields fields = validFields();
    fields.count = 0xFF;
    QTest::newRow("negative attachment count") << packet(fields) << true << "impossible attachment count -1";
    fields = validFields();
    for (int i = 0; i < 6; ++i) {
        fields.pairs.append({QByteArray::number(i) + ".png", "x"});
    }
    QTest::newRow("six attachments") << packet(fields) << true << "impossible attachment count 6";
    fields = validFields();
    fields.count = 2;
    fields.pairs = {{"a.png", "a"}};
    QTest::newRow("count larger than the pairs sent") << packet(fields) << true << "the packet ends before";
    fields.count = 0;
    QTest::newRow("count smaller than the pairs sent") << packet(fields) << true << "follow the last field";

    fields = validFields();
    fields.title = QByteArray(101, 'a');
    QTest::newRow("title of 101 characters") << packet(fields) << true << "title has 101 characters";
    fields.title = utf8(QString(101, QChar(0x0416)));
    QTest::newRow("Cyrillic title of 101 letters") << packet(fields) << true << "title has 101 characters";
    fields.title = QByteArray(301, 'a');
    QTest::newRow("title longer in bytes than any title") << packet(fields) << true << "title is 301 bytes long";
    fields = validFields();
    fields.description = QByteArray(1001, 'd');
    QTest::newRow("description of 1001 characters") << packet(fields) << true << "description has 1001 characters";
    fields = validFields();
    fields.pairs = {{"a.png", QByteArray(100000, 'a')}, {"cut.png", QByteArray(1000000, 'c')}};
    const QByteArray twoAttachments = packet(fields);
    QTest::newRow("cut inside the second attachment")
        << twoAttachments.left(twoAttachments.size() - 400000) << true << "truncated";
    fields = validFields();
    fields.pairs = {{"big.png", QByteArray(10485761, 'b')}};
    QTest::newRow("attachment one byte over the limit, refused before its bytes")
        << packet(fields) << false << "attachment content is 10485761 bytes long";

    const QByteArray hugeField = QByteArray(1, '\0') + bigEndian32(0xFFFFFFFE) + QByteArray(40, 't');
    QTest::newRow("field length of 0xFFFFFFFE")
        << (bigEndian64(8 + hugeField.size()) + hugeField) << true << "title is 4294967294 bytes long";
    const QByteArray pastEnd = QByteArray(1, '\0') + bigEndian32(60) + QByteArray(40, 't');
    QTest::newRow("field running past the end")
        << (bigEndian64(8 + pastEnd.size()) + pastEnd) << true << "title runs past the end";
}

void TestReportService::refusesPacketAndStoresNothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, senderCloses);
    QFETCH(QString, reason);
    QVERIFY(service->start(spool()));

    QTcpSocket socket;
    if (senderCloses) {
        send(bytes, true, socket);
    } else {
        // Refused on what came first: the service hangs up without waiting for the rest, so writing may fail.
        socket.connectToHost(QStringLiteral("127.0.0.1"), service->port());
        QVERIFY(socket.waitForConnected(10000));
        writeFully(socket, bytes);
    }
    const QStringList lines = service->waitForLines(1);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(refusedPrefix) && lines.first().contains(reason), qPrintable(lines.first()));
    if (!senderCloses) {
        QVERIFY(socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(10000));
    }
    QCOMPARE(spoolEntries(spool()), QStringList());
    // One line for one report, however the connection ended.
    QCOMPARE(service->waitForLines(2, 200).size(), 1);
}

void TestReportService::storesAttachmentsUnderSafeNames_data()
{
    QTest::addColumn<QStringList>("sentNames");
    QTest::addColumn<QStringList>("storedNames");

    QTest::newRow("parent folders") << QStringList{"../../evil", "..\\..\\evil.png"}
                                    << QStringList{"_._evil", "_._evil.png"};
    QTest::newRow("absolute paths") << QStringList{"/etc/passwd", "C:\\x"} << QStringList{"_etc_passwd", "C__x"};
    QTest::newRow("device names") << QStringList{"CON", "nul.txt", "Com1", "lpt9 .png"}
                                  << QStringList{"_CON", "_nul.txt", "_Com1", "_lpt9 .png"};
    QTest::newRow("empty and dot names") << QStringList{"", ".", ".."}
                                         << QStringList{"attachment", "attachment (2)", "attachment (3)"};
    QTest::newRow("the report's own file")
        << QStringList{"report.json", "REPORT.JSON"} << QStringList{"report (2).json", "REPORT (3).JSON"};
    QTest::newRow("duplicates, also in another case")
        << QStringList{"a.png", "A.png", "a.png"} << QStringList{"a.png", "A (2).png", "a (3).png"};
    QTest::newRow("hidden, trailing dots and control characters")
        << QStringList{".bashrc", "name.png. ", "a\nb\tc"} << QStringList{"bashrc", "name.png", "a_b_c"};
    QTest::newRow("Windows punctuation") << QStringList{"a<b>c:d\"e|f?g*h.png"} << QStringList{"a_b_c_d_e_f_g_h.png"};
    QTest::newRow("name too long for a file system")
        << QStringList{QString(300, QLatin1Char('x')) + QStringLiteral(".png")}
        << QStringList{QString(196, QLatin1Char('x')) + QStringLiteral(".png")};
    QTest::newRow("Cyrillic name kept") << QStringList{"снимок экрана.png"} << QStringList{"снимок экрана.png"};
    QTest::newRow("right-to-left override forging the extension")
        << QStringList{QStringLiteral("report\u202Egnp.exe")} << QStringList{"report_gnp.exe"};
    QTest::newRow("bidirectional embeddings, overrides and isolates")
        << QStringList{QStringLiteral("a\u202Ab\u202Bc\u202Cd\u202De.png"),
                       QStringLiteral("f\u2066g\u2067h\u2068i\u2069j.png")}
        << QStringList{"a_b_c_d_e.png", "f_g_h_i_j.png"};
    QTest::newRow("C1 controls, line and paragraph separators")
        << QStringList{QStringLiteral("a\u0080b\u0085c\u009Fd.png"), QStringLiteral("e\u2028f\u2029g.png")}
        << QStringList{"a_b_c_d.png", "e_f_g.png"};
    QTest::newRow("other format characters, one outside the BMP")
        << QStringList{QStringLiteral("zero\u200Bwidth\u200Djoin\uFEFF.png"), QStringLiteral("soft\u00ADhyphen.png"),
                       QStringLiteral("tag") + QString::fromUcs4(U"\U000E0041", 1) + QStringLiteral(".png")}
        << QStringList{"zero_width_join_.png", "soft_hyphen.png", "tag_.png"};
}

void TestReportService::storesAttachmentsUnderSafeNames()
{
    QFETCH(QStringList, sentNames);
    QFETCH(QStringList, storedNames);
    QVERIFY(service->start(spool()));

    Fields fields = validFields();
    for (qsizetype i = 0; i < sentNames.size(); ++i) {
        fields.pairs.append({utf8(sentNames.at(i)), "content " + QByteArray::number(i)});
    }
    QTcpSocket socket;
    send(packet(fields), true, socket);
    const QStringList lines = service->waitForLines(1);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("stored ")), qPrintable(lines.first()));

    const QList<StoredReport> reports = storedReports(spool());
    QCOMPARE(reports.size(), 1);
    const QJsonArray attachments = reports.first().json.value(QStringLiteral("attachments")).toArray();
    QCOMPARE(attachments.size(), sentNames.size());
    QStringList expectedEntries{QStringLiteral("report.json")};
    for (qsizetype i = 0; i < sentNames.size(); ++i) {
        const QJsonObject attachment = attachments.at(i).toObject();
        QCOMPARE(attachment.value(QStringLiteral("name")).toString(), sentNames.at(i));
        QCOMPARE(attachment.value(QStringLiteral("file")).toString(), storedNames.at(i));
        QCOMPARE(readFile(reports.first().folder + QLatin1Char('/') + storedNames.at(i)),
                 "content " + QByteArray::number(i));
        expectedEntries.append(
            QDir(spool()).relativeFilePath(reports.first().folder + QLatin1Char('/') + storedNames.at(i)));
    }
    expectedEntries[0] = QDir(spool()).relativeFilePath(reports.first().folder + QStringLiteral("/report.json"));
    expectedEntries.append(QDir(spool()).relativeFilePath(reports.first().folder));
    expectedEntries.sort();
    QCOMPARE(spoolEntries(spool()), expectedEntries);
}

void TestReportService::keepsManySimultaneousSendersApart()
{
    constexpr int senders = 50;
    QVERIFY(service->start(spool()));
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    QList<QByteArray> packets;
    for (int i = 0; i < senders; ++i) {
        Fields fields = validFields();
        fields.title = utf8(QStringLiteral("Отчёт номер %1").arg(i));
        fields.pairs = {{"report-" + QByteArray::number(i) + ".png", QByteArray::number(i).repeated(20000)}};
        packets.append(packet(fields));
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QStringLiteral("127.0.0.1"), service->port());
    }
    for (auto& socket : sockets) {
        QVERIFY(socket->waitForConnected(10000));
    }
    // Every connection is open with half a packet before any packet is complete.
    for (int i = 0; i < senders; ++i) {
        QVERIFY(writeFully(*sockets[i], packets[i].left(packets[i].size() / 2)));
    }
    for (int i = senders - 1; i >= 0; --i) {
        QVERIFY(writeFully(*sockets[i], packets[i].mid(packets[i].size() / 2)));
        sockets[i]->disconnectFromHost();
    }

    const QStringList lines = service->waitForLines(senders, 60000);
    QCOMPARE(lines.size(), senders);
    for (const QString& line : lines) {
        QVERIFY2(line.startsWith(QStringLiteral("stored ")), qPrintable(line));
    }
    const QList<StoredReport> reports = storedReports(spool());
    QCOMPARE(reports.size(), senders);
    QSet<int> seen;
    for (const StoredReport& report : reports) {
        const QString title = report.json.value(QStringLiteral("title")).toString();
        const int number = title.section(QLatin1Char(' '), -1).toInt();
        const QJsonArray attachments = report.json.value(QStringLiteral("attachments")).toArray();
        QCOMPARE(attachments.size(), 1);
        const QString file = attachments.first().toObject().value(QStringLiteral("file")).toString();
        QCOMPARE(file, QStringLiteral("report-%1.png").arg(number));
        QCOMPARE(readFile(report.folder + QLatin1Char('/') + file), QByteArray::number(number).repeated(20000));
        seen.insert(number);
    }
    QCOMPARE(seen.size(), senders);
}

QTEST_GUILESS_MAIN(TestReportService)
#include "tst_reportservice.moc"
