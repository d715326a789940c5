// What kvpublish refuses: each refusal exits 1 (64 for a usage error), says why, and changes nothing.

#include "feedinspection.h"
#include "testfeed.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

using namespace feedinspection;
using testsupport::TestFeed;

class TestKvpublishRefusals : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refusesAndChangesNothing_data();
    void refusesAndChangesNothing();
    void usageErrorsExit64_data();
    void usageErrorsExit64();

private:
    void addColumns();
    void runAndExpect(int expectedExit);
    QString keyFile(const QString& kind) const;
    QStringList expand(const QStringList& arguments) const;

    std::unique_ptr<QTemporaryDir> temporary;
    std::unique_ptr<TestFeed> feed;
    QString source;
};

namespace {

const QStringList addArguments{"add", "%FEED%", "--version", "1.1.0", "--key", "%KEY%", "%SRC%"};

QStringList addWith(const QStringList& extra)
{
    QStringList arguments = addArguments;
    arguments.removeLast();
    return arguments + extra + QStringList{"%SRC%"};
}

QStringList addVersion(const QString& version)
{
    QStringList arguments = addArguments;
    arguments[3] = version;
    return arguments;
}

const QStringList simulatorFiles{"bin/sim", "data/version.txt"};

} // namespace

void TestKvpublishRefusals::init()
{
    temporary = std::make_unique<QTemporaryDir>();
    QVERIFY(temporary->isValid());
    feed = std::make_unique<TestFeed>(temporary->filePath("publisher"));
    QVERIFY(feed->addVersion("1.0.0", {{"bin/sim", "program"}, {"data/version.txt", "1.0.0"}}));
    source = temporary->filePath("source");
}

void TestKvpublishRefusals::cleanup()
{
    feed.reset();
    temporary.reset();
}

void TestKvpublishRefusals::addColumns()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("sourceFiles");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QByteArray>("changelog");
}

QString TestKvpublishRefusals::keyFile(const QString& kind) const
{
    if (kind == "good") {
        return feed->secretKeyPath();
    }
    if (kind == "public") {
        return feed->publicKeyPath();
    }
    const QString path = temporary->filePath("other.key");
    if (kind == "encrypted") {
        QProcess minisign;
        minisign.start(testsupport::minisignPath(), {"-G", "-p", temporary->filePath("other.pub"), "-s", path});
        minisign.write("password\npassword\n");
        minisign.closeWriteChannel();
        minisign.waitForFinished();
    } else if (kind == "damaged") {
        QList<QByteArray> lines = readFile(feed->secretKeyPath()).split('\n');
        QByteArray raw = QByteArray::fromBase64(lines[1]);
        raw[100] = char(raw[100] ^ 0x01);
        lines[1] = raw.toBase64();
        writeFile(path, lines.join('\n'));
    }
    return path; // "missing": nothing there
}

QStringList TestKvpublishRefusals::expand(const QStringList& arguments) const
{
    QStringList expanded;
    for (QString argument : arguments) {
        argument.replace("%FEED%", feed->feedDirectory());
        argument.replace("%SRC%", source);
        argument.replace("%CHANGELOG%", temporary->filePath("changelog.json"));
        argument.replace("%NOWHERE%", temporary->filePath("nowhere"));
        argument.replace("%KEYBASE%", temporary->filePath("publisher/feed-key"));
        expanded << argument;
    }
    return expanded;
}

