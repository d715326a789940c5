/*
 * Signs a test catalogue with the minisign command line tool and checks that kvupd::KVUPD takes or
 * refuses it. Each test publishes a version through TestFeed, rewrites catalog.json with another
 * serial, signs it again, writes an updater configuration with the matching public key and asks a
 * fresh updater for the available versions. The order matters: the signature covers the bytes on
 * disk, so the catalogue must be complete before it is signed, and damage done on purpose comes
 * after. The helpers report failure by their return value and leave the verdict to the tests,
 * which skip when the tool is not there.
 */
#include <QtTest>

#include <nlohmann/json.hpp>

#include "capturedlog.h"
#include "kvupd.h"
#include "testfeed.h"
#include "testsupport.h"

using kvtest::CapturedLog;
using kvtest::readWholeFile;
using kvtest::writeWholeFile;

// Catalogues signed by the real minisign tool, as a maker who signs by hand would, verify in the library.
class TestKvSignatures : public QObject
{
    Q_OBJECT

private slots:
    void minisignToolSignatures_data();
    void minisignToolSignatures();
    void serialsAreKeptPerSigningKey();
};

namespace {

// True only if the tool ended by itself with exit code 0 within 30 seconds; a failed start, a
// crash and a timeout all give false. A caller that passes error gets the tool's standard error,
// after a success too.
bool runTool(const QStringList& arguments, QByteArray* error = nullptr)
{
    QProcess process;
    process.start(testsupport::minisignPath(), arguments);
    // A tool that reads standard input meets end of file at once instead of waiting for an answer
    // until the timeout.
    process.closeWriteChannel();
    const bool ok
        = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (error) {
        *error = process.readAllStandardError();
    }
    return ok;
}

// Rewrites the catalogue with the given serial and signs it with the minisign tool.
bool resign(const QString& catalogueFile, int serial, const QString& secretKey)
{
    // parse throws on text that is not JSON, so a broken catalogue ends the test with an
    // exception, not with false.
    auto catalogue = nlohmann::json::parse(readWholeFile(catalogueFile).toStdString());
    catalogue["serial"] = serial;
    // The write comes first, and && keeps the tool from signing the old bytes if it fails. The
    // signature lands beside the catalogue as catalog.json.minisig.
    return writeWholeFile(catalogueFile, QByteArray::fromStdString(catalogue.dump(2)))
        && runTool({"-S", "-s", secretKey, "-m", catalogueFile});
}

// Makes the pair name.pub and name.key in dir and returns the public key's text, or an empty
// string if the tool fails. Callers find the secret key by building the same path again.
QString toolKey(const QTemporaryDir& dir, const QString& name)
{
    const QString pub = dir.filePath(name + ".pub");
    // -W makes a secret key without a password, so later signing needs no prompt; -f lets the tool
    // replace existing files.
    if (!runTool({"-G", "-W", "-f", "-p", pub, "-s", dir.filePath(name + ".key")})) {
        return QString();
    }
    // The first line of a .pub file is a comment and the second is the key. value(1) gives an
    // empty array if there is no second line, where an index would be out of range.
    return QString::fromLatin1(readWholeFile(pub).split('\n').value(1).trimmed());
}

} // namespace

