#include "bugreport/bugreportsender.h"

#include "packetcapture.h"
#include "reportpackets.h"
#include "reportserviceprocess.h"
#include "testsupport.h"

#include <QDir>
#include <QJsonArray>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

QStringList debugMessages;

void captureMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg) {
        debugMessages.append(message);
    }
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        return {};
    }
    return path;
}

QByteArray everyByteValue()
{
    QByteArray bytes;
    for (int repeat = 0; repeat < 400; ++repeat) {
        for (int value = 0; value < 256; ++value) {
            bytes.append(static_cast<char>(value));
        }
    }
    return bytes;
}

// The fields this machine contributes to every packet.
reportpackets::Fields machineFields(const BugReport& report)
{
    reportpackets::Fields fields;
    fields.title = report.header.toUtf8();
    fields.description = report.body.toUtf8();
    fields.os = (QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion()).toUtf8();
    fields.arch = QSysInfo::currentCpuArchitecture().toUtf8();
    const QByteArray machineId = QSysInfo::machineUniqueId();
    fields.machineId = machineId.isEmpty() ? QByteArray() : machineId;
    return fields;
}

const QString cyrillicTitle = QStringLiteral("Симулятор падает при запуске");
const QString description = QStringLiteral("После обновления до версии 2.1 окно открывается и сразу закрывается, "
                                           "в журнале пусто.");

} // namespace

class TestBugReportSender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storesReportExactlyAsSent();
    void storesEmptyAttachmentAsEmptyFile();
    void leavesOutAttachmentThatCannotBeOpened();
    void encodesPacketByteForByte_data();
    void encodesPacketByteForByte();
    void failsWithoutService();
    void failsWhenPeerHangsUpMidPacket();

private:
    QString spool() const { return tempDir->filePath(QStringLiteral("spool")); }
    QString file(const QString& name) const { return tempDir->filePath(QStringLiteral("files/") + name); }
    StoredReport sendToService(const BugReport& report);

    std::unique_ptr<QTemporaryDir> tempDir;
    std::unique_ptr<ReportServiceProcess> service;
};

void TestBugReportSender::initTestCase()
{
    qInstallMessageHandler(captureMessage);
}

void TestBugReportSender::init()
{
    tempDir = std::make_unique<QTemporaryDir>();
    QVERIFY(tempDir->isValid());
    QVERIFY(QDir(tempDir->path()).mkdir(QStringLiteral("files")));
    service = std::make_unique<ReportServiceProcess>();
    debugMessages.clear();
}

void TestBugReportSender::cleanup()
{
    setBugReportPortForTesting(0);
    service.reset();
    tempDir.reset();
}

StoredReport TestBugReportSender::sendToService(const BugReport& report)
{
    if (!service->start(spool())) {
        qWarning("the report service did not start: %s", qPrintable(service->standardError()));
        return {};
    }
    setBugReportPortForTesting(service->port());
    if (!sendBugReport(report)) {
        qWarning("sendBugReport failed");
        return {};
    }
    const QStringList lines = service->waitForLines(1);
    if (lines.size() != 1 || !lines.first().startsWith(QStringLiteral("stored "))) {
        qWarning("the service said: %s", qPrintable(lines.join(QLatin1Char('\n'))));
        return {};
    }
    const QList<StoredReport> reports = storedReports(spool());
    return reports.size() == 1 ? reports.first() : StoredReport{};
}

void TestBugReportSender::storesReportExactlyAsSent()
{
    const QByteArray binary = everyByteValue();
    const QByteArray script = "print('привет')\n";
    const BugReport report{cyrillicTitle,
                           description,
                           {writeFile(file(QStringLiteral("снимок экрана.png")), binary),
                            writeFile(file(QStringLiteral("repro.py")), script)}};

    const StoredReport stored = sendToService(report);
    QVERIFY(!stored.folder.isEmpty());
    const QJsonObject& json = stored.json;
    QCOMPARE(json.value(QStringLiteral("title")).toString(), cyrillicTitle);
    QCOMPARE(json.value(QStringLiteral("description")).toString(), description);
    QCOMPARE(json.value(QStringLiteral("os")).toString(),
             QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion());
    QCOMPARE(json.value(QStringLiteral("arch")).toString(), QSysInfo::currentCpuArchitecture());
    const QByteArray machineId = QSysInfo::machineUniqueId();
    QCOMPARE(json.value(QStringLiteral("machine_id")),
             machineId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromLatin1(machineId.toHex())));

    const QJsonArray attachments = json.value(QStringLiteral("attachments")).toArray();
    QCOMPARE(attachments.size(), 2);
    QCOMPARE(attachments.at(0).toObject().value(QStringLiteral("name")).toString(),
             QStringLiteral("снимок экрана.png"));
    QCOMPARE(attachments.at(1).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("repro.py"));
    QCOMPARE(readFile(stored.folder + QStringLiteral("/снимок экрана.png")), binary);
    QCOMPARE(readFile(stored.folder + QStringLiteral("/repro.py")), script);
    QVERIFY(debugMessages.isEmpty());
}

