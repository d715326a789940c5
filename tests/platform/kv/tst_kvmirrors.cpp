#include <QtTest>

#include "capturedlog.h"
#include "kvupd.h"
#include "testfeed.h"
#include "testsupport.h"

using kvtest::CapturedLog;

namespace {

// A publisher directory whose name a file:// URL must escape.
const QString publisherName = QStringLiteral("pub lisher %41 \u00e9");

} // namespace

// The feed's mirrors as kvupd.json names them, and the catalogue taken from the first that delivers.
class TestKvMirrors : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void feedEntries_data();
    void feedEntries();

private:
    QString root() const { return dir->filePath("root"); }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<testsupport::TestFeed> feed;
    CapturedLog log;
};

void TestKvMirrors::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    feed = std::make_unique<testsupport::TestFeed>(dir->filePath(publisherName));
    QVERIFY2(feed->addVersion("1.0.0", {{"bin/korvane-sim", "sim"}}), qPrintable(feed->lastOutput()));
    QVERIFY(QDir().mkpath(root()));
    log.clear();
}

void TestKvMirrors::cleanup()
{
    feed.reset();
    dir.reset();
}

void TestKvMirrors::feedEntries_data()
{
    QTest::addColumn<QJsonValue>("entries"); // "FEED" stands for the feed's directory, "URL" for its file:// URL
    QTest::addColumn<QString>("logged");
    const QString relative = "../" + publisherName + "/feed";
    QTest::newRow("a directory relative to the data directory") << QJsonValue(relative) << QString();
    QTest::newRow("an absolute directory") << QJsonValue("FEED") << QString();
    QTest::newRow("a URL with trailing slashes") << QJsonValue("URL//") << QString();
    QTest::newRow("a list, an unknown scheme left out")
        << QJsonValue(QJsonArray{"ftp://127.0.0.1/feed", relative}) << QString("ftp://127.0.0.1/feed");
    QTest::newRow("a list, an entry that is no text left out")
        << QJsonValue(QJsonArray{17, "URL"}) << QString("is not a string");
}

void TestKvMirrors::feedEntries()
{
    QFETCH(QJsonValue, entries);
    QFETCH(QString, logged);
    const auto substitute = [&](QString entry) {
        entry.replace("FEED", feed->feedDirectory());
        return entry.replace("URL", feed->url());
    };
    QJsonValue value = entries.isString() ? QJsonValue(substitute(entries.toString())) : entries;
    if (entries.isArray()) {
        QJsonArray list;
        for (const auto& entry : entries.toArray())
            list.append(entry.isString() ? QJsonValue(substitute(entry.toString())) : entry);
        value = list;
    }
    QVERIFY(feed->writeUpdaterConfig(root(), QJsonObject{{"feed", value}}));
    kvupd::KVUPD updater(root().toStdString(), false, &log);
    const auto versions = updater.getAvailableVersions();
    QVERIFY2(versions.contains("1.0.0"), log.joined().constData());
    QCOMPARE(updater.installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    if (!logged.isEmpty())
        QVERIFY2(log.contains(logged.toStdString()), log.joined().constData());
}

QTEST_GUILESS_MAIN(TestKvMirrors)
#include "tst_kvmirrors.moc"
