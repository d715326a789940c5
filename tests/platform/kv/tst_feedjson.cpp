// kvfeed::parseJson: the one JSON reader of the library and the publisher, with its nesting limit.

#include <QtTest>

#include "jsonparse.h"

class TestFeedJson : public QObject
{
    Q_OBJECT

private slots:
    void documents_data();
    void documents();
    void orderedKeepsMemberOrder();
};

namespace {

// Wraps inner, or 0 when it is empty, in depth levels of one bracket kind: nested(2, '{') gives
// {"a":{"a":0}}. Mixed kinds are built by passing one result as the inner of another.
QByteArray nested(int depth, char open = '[', const QByteArray& inner = QByteArray())
{
    QByteArray text;
    for (int i = 0; i < depth; ++i) {
        text += open == '{' ? QByteArray("{\"a\":") : QByteArray("[");
    }
    text += inner.isEmpty() ? QByteArray("0") : inner;
    for (int i = 0; i < depth; ++i) {
        text += open == '{' ? '}' : ']';
    }
    return text;
}

} // namespace

void TestFeedJson::documents_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error"); // empty: accepted
    const QString tooDeep = "deeper than 64";
    QTest::newRow("arrays 64 deep") << nested(64) << QString();
    QTest::newRow("objects 64 deep") << nested(64, '{') << QString();
    QTest::newRow("arrays 65 deep") << nested(65) << tooDeep;
    QTest::newRow("objects 65 deep") << nested(65, '{') << tooDeep;
    // 32 objects around 33 arrays: neither kind passes 64 alone, so the limit must count both
    // together.
    QTest::newRow("mixed 65 deep") << nested(32, '{', nested(33)) << tooDeep;
    QTest::newRow("100,000 deep") << nested(100000) << tooDeep;
    // Also invalid for want of closing brackets, but the depth has to be reported first, so the
    // limit must act while reading and not after a full parse.
    QTest::newRow("deep and unclosed") << QByteArray(100000, '[') << tooDeep;
    // The siblings all sit at level 64. A counter that only went up at each opening bracket would
    // reach 67 and refuse this.
    QTest::newRow("many siblings at depth 64") << nested(63, '[', QByteArray("[],[],[],[]")) << QString();
    QTest::newRow("a scalar") << QByteArray(" 12 ") << QString();
    QTest::newRow("empty") << QByteArray() << QString("not valid JSON");
    QTest::newRow("unclosed") << QByteArray("{\"a\": [1, 2}") << QString("not valid JSON");
    QTest::newRow("trailing text") << QByteArray("{} {}") << QString("not valid JSON");
    // The byte 0xFF cannot occur in UTF-8.
    QTest::newRow("invalid UTF-8 in a string") << QByteArray("[\"\xff\"]") << QString("not valid JSON");
    QTest::newRow("a comment") << QByteArray("[1] // no") << QString("not valid JSON");
}

void TestFeedJson::documents()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const auto document = kvfeed::parseJson(text.toStdString());
    QCOMPARE(bool(document), error.isEmpty());
    if (document) {
        // Runs only for accepted rows, so the plain library parse, which throws on bad input, sees
        // valid text at most 64 levels deep.
        QCOMPARE(QByteArray::fromStdString(document->dump()),
                 QByteArray::fromStdString(nlohmann::json::parse(text.toStdString()).dump()));
    } else {
        QVERIFY2(QString::fromStdString(document.status().message).contains(error), document.status().message.c_str());
    }
}

void TestFeedJson::orderedKeepsMemberOrder()
{
    const auto document = kvfeed::parseJson<nlohmann::ordered_json>(R"({"b": 1, "a": {"d": 2, "c": 3}, "b": 4})");
    QVERIFY(document);
    // A repeated member keeps its first place but takes the last value, so b stays in front with
    // 4. The default json type would sort the names and put a first, with c before d.
    QCOMPARE(QByteArray::fromStdString(document->dump()), QByteArray(R"({"b":4,"a":{"d":2,"c":3}})"));
}

QTEST_GUILESS_MAIN(TestFeedJson)
#include "tst_feedjson.moc"