void TestKvSignatures::minisignToolSignatures_data()
{
    QTest::addColumn<bool>("toolKey"); // a key made by minisign -G -W instead of kvpublish keygen
    QTest::addColumn<QStringList>("signOptions");
    QTest::addColumn<QString>("tamper");
    QTest::addColumn<bool>("accepted");
    // Signed with a trusted comment that names the catalogue under catalogs/ (as kvpublish does), which the
    // client then reads instead of catalog.json: "right", or a "serial" or "hash" that is not the catalogue's.
    QTest::addColumn<QString>("pointer");
    QTest::newRow("prehashed (ED)") << false << QStringList() << QString() << true << QString();
    // With -l the tool signs the file's bytes themselves; without it, it signs their hash.
    QTest::newRow("legacy (Ed)") << false << QStringList{"-l"} << QString() << true << QString();
    QTest::newRow("minisign's own key, prehashed") << true << QStringList() << QString() << true << QString();
    QTest::newRow("minisign's own key, legacy") << true << QStringList{"-l"} << QString() << true << QString();
    QTest::newRow("trusted comment altered") << false << QStringList() << "comment" << false << QString();
    QTest::newRow("legacy signature over other bytes") << false << QStringList{"-l"} << "message" << false << QString();
    // Accepted although catalog.json is changed after signing: the comment leads the client to the
    // copy under catalogs/, which still holds the signed bytes.
    QTest::newRow("pointer in the comment") << true << QStringList() << "message" << true << "right";
    // Here and in the next row nothing is altered after signing. The refusal has to come from
    // comparing the signed comment with the catalogue it names.
    QTest::newRow("pointer with another serial") << true << QStringList() << QString() << false << "serial";
    QTest::newRow("pointer with another hash") << true << QStringList() << QString() << false << "hash";
}

