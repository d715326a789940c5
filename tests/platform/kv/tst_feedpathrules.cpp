/*
 * Checks which relative paths a feed may name, singly and as a set, and checks the SHA-256 helpers
 * against known digests. The path tests are table driven: a _data slot fills rows of input and
 * expected verdict, and the slot of the same name runs once for each row, calls the rule and
 * compares the returned Status, read as a bool, with that verdict. The hash slot has no table and
 * hashes a string, a text given in pieces and a file on disk. The slots share no state.
 */
#include <QtTest>

#include "pathrules.h"
#include "sha256.h"

class TestFeedPathRules : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the rows by name: singlePath_data feeds singlePath. Renaming one without the
    // other leaves QFETCH without data.
    void singlePath_data();
    void singlePath();
    void pathSets_data();
    void pathSets();
    void sha256();
};

void TestFeedPathRules::singlePath_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain") << QByteArray("bin/korvane-sim") << true;
    QTest::newRow("unicode") << QByteArray("data/карта.cfg") << true;
    QTest::newRow("dot inside") << QByteArray("a.b/c.d.txt") << true;
    QTest::newRow("CON as part of a longer name") << QByteArray("console.txt") << true;
    QTest::newRow("COM0 is not reserved") << QByteArray("COM0") << true;
    QTest::newRow("parent") << QByteArray("../x") << false;
    QTest::newRow("absolute") << QByteArray("/abs/x") << false;
    QTest::newRow("parent inside") << QByteArray("a/../../b") << false;
    QTest::newRow("dot segment") << QByteArray("./a") << false;
    QTest::newRow("empty segment") << QByteArray("a//b") << false;
    QTest::newRow("trailing slash") << QByteArray("a/") << false;
    QTest::newRow("drive") << QByteArray("C:\\x") << false;
    QTest::newRow("backslash") << QByteArray("a\\b") << false;
    QTest::newRow("colon") << QByteArray("a:b") << false;
    QTest::newRow("reserved CON") << QByteArray("CON") << false;
    // The reserved name counts in any segment and with its extension taken off: the last segment
    // "aux.txt" is refused for "aux".
    QTest::newRow("reserved with extension") << QByteArray("dir/aux.txt") << false;
    QTest::newRow("reserved lower case COM1") << QByteArray("com1") << false;
    QTest::newRow("reserved LPT9") << QByteArray("x/LPT9.log") << false;
    QTest::newRow("trailing dot") << QByteArray("x.") << false;
    QTest::newRow("trailing space") << QByteArray("x ") << false;
    QTest::newRow("wildcard") << QByteArray("a*b") << false;
    QTest::newRow("quote") << QByteArray("a\"b") << false;
    QTest::newRow("pipe") << QByteArray("a|b") << false;
    QTest::newRow("control character") << QByteArray("a\tb") << false;
    // The explicit length keeps the NUL and what follows it. Without it the array would end at the
    // NUL and hold just "a", which is a valid path.
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << false;
    QTest::newRow("invalid UTF-8") << QByteArray("a\xff") << false;
    // These two bytes are a slash (0x2f) spelled in two bytes instead of one. A lenient decoder
    // would turn them into a separator after the segments were checked.
    QTest::newRow("overlong UTF-8") << QByteArray("\xc0\xaf") << false;
    QTest::newRow("truncated UTF-8") << QByteArray("ab\xd0") << false;
    QTest::newRow("empty") << QByteArray("") << false;
    // At 255 bytes the whole path is far below the length limit tested further down, so this pair
    // of rows tests the segment limit alone.
    QTest::newRow("segment of 255") << QByteArray(255, 'a') << true;
    QTest::newRow("segment of 256") << QByteArray(256, 'a') << false;
    // Five times 200 letters and a slash make 1005 bytes, and 19 more make 1024. No segment comes
    // near 255, so only the total length decides, and one more letter tips it.
    QTest::newRow("path of 1024") << (QByteArray(200, 'a') + "/").repeated(5) + QByteArray(19, 'b') << true;
    QTest::newRow("path of 1025") << (QByteArray(200, 'a') + "/").repeated(5) + QByteArray(20, 'b') << false;
}

void TestFeedPathRules::singlePath()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, accepted);
    // The length is passed along with the pointer so that the row with a NUL inside reaches the
    // rule whole.
    const kvsys::Status rule
        = kvfeed::checkFeedPath(std::string_view(path.constData(), static_cast<size_t>(path.size())));
    QVERIFY2(bool(rule) == accepted, rule ? "accepted" : rule.message.c_str());
}

void TestFeedPathRules::pathSets_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("distinct") << QStringList{"a/b", "a/c", "b"} << true;
    // "a" starts the text "ab/c" but is not a directory of it: the comparison has to include the
    // slash, "a/".
    QTest::newRow("same prefix, not a directory") << QStringList{"a", "ab/c"} << true;
    QTest::newRow("duplicate") << QStringList{"a/b", "a/b"} << false;
    QTest::newRow("differ only in case") << QStringList{"Data/x", "data/X"} << false;
    QTest::newRow("file is a directory of another") << QStringList{"a", "a/b"} << false;
    // The longer path comes first here, so the clash must be found whichever order the list has.
    QTest::newRow("file is a deeper directory") << QStringList{"a/b/c/d", "a/b"} << false;
    // Case has to be folded before the directories are compared as well, or "A" and "a/" would not
    // meet.
    QTest::newRow("directory clash in other case") << QStringList{"A", "a/b"} << false;
}

void TestFeedPathRules::pathSets()
{
    QFETCH(QStringList, paths);
    QFETCH(bool, accepted);
    std::vector<std::string> list;
    for (const auto& path : paths) {
        list.push_back(path.toStdString());
    }
    const kvsys::Status rule = kvfeed::checkFeedPathSet(list);
    QVERIFY2(bool(rule) == accepted, rule ? "accepted" : rule.message.c_str());
}

void TestFeedPathRules::sha256()
{
    QCOMPARE(kvfeed::sha256Hex(""), std::string("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    kvfeed::Sha256 hash;
    // "abc" is given in two pieces: the digest must not depend on where the input is split.
    hash.update("ab", 2);
    hash.update("c", 1);
    QCOMPARE(hash.finishHex(), std::string("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    QTemporaryDir dir;
    QFile file(dir.filePath("f"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 3 MiB and 7 bytes is no multiple of the 64-byte block of SHA-256, so the file ends in a
    // partial block of 7 bytes.
    const QByteArray content(3 * 1024 * 1024 + 7, 'x');
    file.write(content);
    // Closing writes out what QFile still buffers. The helper opens the file by its name and would
    // otherwise hash a shorter one.
    file.close();
    QCOMPARE(kvfeed::sha256FileHex(file.fileName().toStdString()),
             std::optional<std::string>(
                 QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().toStdString()));
    QVERIFY(!kvfeed::sha256FileHex(dir.filePath("missing").toStdString()));
}

QTEST_GUILESS_MAIN(TestFeedPathRules)
#include "tst_feedpathrules.moc"