void TestKvpublishRefusals::runAndExpect(int expectedExit)
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, sourceFiles);
    QFETCH(QString, key);
    QFETCH(QString, setup);
    QFETCH(QByteArray, changelog);

    QDir().mkpath(source);
    for (const QString& file : sourceFiles) {
        QVERIFY(writeFile(source + "/" + file, file.toUtf8()));
    }
    if (arguments.contains("%SRC%/bin/sim")) {
        QVERIFY(QFile::remove(source + "/bin/sim"));
        QVERIFY(QFile::copy(feed->secretKeyPath(), source + "/bin/sim"));
    }
    if (setup == "link") {
        QVERIFY(QFile::link(source + "/bin/sim", source + "/bin/link"));
    } else if (setup == "damaged catalogue") {
        QVERIFY(writeFile(feed->feedDirectory() + "/catalog.json", "{\"format\": 1, \"serial\": "));
    } else if (setup == "deep catalogue") {
        QVERIFY(writeFile(feed->feedDirectory() + "/catalog.json",
                          R"({"format": 1, "serial": 3, "versions": {"1.0.0": {"changelog": {"features": )"
                              + QByteArray(100000, '[') + QByteArray(100000, ']') + "}}}}"));
    }
    if (!changelog.isEmpty()) {
        QVERIFY(writeFile(temporary->filePath("changelog.json"), changelog));
    }
#if defined(Q_OS_UNIX)
    int heldLock = -1;
    if (setup == "locked") {
        heldLock = ::open(QFile::encodeName(feed->feedDirectory() + "/.kvpublish.lock").constData(), O_RDWR);
        QVERIFY(heldLock >= 0);
        QCOMPARE(::flock(heldLock, LOCK_EX | LOCK_NB), 0);
    }
    const auto releaseLock = qScopeGuard([heldLock] {
        if (heldLock >= 0) {
            ::close(heldLock);
        }
    });
#endif
    QStringList expanded = expand(arguments);
    const QString keyPath = keyFile(key);
    expanded.replaceInStrings("%KEY%", keyPath);

    const QMap<QString, QByteArray> before = snapshot(temporary->path());
    const int exitCode = feed->runKvpublish(expanded);
    const QString output = feed->lastOutput();
    QVERIFY2(exitCode == expectedExit, qPrintable(QString::number(exitCode) + ": " + output));
    QVERIFY2(output.contains("kvpublish: "), qPrintable(output));
    QCOMPARE(snapshot(temporary->path()), before);

    // No part of the secret key shows in what kvpublish says.
    const QByteArray secretLine = readFile(feed->secretKeyPath()).split('\n').value(1);
    for (qsizetype i = 0; i + 16 <= secretLine.size(); i += 8) {
        QVERIFY(!output.toUtf8().contains(secretLine.mid(i, 16)));
    }
}