void TestKvSignatures::minisignToolSignatures()
{
    QFETCH(bool, toolKey);
    QFETCH(QStringList, signOptions);
    QFETCH(QString, tamper);
    QFETCH(bool, accepted);
    QFETCH(QString, pointer);
    const QString minisign = testsupport::minisignPath();
    if (minisign.isEmpty() || !QFileInfo(minisign).isExecutable()) {
        QSKIP("the minisign tool is not installed");
    }

    QTemporaryDir dir;
    testsupport::TestFeed feed(dir.filePath("publisher"));
    QVERIFY2(feed.addVersion("1.0.0", {{"bin/korvane-sim", "sim"}}, QString(), "2024-01-01", {},
                             {{"default_exec", "bin/korvane-sim"}}),
             qPrintable(feed.lastOutput()));
    QString secretKey = feed.secretKeyPath();
    QString publicKey = feed.publicKey();
    if (toolKey) {
        secretKey = dir.filePath("tool.key");
        const QString pub = dir.filePath("tool.pub");
        QVERIFY(runTool({"-G", "-W", "-f", "-p", pub, "-s", secretKey}));
        publicKey = QString::fromLatin1(readWholeFile(pub).split('\n').value(1).trimmed());
    }

    const QString catalogueFile = QDir(feed.feedDirectory()).filePath("catalog.json");
    auto catalogue = nlohmann::json::parse(readWholeFile(catalogueFile).toStdString());
    // The higher serial changes the bytes, so a signature made at publishing no longer covers them
    // and only the tool's new one can verify.
    catalogue["serial"] = catalogue["serial"].get<int>() + 1;
    QVERIFY(writeWholeFile(catalogueFile, QByteArray::fromStdString(catalogue.dump(2))));
    QString comment = "signed by hand";
    if (!pointer.isEmpty()) {
        const QByteArray bytes = readWholeFile(catalogueFile);
        // For "hash" the name is computed over the catalogue plus one space, while the file stored
        // under it holds the catalogue without the space, so name and content disagree.
        const QByteArray named = pointer == "hash" ? bytes + " " : bytes;
        const QString path
            = "catalogs/" + QCryptographicHash::hash(named, QCryptographicHash::Sha256).toHex() + ".json";
        // For "serial" the comment is one ahead: a catalogue with serial 2 is announced as serial
        // 3.
        const int serial = catalogue["serial"].get<int>() + (pointer == "serial" ? 1 : 0);
        comment = QString("catalogue:%1 serial:%2").arg(path).arg(serial);
        QVERIFY(QDir(feed.feedDirectory()).mkpath("catalogs"));
        // Stored under the very name the comment gives, also when that name is wrong, so that a
        // refusal cannot be put down to a missing file.
        QVERIFY(writeWholeFile(QDir(feed.feedDirectory()).filePath(path), bytes));
    }
    QByteArray error;
    QVERIFY2(runTool(QStringList{"-S"} + signOptions + QStringList{"-s", secretKey, "-m", catalogueFile, "-t", comment},
                     &error),
             error.constData());
    const QString signatureFile = catalogueFile + ".minisig";
    if (tamper == "comment") {
        QByteArray signature = readWholeFile(signatureFile);
        // The trusted comment is itself covered by a signature, so one more character must void
        // it. The text searched for has to stay equal to the comment passed with -t, or nothing
        // would be replaced.
        signature.replace("signed by hand", "signed by hand!");
        QVERIFY(writeWholeFile(signatureFile, signature));
    } else if (tamper == "message") {
        // A trailing newline leaves the JSON valid and its values unchanged, so only the signature
        // can tell the difference.
        QVERIFY(writeWholeFile(catalogueFile, readWholeFile(catalogueFile) + "\n"));
    }

    const QString root = dir.filePath("root");
    QVERIFY(feed.writeUpdaterConfig(root, QJsonObject{{"public_key", publicKey}}));
    CapturedLog log;
    kvupd::KVUPD updater(root.toStdString(), false, &log);
    const auto versions = updater.getAvailableVersions();
    // A refused catalogue yields something other than an object; no exception is expected.
    QCOMPARE(versions.is_object(), accepted);
    if (accepted) {
        QCOMPARE(updater.installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    } else {
        QVERIFY2(log.contains("signature"), log.joined());
        // An installation must be refused as well, and as bad data, not as a version that was not
        // found.
        QCOMPARE(updater.installVersion("1.0.0", nullptr, nullptr), kvupd::UPDATER_DATA_ERROR);
    }
}

// The highest serial seen is kept apart for each signing key: 40 with the old key, then 1 with the
// new key, then 39 with the old key again, which must fail.
void TestKvSignatures::serialsAreKeptPerSigningKey()
{
    if (testsupport::minisignPath().isEmpty() || !QFileInfo(testsupport::minisignPath()).isExecutable()) {
        QSKIP("the minisign tool is not installed");
    }
    QTemporaryDir dir;
    testsupport::TestFeed feed(dir.filePath("publisher"));
    QVERIFY2(feed.addVersion("1.0.0", {{"bin/korvane-sim", "sim"}}), qPrintable(feed.lastOutput()));
    const QString catalogue = QDir(feed.feedDirectory()).filePath("catalog.json");
    const QString oldKey = toolKey(dir, "old");
    const QString newKey = toolKey(dir, "new");
    QVERIFY(!oldKey.isEmpty() && !newKey.isEmpty());
    const QString root = dir.filePath("root");
    CapturedLog log;
    // Every call writes the configuration anew and makes a new updater, so what one query knows of
    // an earlier one can only come from the files under root.
    const auto versionsWith = [&](const QString& key) {
        feed.writeUpdaterConfig(root, QJsonObject{{"public_key", key}});
        return kvupd::KVUPD(root.toStdString(), false, &log).getAvailableVersions();
    };

    QVERIFY(resign(catalogue, 40, dir.filePath("old.key")));
    QVERIFY(versionsWith(oldKey).is_object());
    // The maker rotates to a new key and starts counting again: not locked out by the old key's serial.
    QVERIFY(resign(catalogue, 1, dir.filePath("new.key")));
    QVERIFY(versionsWith(newKey).is_object());
    // The old key's serial still guards against its own older catalogues.
    QVERIFY(resign(catalogue, 39, dir.filePath("old.key")));
    // Cleared so that the word looked for below must come from the last query.
    log.clear();
    QVERIFY(versionsWith(oldKey).is_null());
    QVERIFY2(log.contains("rollback"), log.joined());
}

QTEST_GUILESS_MAIN(TestKvSignatures)
#include "tst_kvsignatures.moc"
