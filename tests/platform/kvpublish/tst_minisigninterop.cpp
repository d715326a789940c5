// Our minisign code and the real minisign tool, both ways.

#include "feedinspection.h"
#include "minisign.h"
#include "testfeed.h"
#include "testsupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace feedinspection;
using testsupport::TestFeed;

namespace {

// exitCode stays -1 when the tool does not start, crashes or takes longer than 30 seconds.
struct ToolRun
{
    int exitCode = -1;
    QString output;
};

// Runs the real minisign tool and waits for it. If time runs out, output holds what was printed so
// far, and the QProcess destructor kills the tool on return.
ToolRun minisign(const QStringList& arguments)
{
    QProcess process;
    // One stream for both channels, so output holds error messages as well as results and can go
    // into a failure message as it is.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(testsupport::minisignPath(), arguments);
    // Closes the tool's standard input, so a prompt for a password meets end of file and does not
    // wait until the timeout.
    process.closeWriteChannel();
    ToolRun run;
    if (process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

std::optional<kvsig::PublicKey> publicKeyFromFile(const QString& file)
{
    return kvsig::parsePublicKey(readFile(file).toStdString());
}

} // namespace

// Each test, and each data row, works in a temporary directory of its own, so names such as
// maker.key can be used again without meeting an earlier key.
class TestMinisignInterop : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void catalogueSignedByKvpublishVerifiesWithMinisign();
    void keyMadeByMinisignWorksWithKvpublish();
    void keyMadeByKvpublishWorksWithMinisign();
    void signatureMadeByMinisignVerifies_data();
    void signatureMadeByMinisignVerifies();
    void publicKeyParsesFromLineOrFile();

private:
    QString path(const QString& name) const { return temporary->filePath(name); }
    bool makeMinisignKey(const QString& baseName);

    std::unique_ptr<QTemporaryDir> temporary;
};

void TestMinisignInterop::init()
{
    temporary = std::make_unique<QTemporaryDir>();
    QVERIFY(temporary->isValid());
}

void TestMinisignInterop::cleanup()
{
    temporary.reset();
}

// Writes baseName.pub and baseName.key. -W makes a secret key without a password, which both
// minisign() and kvsig::parseSecretKey can then use unattended. The tool's output is logged here
// because the caller sees only false.
bool TestMinisignInterop::makeMinisignKey(const QString& baseName)
{
    const ToolRun run = minisign({"-G", "-W", "-p", path(baseName + ".pub"), "-s", path(baseName + ".key")});
    if (run.exitCode != 0) {
        qWarning().noquote() << run.output;
    }
    return run.exitCode == 0;
}

void TestMinisignInterop::catalogueSignedByKvpublishVerifiesWithMinisign()
{
    TestFeed feed(path("publisher"));
    QVERIFY(feed.addVersion("1.0.0", {{"bin/sim", "program"}}));
    const QString catalogue = feed.feedDirectory() + "/catalog.json";
    // Without -x, minisign looks for the signature beside the message, under the same name with
    // .minisig added.
    const ToolRun verified = minisign({"-V", "-p", feed.publicKeyPath(), "-m", catalogue});
    QVERIFY2(verified.exitCode == 0, qPrintable(verified.output));
    // The trusted comment names the same bytes under their content-addressed name, and the copy there verifies too.
    const QString pointed = "catalogs/" + sha256Hex(readFile(catalogue)) + ".json";
    QVERIFY2(verified.output.contains("catalogue:" + pointed + " serial:1"), qPrintable(verified.output));
    // The same check with the key given as text (-P) and not as a file (-p).
    const ToolRun inline_ = minisign({"-V", "-P", feed.publicKey(), "-m", catalogue});
    QVERIFY2(inline_.exitCode == 0, qPrintable(inline_.output));
    // No -x here either, so the copy under catalogs/ needs a signature file of its own next to it.
    const ToolRun immutable = minisign({"-V", "-p", feed.publicKeyPath(), "-m", feed.feedDirectory() + "/" + pointed});
    QVERIFY2(immutable.exitCode == 0, qPrintable(immutable.output));

    // Relies on the exact spelling of the serial in the catalogue. If that changed, nothing would
    // be replaced, the signature would still match and the last check would fail.
    QVERIFY(writeFile(path("tampered.json"), readFile(catalogue).replace("\"serial\": 1", "\"serial\": 9")));
    const ToolRun tampered
        = minisign({"-V", "-p", feed.publicKeyPath(), "-m", path("tampered.json"), "-x", catalogue + ".minisig"});
    QVERIFY(tampered.exitCode != 0);
}

// A key pair from minisign goes through our parser, signs a publication by kvpublish, and the
// result is verified by both minisign and kvsig.
void TestMinisignInterop::keyMadeByMinisignWorksWithKvpublish()
{
    QVERIFY(makeMinisignKey("maker"));
    const auto secret = kvsig::parseSecretKey(readFile(path("maker.key")).toStdString());
    const auto key = publicKeyFromFile(path("maker.pub"));
    QVERIFY(secret && key);
    // The public key derived from the secret key must equal the one minisign wrote to its own
    // file, which shows that both halves were parsed alike.
    QCOMPARE(kvsig::publicKeyBase64(kvsig::publicKeyOf(*secret)), kvsig::publicKeyBase64(*key));

    QVERIFY(writeFile(path("source/bin/sim"), "program"));
    TestFeed feed(path("publisher"));
    // Calls the command directly so that --key can name minisign's key file.
    const int exitCode = feed.runKvpublish(
        {"add", feed.feedDirectory(), "--version", "1.0.0", "--key", path("maker.key"), path("source")});
    QVERIFY2(exitCode == 0, qPrintable(feed.lastOutput()));
    const QString catalogue = feed.feedDirectory() + "/catalog.json";
    const ToolRun verified = minisign({"-V", "-p", path("maker.pub"), "-m", catalogue});
    QVERIFY2(verified.exitCode == 0, qPrintable(verified.output));
    QVERIFY(kvsig::verify(*key, readFile(catalogue).toStdString(), readFile(catalogue + ".minisig").toStdString()));
}

// The opposite direction: kvpublish makes the key pair, and minisign signs and verifies with it.
// As standard input is closed, signing succeeds only if the secret key needs no password to be
// typed.
void TestMinisignInterop::keyMadeByKvpublishWorksWithMinisign()
{
    TestFeed feed(path("publisher"));
    QVERIFY(feed.create());
    QVERIFY(writeFile(path("message.bin"), randomBytes(10000, 1)));
    const ToolRun signedRun = minisign({"-S", "-s", feed.secretKeyPath(), "-m", path("message.bin")});
    QVERIFY2(signedRun.exitCode == 0, qPrintable(signedRun.output));
    const ToolRun verified = minisign({"-V", "-p", feed.publicKeyPath(), "-m", path("message.bin")});
    QVERIFY2(verified.exitCode == 0, qPrintable(verified.output));
#if defined(Q_OS_UNIX)
    // Only its owner may read the secret key.
    QCOMPARE(QFile::permissions(feed.secretKeyPath()) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
#endif
    // minisign names the key by the same id.
    const auto key = publicKeyFromFile(feed.publicKeyPath());
    QVERIFY(key);
    // The id in the comment line is compared with the id parsed from the key data, so the two
    // cannot drift apart.
    QVERIFY(readFile(feed.publicKeyPath())
                .startsWith("untrusted comment: minisign public key "
                            + QByteArray::fromStdString(kvsig::keyIdText(key->keyId))));
}

// The algorithm column holds the two bytes that open the decoded signature; the two formats differ
// only in the case of the second letter.
void TestMinisignInterop::signatureMadeByMinisignVerifies_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("algorithm");
    QTest::newRow("prehashed (default)") << QStringList() << QByteArray("ED");
    QTest::newRow("legacy (-l)") << QStringList{"-l"} << QByteArray("Ed");
}

void TestMinisignInterop::signatureMadeByMinisignVerifies()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, algorithm);
    QVERIFY(makeMinisignKey("maker"));
    QVERIFY(makeMinisignKey("stranger"));
    const QByteArray message = randomBytes(70000, 2);
    QVERIFY(writeFile(path("message.bin"), message));
    const ToolRun signedRun = minisign(
        QStringList{"-S", "-s", path("maker.key"), "-m", path("message.bin"), "-t", "release 1.2.0"} + options);
    QVERIFY2(signedRun.exitCode == 0, qPrintable(signedRun.output));
    const QByteArray signature = readFile(path("message.bin.minisig"));
    QCOMPARE(QByteArray::fromBase64(signature.split('\n').value(1)).left(2), algorithm);

    const auto key = publicKeyFromFile(path("maker.pub"));
    QVERIFY(key);
    std::string error;
    const auto verified = kvsig::verify(*key, message.toStdString(), signature.toStdString(), &error);
    QVERIFY2(verified, error.c_str());
    QCOMPARE(QString::fromStdString(verified->trustedComment), QStringLiteral("release 1.2.0"));

    QByteArray changedMessage = message;
    // Flips a single bit, so the message keeps its length.
    changedMessage[500] = char(changedMessage[500] ^ 0x40);
    QVERIFY(!kvsig::verify(*key, changedMessage.toStdString(), signature.toStdString(), &error));
    QByteArray changedComment = signature;
    // The message and its own signature are untouched here; only the signature that covers the
    // trusted comment can fail, and the error has to say so.
    changedComment.replace("release 1.2.0", "release 9.9.9");
    QVERIFY(!kvsig::verify(*key, message.toStdString(), changedComment.toStdString(), &error));
    QVERIFY(error.find("comment") != std::string::npos);
    const auto stranger = publicKeyFromFile(path("stranger.pub"));
    // Message and signature are intact, so the error must blame the key and not report damage.
    QVERIFY(!kvsig::verify(*stranger, message.toStdString(), signature.toStdString(), &error));
    QVERIFY(error.find("another key") != std::string::npos);
}

void TestMinisignInterop::publicKeyParsesFromLineOrFile()
{
    QVERIFY(makeMinisignKey("maker"));
    const QByteArray file = readFile(path("maker.pub"));
    const auto fromFile = kvsig::parsePublicKey(file.toStdString());
    // The bare Base64 line must parse without the comment line above it, and with a newline at its
    // end.
    const auto fromLine = kvsig::parsePublicKey(file.split('\n').value(1).toStdString() + "\n");
    QVERIFY(fromFile && fromLine);
    QCOMPARE(kvsig::publicKeyBase64(*fromFile), kvsig::publicKeyBase64(*fromLine));
    // Writing the parsed key out again must give minisign's file byte for byte, comment line
    // included.
    QCOMPARE(kvsig::publicKeyFileText(*fromFile), file.toStdString());
    std::string error;
    QVERIFY(!kvsig::parsePublicKey("RWQ-not-base64", &error));
    QVERIFY(!error.empty());
    // A secret key file passed by mistake must be refused as a public key. The error argument is
    // left out, as it is optional.
    QVERIFY(!kvsig::parsePublicKey(readFile(path("maker.key")).toStdString()));
}

QTEST_GUILESS_MAIN(TestMinisignInterop)
#include "tst_minisigninterop.moc"
