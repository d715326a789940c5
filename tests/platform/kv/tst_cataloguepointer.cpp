// The trusted comment that names a signed catalogue: what kvpublish writes reads back, what others write is either
// no pointer at all (catalog.json is read) or refused.

#include <QtTest>

#include "cataloguepointer.h"
#include "minisign.h"

namespace {

// Has the form the parser accepts: 64 lower-case hex digits. The rows with a short or an
// upper-case hash each break one half of that.
const std::string hash(64, 'a');

} // namespace

class TestCataloguePointer : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatIsWritten();
    void parses_data();
    void parses();
    void findsTheTrustedCommentOfASignature();
};

void TestCataloguePointer::readsWhatIsWritten()
{
    const std::string comment = kvfeed::cataloguePointerComment(hash, 17);
    // Pins the literal text. A round trip alone would still pass if writer and parser changed
    // together, while comments already signed would no longer be read.
    QCOMPARE(QString::fromStdString(comment), QString("catalogue:catalogs/%1.json serial:17").arg(hash.c_str()));
    const auto pointer = kvfeed::parseCataloguePointer(comment);
    // The result has two levels: the outer one is false when the comment is refused, the inner one
    // is empty when the comment names no catalogue.
    QVERIFY(pointer && pointer->has_value());
    QCOMPARE(QString::fromStdString((*pointer)->path), QString::fromStdString(kvfeed::cataloguePath(hash)));
    QCOMPARE(QString::fromStdString((*pointer)->sha256), QString::fromStdString(hash));
    QCOMPARE((*pointer)->serial, quint64(17));
}

void TestCataloguePointer::parses_data()
{
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("outcome"); // "pointer", "none" or "refused"
    const QString path = QString("catalogs/%1.json").arg(hash.c_str());
    QTest::newRow("written by kvpublish") << "catalogue:" + path + " serial:3"
                                          << "pointer";
    // Words may be split by tabs as well as spaces, and an unknown word such as timestamp:1 does
    // not disturb the pointer.
    QTest::newRow("with a tab and other words") << "timestamp:1\tcatalogue:" + path + "\tserial:3"
                                                << "pointer";
    // Without a catalogue: word the comment is no pointer, which is not an error.
    QTest::newRow("signed by hand") << "timestamp:1700000000\tfile:catalog.json"
                                    << "none";
    QTest::newRow("empty") << ""
                           << "none";
    // Once catalogue: is present the comment must be complete; a missing serial is refused, not
    // treated as no pointer.
    QTest::newRow("no serial") << "catalogue:" + path << "refused";
    QTest::newRow("serial zero") << "catalogue:" + path + " serial:0"
                                 << "refused";
    // The whole word has to be a number. Reading digits up to the first other character would
    // accept this as 3.
    QTest::newRow("serial not a number") << "catalogue:" + path + " serial:3x"
                                         << "refused";
    // The largest 64-bit value is 18446744073709551615, so this must be refused and not wrapped or
    // clamped.
    QTest::newRow("serial beyond 64 bits") << "catalogue:" + path + " serial:99999999999999999999"
                                           << "refused";
    // Refused although both words name the same path.
    QTest::newRow("two catalogues") << "catalogue:" + path + " catalogue:" + path + " serial:3"
                                    << "refused";
    QTest::newRow("another folder") << "catalogue:manifests/" + QString(hash.c_str()) + ".json serial:3"
                                    << "refused";
    // The name has to be a hash, so a path with .. in it cannot lead out of the catalogs folder.
    QTest::newRow("a path out of the feed") << "catalogue:catalogs/../catalog.json serial:3"
                                            << "refused";
    QTest::newRow("upper-case hash") << "catalogue:catalogs/" + QString(64, 'A') + ".json serial:3"
                                     << "refused";
    QTest::newRow("short hash") << "catalogue:catalogs/abc.json serial:3"
                                << "refused";
}

void TestCataloguePointer::parses()
{
    QFETCH(QString, comment);
    QFETCH(QString, outcome);
    const auto pointer = kvfeed::parseCataloguePointer(comment.toStdString());
    // The refused case is tested first because the inner optional may be read only when parsing
    // succeeded.
    const QString actual = !pointer ? "refused" : pointer->has_value() ? "pointer" : "none";
    QVERIFY2(actual == outcome, qPrintable(actual + ": " + QString::fromStdString(pointer.status().message)));
}

void TestCataloguePointer::findsTheTrustedCommentOfASignature()
{
    const kvsig::KeyPair pair = kvsig::generateKeyPair();
    const std::string comment = kvfeed::cataloguePointerComment(hash, 5);
    const std::string signature = kvsig::sign(pair.secretKey, "catalogue bytes", comment);
    // The fallback "-" turns a comment that was not found into an ordinary mismatch, without
    // reading an empty optional.
    QCOMPARE(kvfeed::trustedCommentOf(signature).value_or("-"), comment);
    std::string crlf;
    for (const char c : signature) {
        // Rewrites each line end as CR LF, as a text-mode copy might. The comment found must not
        // keep the CR at its end.
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    QCOMPARE(kvfeed::trustedCommentOf(crlf).value_or("-"), comment);
    // There is no trusted comment line here, but "untrusted comment:" contains "trusted comment:",
    // so a plain substring search would wrongly return x.
    QVERIFY(!kvfeed::trustedCommentOf("untrusted comment: x\nRWQ...\n"));
}

QTEST_GUILESS_MAIN(TestCataloguePointer)
#include "tst_cataloguepointer.moc"