void TestKvpublishRefusals::refusesAndChangesNothing_data()
{
    addColumns();
    const auto row = [](const char* name, const QStringList& arguments, const QStringList& files = simulatorFiles,
                        const QString& key = "good", const QString& setup = QString(),
                        const QByteArray& changelog = QByteArray()) {
        QTest::newRow(name) << arguments << files << key << setup << changelog;
    };
    row("version not canonical", addVersion("1.1"));
    row("version with a v", addVersion("v1.1.0"));
    row("version with a leading zero", addVersion("01.1.0"));
    row("version with an empty pre-release", addVersion("1.1.0-"));
    row("version equal to one in the feed", addVersion("1.0.0+build.7"));
    row("date not a calendar day", addWith({"--date", "2024-02-30"}));
    row("date written another way", addWith({"--date", "05.03.2024"}));
    row("expiry not a time", addWith({"--expires", "2027-06-31T00:00:00Z"}));
    row("expiry without a zone", addWith({"--expires", "2027-06-30T00:00:00"}));
    row("reserved device name", addArguments, {"bin/sim", "data/aux.txt"});
    row("name ending in a dot", addArguments, {"bin/sim", "data/x."});
    row("name ending in a space", addArguments, {"bin/sim", "data/x "});
    row("names differing in case", addArguments, {"data/Readme.txt", "data/README.txt"});
    row("colon in a name", addArguments, {"data/a:b"});
    row("backslash in a name", addArguments, {"data/a\\b"});
    row("control character in a name", addArguments, {"data/a\tb"});
    row("link in the source", addArguments, simulatorFiles, "good", "link");
    row("source missing", {"add", "%FEED%", "--version", "1.1.0", "--key", "%KEY%", "%NOWHERE%"});
    row("source empty", addArguments, {});
    row("feed inside the source", {"add", "%SRC%/feed", "--version", "1.1.0", "--key", "%KEY%", "%SRC%"});
    row("key encrypted with a password", addArguments, simulatorFiles, "encrypted");
    row("key damaged", addArguments, simulatorFiles, "damaged");
    row("public key instead of the secret key", addArguments, simulatorFiles, "public");
    row("key file missing", addArguments, simulatorFiles, "missing");
    row("key inside the source", {"add", "%FEED%", "--version", "1.1.0", "--key", "%SRC%/bin/sim", "%SRC%"});
    row("exec names no file", addWith({"--exec", "default_exec=bin/none"}));
    row("change list not JSON", addWith({"--changelog", "%CHANGELOG%"}), simulatorFiles, "good", {}, "{\"fixes\": [");
    row("change list with an unknown member", addWith({"--changelog", "%CHANGELOG%"}), simulatorFiles, "good", {},
        "{\"feature\": [\"x\"]}");
    row("change list with a number", addWith({"--changelog", "%CHANGELOG%"}), simulatorFiles, "good", {},
        "{\"fixes\": [1]}");
    row("change list nested 100,000 deep", addWith({"--changelog", "%CHANGELOG%"}), simulatorFiles, "good", {},
        "{\"fixes\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}");
    row("catalogue damaged", addArguments, simulatorFiles, "good", "damaged catalogue");
    row("catalogue nested 100,000 deep", addArguments, simulatorFiles, "good", "deep catalogue");
#if defined(Q_OS_UNIX)
    row("feed locked by another publisher", addArguments, simulatorFiles, "good", "locked");
    row("sign while locked", {"sign", "%FEED%", "--key", "%KEY%"}, {}, "good", "locked");
#endif
    row("remove a version the feed lacks", {"remove", "%FEED%", "--version", "9.9.9", "--key", "%KEY%"});
    row("remove with an unusable key", {"remove", "%FEED%", "--version", "1.0.0", "--key", "%KEY%"}, {}, "damaged");
    row("sign where there is no feed", {"sign", "%NOWHERE%", "--key", "%KEY%"});
    row("sign with an unusable key", {"sign", "%FEED%", "--key", "%KEY%"}, {}, "public");
    row("keygen over an existing key", {"keygen", "%KEYBASE%"});
}

void TestKvpublishRefusals::refusesAndChangesNothing()
{
    runAndExpect(1);
}

void TestKvpublishRefusals::usageErrorsExit64_data()
{
    addColumns();
    const auto row = [](const char* name, const QStringList& arguments) {
        QTest::newRow(name) << arguments << simulatorFiles << QString("good") << QString() << QByteArray();
    };
    row("no command", {});
    row("unknown command", {"publish", "%FEED%"});
    row("add without a version", {"add", "%FEED%", "--key", "%KEY%", "%SRC%"});
    row("add without a key", {"add", "%FEED%", "--version", "1.1.0", "%SRC%"});
    row("add without a source", {"add", "%FEED%", "--version", "1.1.0", "--key", "%KEY%"});
    row("add with two sources", addWith({"%SRC%"}));
    row("unknown option", addWith({"--force"}));
    row("option without a value", {"add", "%FEED%", "%SRC%", "--key", "%KEY%", "--version"});
    row("exec without a path", addWith({"--exec", "default_exec"}));
    row("exec defined twice", addWith({"--exec", "a=bin/sim", "--exec", "a=data/version.txt"}));
    row("version given twice", addWith({"--version", "1.2.0"}));
    row("remove with a source", {"remove", "%FEED%", "--version", "1.0.0", "--key", "%KEY%", "%SRC%"});
    row("remove without a version", {"remove", "%FEED%", "--key", "%KEY%"});
    row("sign with a version", {"sign", "%FEED%", "--key", "%KEY%", "--version", "1.0.0"});
    row("keygen without a name", {"keygen"});
    row("keygen with two names", {"keygen", "%NOWHERE%", "%NOWHERE%2"});
}

void TestKvpublishRefusals::usageErrorsExit64()
{
    runAndExpect(64);
}

QTEST_GUILESS_MAIN(TestKvpublishRefusals)
#include "tst_kvpublishrefusals.moc"
