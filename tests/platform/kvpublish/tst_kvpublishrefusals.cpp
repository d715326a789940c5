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

// One row: a kvpublish run that is refused.
struct Refusal
{
    QString reason; // a part of what kvpublish says
    QStringList arguments;
    QStringList sourceFiles;
    QString key;
    QString setup;
    QByteArray changelog;
};
Q_DECLARE_METATYPE(Refusal)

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
    void runAndExpect(const Refusal& refusal, int expectedExit);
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

void TestKvpublishRefusals::runAndExpect(const Refusal& refusal, int expectedExit)
{
    const QString& setup = refusal.setup;
    QDir().mkpath(source);
    for (const QString& file : refusal.sourceFiles) {
        QVERIFY(writeFile(source + "/" + file, file.toUtf8()));
    }
    if (refusal.arguments.contains("%SRC%/bin/sim")) {
        QVERIFY(QFile::remove(source + "/bin/sim"));
        QVERIFY(QFile::copy(feed->secretKeyPath(), source + "/bin/sim"));
    }
    if (setup == "link") {
        QVERIFY(QFile::link(source + "/bin/sim", source + "/bin/link"));
    } else if (setup == "lock file a link") {
        const QString lockFile = feed->feedDirectory() + "/.kvpublish.lock";
        QVERIFY(QFile::remove(lockFile));
        QVERIFY(QFile::link(temporary->filePath("elsewhere.lock"), lockFile));
    } else if (setup == "catalogue a link to nothing") {
        const QString catalogue = feed->feedDirectory() + "/catalog.json";
        QVERIFY(QFile::remove(catalogue));
        QVERIFY(QFile::link(temporary->filePath("nowhere.json"), catalogue));
    } else if (setup == "damaged catalogue") {
        QVERIFY(writeFile(feed->feedDirectory() + "/catalog.json", "{\"format\": 1, \"serial\": "));
    } else if (setup == "deep catalogue") {
        QVERIFY(writeFile(feed->feedDirectory() + "/catalog.json",
                          R"({"format": 1, "serial": 3, "versions": {"1.0.0": {"changelog": {"features": )"
                              + QByteArray(100000, '[') + QByteArray(100000, ']') + "}}}}"));
    }
    if (!refusal.changelog.isEmpty()) {
        QVERIFY(writeFile(temporary->filePath("changelog.json"), refusal.changelog));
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
    QStringList expanded = expand(refusal.arguments);
    const QString keyPath = keyFile(refusal.key);
    expanded.replaceInStrings("%KEY%", keyPath);

    const QMap<QString, QByteArray> before = snapshot(temporary->path());
    const int exitCode = feed->runKvpublish(expanded);
    const QString output = feed->lastOutput();
    QVERIFY2(exitCode == expectedExit, qPrintable(QString::number(exitCode) + ": " + output));
    QVERIFY2(output.contains("kvpublish: "), qPrintable(output));
    QVERIFY2(output.contains(refusal.reason), qPrintable(output));
    QCOMPARE(snapshot(temporary->path()), before);

    // No part of the secret key shows in what kvpublish says.
    const QByteArray secretLine = readFile(feed->secretKeyPath()).split('\n').value(1);
    for (qsizetype i = 0; i + 16 <= secretLine.size(); i += 8) {
        QVERIFY(!output.toUtf8().contains(secretLine.mid(i, 16)));
    }
}

void TestKvpublishRefusals::refusesAndChangesNothing_data()
{
    QTest::addColumn<Refusal>("refusal");
    const auto row = [](const char* name, const QString& reason, const QStringList& arguments,
                        const QStringList& files = simulatorFiles, const QString& key = "good",
                        const QString& setup = QString(), const QByteArray& changelog = QByteArray()) {
        QTest::newRow(name) << Refusal{reason, arguments, files, key, setup, changelog};
    };
    row("version not canonical", "is not written canonically", addVersion("1.1"));
    row("version with a v", "is not a version", addVersion("v1.1.0"));
    row("version with a leading zero", "is not a version", addVersion("01.1.0"));
    row("version with an empty pre-release", "is not a version", addVersion("1.1.0-"));
    row("version equal to one in the feed", "which orders the same as 1.0.0+build.7", addVersion("1.0.0+build.7"));
    row("date not a calendar day", "is not a date", addWith({"--date", "2024-02-30"}));
    row("date written another way", "is not a date", addWith({"--date", "05.03.2024"}));
    row("expiry not a time", "is not an RFC 3339 time", addWith({"--expires", "2027-06-31T00:00:00Z"}));
    row("expiry without a zone", "is not an RFC 3339 time", addWith({"--expires", "2027-06-30T00:00:00"}));
    row("reserved device name", "\"data/aux.txt\" cannot be published", addArguments, {"bin/sim", "data/aux.txt"});
    row("name ending in a dot", "\"data/x.\" cannot be published", addArguments, {"bin/sim", "data/x."});
    row("name ending in a space", "\"data/x \" cannot be published", addArguments, {"bin/sim", "data/x "});
    row("names differing in case", "listed twice", addArguments, {"data/Readme.txt", "data/README.txt"});
    row("colon in a name", "\"data/a:b\" cannot be published", addArguments, {"data/a:b"});
    row("backslash in a name", "cannot be published: the path holds the character '\\'", addArguments, {"data/a\\b"});
    row("control character in a name", "cannot be published: the path holds a control character", addArguments,
        {"data/a\tb"});
    row("link in the source", "holds a link", addArguments, simulatorFiles, "good", "link");
    row("source missing", "is not a directory", {"add", "%FEED%", "--version", "1.1.0", "--key", "%KEY%", "%NOWHERE%"});
    row("source empty", "holds no files", addArguments, {});
    row("feed inside the source", "the feed directory lies inside the source",
        {"add", "%SRC%/feed", "--version", "1.1.0", "--key", "%KEY%", "%SRC%"});
    row("key encrypted with a password", "encrypted with a password", addArguments, simulatorFiles, "encrypted");
    row("key damaged", "the key file is damaged", addArguments, simulatorFiles, "damaged");
    row("public key instead of the secret key", "not a minisign secret key file", addArguments, simulatorFiles,
        "public");
    row("key file missing", "the key cannot be used", addArguments, simulatorFiles, "missing");
    row("key inside the source", "lies inside the source as bin/sim",
        {"add", "%FEED%", "--version", "1.1.0", "--key", "%SRC%/bin/sim", "%SRC%"});
    row("exec names no file", "names no file of the source", addWith({"--exec", "default_exec=bin/none"}));
    row("change list not JSON", "is refused: it is not valid JSON", addWith({"--changelog", "%CHANGELOG%"}),
        simulatorFiles, "good", {}, "{\"fixes\": [");
    row("change list with an unknown member", "unknown member \"feature\"", addWith({"--changelog", "%CHANGELOG%"}),
        simulatorFiles, "good", {}, "{\"feature\": [\"x\"]}");
    row("change list with a number", "is not a list of texts", addWith({"--changelog", "%CHANGELOG%"}), simulatorFiles,
        "good", {}, "{\"fixes\": [1]}");
    row("change list nested 100,000 deep", "is refused: it nests arrays and objects deeper than 64",
        addWith({"--changelog", "%CHANGELOG%"}), simulatorFiles, "good", {},
        "{\"fixes\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}");
    row("catalogue damaged", "catalogue is refused: it is not valid JSON", addArguments, simulatorFiles, "good",
        "damaged catalogue");
    row("catalogue nested 100,000 deep", "catalogue is refused: it nests arrays and objects deeper than 64",
        addArguments, simulatorFiles, "good", "deep catalogue");
#if defined(Q_OS_UNIX)
    row("feed locked by another publisher", "another kvpublish is changing the feed", addArguments, simulatorFiles,
        "good", "locked");
    row("sign while locked", "another kvpublish is changing the feed", {"sign", "%FEED%", "--key", "%KEY%"}, {}, "good",
        "locked");
    // A feed whose catalogue is missing behind a link is not started afresh at serial 1.
    row("catalogue a link to nothing", "the feed's catalogue cannot be read", addArguments, simulatorFiles, "good",
        "catalogue a link to nothing");
    // A link would have the lock create and hold a file elsewhere.
    row("lock file a link", "it is a link", addArguments, simulatorFiles, "good", "lock file a link");
#endif
    row("remove a version the feed lacks", "has no version 9.9.9",
        {"remove", "%FEED%", "--version", "9.9.9", "--key", "%KEY%"});
    row("remove with an unusable key", "the key file is damaged",
        {"remove", "%FEED%", "--version", "1.0.0", "--key", "%KEY%"}, {}, "damaged");
    row("sign where there is no feed", "there is no feed in", {"sign", "%NOWHERE%", "--key", "%KEY%"});
    row("sign with an unusable key", "not a minisign secret key file", {"sign", "%FEED%", "--key", "%KEY%"}, {},
        "public");
    row("keygen over an existing key", "is already there; it is not overwritten", {"keygen", "%KEYBASE%"});
}

void TestKvpublishRefusals::refusesAndChangesNothing()
{
    QFETCH(Refusal, refusal);
    runAndExpect(refusal, 1);
}

void TestKvpublishRefusals::usageErrorsExit64_data()
{
    QTest::addColumn<Refusal>("refusal");
    const auto row = [](const char* name, const QString& reason, const QStringList& arguments) {
        QTest::newRow(name) << Refusal{reason, arguments, simulatorFiles, "good", QString(), QByteArray()};
    };
    row("no command", "no command given", {});
    row("unknown command", "unknown command publish", {"publish", "%FEED%"});
    row("add without a version", "--version is required", {"add", "%FEED%", "--key", "%KEY%", "%SRC%"});
    row("add without a key", "--key is required", {"add", "%FEED%", "--version", "1.1.0", "%SRC%"});
    row("add without a source", "wrong number of arguments for add",
        {"add", "%FEED%", "--version", "1.1.0", "--key", "%KEY%"});
    row("add with two sources", "wrong number of arguments for add", addWith({"%SRC%"}));
    row("unknown option", "unknown option --force", addWith({"--force"}));
    row("option without a value", "--version needs a value", {"add", "%FEED%", "%SRC%", "--key", "%KEY%", "--version"});
    row("exec without a path", "--exec needs NAME=RELATIVE_PATH", addWith({"--exec", "default_exec"}));
    row("exec defined twice", "--exec defines a twice",
        addWith({"--exec", "a=bin/sim", "--exec", "a=data/version.txt"}));
    row("version given twice", "--version given twice", addWith({"--version", "1.2.0"}));
    row("remove with a source", "wrong number of arguments for remove",
        {"remove", "%FEED%", "--version", "1.0.0", "--key", "%KEY%", "%SRC%"});
    row("remove without a version", "--version is required", {"remove", "%FEED%", "--key", "%KEY%"});
    row("sign with a version", "unknown option --version", {"sign", "%FEED%", "--key", "%KEY%", "--version", "1.0.0"});
    row("keygen without a name", "wrong number of arguments for keygen", {"keygen"});
    row("keygen with two names", "wrong number of arguments for keygen", {"keygen", "%NOWHERE%", "%NOWHERE%2"});
}

void TestKvpublishRefusals::usageErrorsExit64()
{
    QFETCH(Refusal, refusal);
    runAndExpect(refusal, 64);
}

QTEST_GUILESS_MAIN(TestKvpublishRefusals)
#include "tst_kvpublishrefusals.moc"
