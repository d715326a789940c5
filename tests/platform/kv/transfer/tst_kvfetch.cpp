#include "nginxserver.h"
#include "stallingserver.h"
#include "testsupport.h"
#include "transfer.h"
#include "transfertestfiles.h"

#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace kvtransfer;
using namespace transfertest;
using testsupport::NginxServer;

class TestKvFetch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fetchesWholeFiles_data();
    void fetchesWholeFiles();
    void failsWithoutAServer_data();
    void failsWithoutAServer();

private:
    QTemporaryDir www;
    QMap<QString, QByteArray> files;
};

void TestKvFetch::initTestCase()
{
    QVERIFY(www.isValid());
    files.insert(QStringLiteral("catalog.json"), randomBytes(300000, 7));
    files.insert(QStringLiteral("empty.json"), QByteArray());
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QVERIFY(writeFile(www.filePath(it.key()), it.value()));
    }
}

void TestKvFetch::fetchesWholeFiles_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint64>("maxBytes");
    QTest::addColumn<int>("expected");
    const QString catalog = QStringLiteral("catalog.json");
    QTest::newRow("over HTTP") << "http" << catalog << quint64(1 << 20) << int(TransferCode::Ok);
    QTest::newRow("over HTTP/2 only") << "h2" << catalog << quint64(1 << 20) << int(TransferCode::Ok);
    QTest::newRow("from a file:// URL") << "file" << catalog << quint64(300000) << int(TransferCode::Ok);
    QTest::newRow("empty file") << "http"
                                << "empty.json" << quint64(10) << int(TransferCode::Ok);
    QTest::newRow("one byte over the limit") << "http" << catalog << quint64(299999) << int(TransferCode::TooLarge);
    QTest::newRow("over the limit, HTTP/2") << "h2" << catalog << quint64(299999) << int(TransferCode::TooLarge);
    QTest::newRow("over the limit, file://") << "file" << catalog << quint64(299999) << int(TransferCode::TooLarge);
    QTest::newRow("missing") << "http"
                             << "nothing.json" << quint64(1000) << int(TransferCode::Failed);
    QTest::newRow("missing file://") << "file"
                                     << "nothing.json" << quint64(1000) << int(TransferCode::Failed);
}

void TestKvFetch::fetchesWholeFiles()
{
    QFETCH(QString, where);
    QFETCH(QString, name);
    QFETCH(quint64, maxBytes);
    QFETCH(int, expected);
    NginxServer::Options options;
    options.http2 = where == QStringLiteral("h2");
    NginxServer server(www.path(), options);
    QString url = QUrl::fromLocalFile(www.filePath(name)).toString();
    if (where != QStringLiteral("file")) {
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        url = server.baseUrl() + QLatin1Char('/') + name;
    }
    std::string body = "stale";
    const Outcome outcome
        = fetch(url.toStdString(), maxBytes, std::chrono::milliseconds(5000), quickSettings(), {}, body);
    QCOMPARE(int(outcome.code), expected);
    if (outcome) {
        QCOMPARE(QByteArray::fromStdString(body), files.value(name));
    } else {
        QVERIFY(body.empty());
        QVERIFY(!outcome.message.empty());
    }
}

void TestKvFetch::failsWithoutAServer_data()
{
    QTest::addColumn<bool>("stalls");
    QTest::addColumn<int>("leastRetries");
    QTest::addColumn<int>("mostRetries");
    // A refusal is a definite answer: asked once more, not retried with back-off for seconds.
    QTest::newRow("nothing listens") << false << 1 << 1;
    // Silence may pass: it keeps its retries within the budget.
    QTest::newRow("headers, a few bytes, then silence") << true << 1 << 5;
}

void TestKvFetch::failsWithoutAServer()
{
    QFETCH(bool, stalls);
    QFETCH(int, leastRetries);
    QFETCH(int, mostRetries);
    StallingServer stalling(www.path(), QStringLiteral("/catalog"));
    QString baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(testsupport::freeLoopbackPort());
    if (stalls) {
        QVERIFY(stalling.listen() != 0);
        baseUrl = stalling.baseUrl();
    }
    Settings settings = quickSettings();
    settings.retries = 5;
    QStringList retries;
    const LogFunction log = [&](const std::string& line) {
        if (line.find("retrying") != std::string::npos) {
            retries.append(QString::fromStdString(line));
        }
    };
    std::string body;
    const Outcome outcome = fetch((baseUrl + QStringLiteral("/catalog.json")).toStdString(), 1 << 20,
                                  std::chrono::milliseconds(4000), settings, log, body);
    QCOMPARE(outcome.code, TransferCode::Failed);
    QVERIFY(body.empty());
    QVERIFY(!outcome.message.empty());
    QVERIFY2(retries.size() >= leastRetries && retries.size() <= mostRetries, qPrintable(retries.join('\n')));
    if (stalls) {
        QCOMPARE(stalling.stalledRequests(), int(retries.size()) + 1);
    }
}

QTEST_GUILESS_MAIN(TestKvFetch)
#include "tst_kvfetch.moc"