void TestBugReportSender::storesEmptyAttachmentAsEmptyFile()
{
    const BugReport report{cyrillicTitle, description, {writeFile(file(QStringLiteral("empty.png")), {})}};
    const StoredReport stored = sendToService(report);
    QVERIFY(!stored.folder.isEmpty());
    const QJsonArray attachments = stored.json.value(QStringLiteral("attachments")).toArray();
    QCOMPARE(attachments.size(), 1);
    QCOMPARE(attachments.first().toObject().value(QStringLiteral("size")).toInteger(), 0);
    QFileInfo emptyFile(stored.folder + QStringLiteral("/empty.png"));
    QVERIFY(emptyFile.isFile());
    QCOMPARE(emptyFile.size(), 0);
}

void TestBugReportSender::leavesOutAttachmentThatCannotBeOpened()
{
    const BugReport report{cyrillicTitle,
                           description,
                           {writeFile(file(QStringLiteral("first.png")), "first"), file(QStringLiteral("gone.png"))}};
    const StoredReport stored = sendToService(report);
    QVERIFY(!stored.folder.isEmpty());
    const QJsonArray attachments = stored.json.value(QStringLiteral("attachments")).toArray();
    QCOMPARE(attachments.size(), 1);
    QCOMPARE(attachments.first().toObject().value(QStringLiteral("name")).toString(), QStringLiteral("first.png"));
    QCOMPARE(debugMessages, QStringList{QStringLiteral("Can't open attached file!")});
}

void TestBugReportSender::encodesPacketByteForByte_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<QByteArray>>("contents"); // a null content: the file does not exist
    QTest::addColumn<QList<QByteArray>>("sentNames");

    QTest::newRow("no attachments") << QStringList{} << QList<QByteArray>{} << QList<QByteArray>{};
    QTest::newRow("an empty file is a null content field")
        << QStringList{"empty.png"} << QList<QByteArray>{""} << QList<QByteArray>{"empty.png"};
    QTest::newRow("two files, Cyrillic name")
        << QStringList{"а.png", "b.bmp"} << QList<QByteArray>{everyByteValue(), "b"}
        << QList<QByteArray>{QStringLiteral("а.png").toUtf8(), "b.bmp"};
    QTest::newRow("missing second file lowers the count")
        << QStringList{"a.png", "missing.png"} << QList<QByteArray>{"a", QByteArray()} << QList<QByteArray>{"a.png"};
    QTest::newRow("path without a slash is its own name")
        << QStringList{"{relative}plain.py"} << QList<QByteArray>{"x = 1\n"} << QList<QByteArray>{"plain.py"};
}

void TestBugReportSender::encodesPacketByteForByte()
{
    QFETCH(QStringList, names);
    QFETCH(QList<QByteArray>, contents);
    QFETCH(QList<QByteArray>, sentNames);

    const QString previousDir = QDir::currentPath();
    QDir::setCurrent(tempDir->filePath(QStringLiteral("files")));
    BugReport report{cyrillicTitle, description, {}};
    QList<QByteArray> sentContents;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const bool relative = names.at(i).startsWith(QStringLiteral("{relative}"));
        const QString name = names.at(i).mid(relative ? 10 : 0);
        const QString path = relative ? name : file(name);
        if (!contents.at(i).isNull()) {
            QVERIFY(!writeFile(path, contents.at(i)).isEmpty());
            sentContents.append(contents.at(i).isEmpty() ? QByteArray() : contents.at(i));
        }
        report.attachments.append(path);
    }

    PacketCapture capture;
    setBugReportPortForTesting(capture.listen());
    const bool sent = sendBugReport(report);
    const QByteArray received = capture.received();
    QDir::setCurrent(previousDir);
    QVERIFY(sent);

    reportpackets::Fields fields = machineFields(report);
    for (qsizetype i = 0; i < sentNames.size(); ++i) {
        fields.pairs.append({sentNames.at(i), sentContents.at(i)});
    }
    QCOMPARE(received.size(), reportpackets::packet(fields).size());
    QCOMPARE(received.left(8), reportpackets::bigEndian64(received.size()));
    QCOMPARE(received, reportpackets::packet(fields));
    QCOMPARE(debugMessages.count(QStringLiteral("Can't open attached file!")), names.size() - sentNames.size());
}

void TestBugReportSender::failsWithoutService()
{
    setBugReportPortForTesting(testsupport::freeLoopbackPort());
    QVERIFY(!sendBugReport({cyrillicTitle, description, {}}));
    QCOMPARE(debugMessages, QStringList{QStringLiteral("Failed to connect to a remote host while sending bugreport!")});
}

void TestBugReportSender::failsWhenPeerHangsUpMidPacket()
{
    const BugReport report{
        cyrillicTitle, description, {writeFile(file(QStringLiteral("large.bmp")), QByteArray(10485760, 'l'))}};
    PacketCapture capture(PacketCapture::Mode::HangUpEarly);
    setBugReportPortForTesting(capture.listen());
    QVERIFY(!sendBugReport(report));
    capture.received();
    QCOMPARE(debugMessages.size(), 1);
    QVERIFY2(debugMessages.first().startsWith(QStringLiteral("Failed to write bugreport to a remote host")),
             qPrintable(debugMessages.first()));
}

QTEST_GUILESS_MAIN(TestBugReportSender)
#include "tst_bugreportsender.moc"
