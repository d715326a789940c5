// The one RFC 3339 parser that the library (catalogue expiry) and the publisher (--expires) share.

#include <kvsys/timetext.h>

#include <QTest>

namespace chr = std::chrono;

class TestTimeText : public QObject
{
    Q_OBJECT

private slots:
    void parsesRfc3339_data();
    void parsesRfc3339();
    void formatsWhatItParses();
    void calendarDates_data();
    void calendarDates();
};

void TestTimeText::parsesRfc3339_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("epochSeconds");

    QTest::newRow("UTC") << "2027-06-30T00:00:00Z" << true << qint64(1814313600);
    QTest::newRow("lower-case t and z") << "2027-06-30t00:00:00z" << true << qint64(1814313600);
    QTest::newRow("positive offset") << "2027-06-30T02:00:00+02:00" << true << qint64(1814313600);
    QTest::newRow("negative offset") << "2027-06-29T22:30:00-01:30" << true << qint64(1814313600);
    QTest::newRow("fraction ignored") << "2027-06-30T00:00:00.999Z" << true << qint64(1814313600);
    QTest::newRow("offset of 23:59") << "2027-06-30T23:59:00+23:59" << true << qint64(1814313600);
    QTest::newRow("29 February of a leap year") << "2028-02-29T12:00:00Z" << true << qint64(1835438400);
    QTest::newRow("the epoch") << "1970-01-01T00:00:00Z" << true << qint64(0);

    QTest::newRow("31 February") << "2027-02-31T00:00:00Z" << false << qint64(0);
    QTest::newRow("29 February of a common year") << "2027-02-29T00:00:00Z" << false << qint64(0);
    QTest::newRow("month 13") << "2027-13-01T00:00:00Z" << false << qint64(0);
    QTest::newRow("day 0") << "2027-06-00T00:00:00Z" << false << qint64(0);
    QTest::newRow("offset +99:00") << "2027-06-30T00:00:00+99:00" << false << qint64(0);
    QTest::newRow("offset +24:00") << "2027-06-30T00:00:00+24:00" << false << qint64(0);
    QTest::newRow("offset minutes 60") << "2027-06-30T00:00:00+01:60" << false << qint64(0);
    QTest::newRow("space instead of T") << "2027-06-30 00:00:00Z" << false << qint64(0);
    QTest::newRow("second 60") << "2027-06-30T23:59:60Z" << false << qint64(0);
    QTest::newRow("hour 24") << "2027-06-30T24:00:00Z" << false << qint64(0);
    QTest::newRow("minute 60") << "2027-06-30T00:60:00Z" << false << qint64(0);
    QTest::newRow("no zone") << "2027-06-30T00:00:00" << false << qint64(0);
    QTest::newRow("offset without colon") << "2027-06-30T00:00:00+0200" << false << qint64(0);
    QTest::newRow("empty fraction") << "2027-06-30T00:00:00.Z" << false << qint64(0);
    QTest::newRow("date only") << "2027-06-30" << false << qint64(0);
    QTest::newRow("text after the zone") << "2027-06-30T00:00:00Zx" << false << qint64(0);
    QTest::newRow("signed year") << "+027-06-30T00:00:00Z" << false << qint64(0);
    QTest::newRow("empty") << "" << false << qint64(0);
}

void TestTimeText::parsesRfc3339()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qint64, epochSeconds);

    const auto parsed = kvsys::parseRfc3339(text.toStdString());
    QCOMPARE(parsed.has_value(), valid);
    if (valid) {
        QCOMPARE(qint64(parsed->time_since_epoch().count()), epochSeconds);
    }
}

void TestTimeText::formatsWhatItParses()
{
    const kvsys::UtcSeconds time{chr::seconds(1835438400)};
    const std::string text = kvsys::formatRfc3339(time);
    QCOMPARE(QString::fromStdString(text), QString("2028-02-29T12:00:00Z"));
    QCOMPARE(kvsys::parseRfc3339(text), std::optional(time));
}

void TestTimeText::calendarDates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    QTest::newRow("an ordinary day") << "2024-03-05" << true;
    QTest::newRow("29 February of a leap year") << "2024-02-29" << true;
    QTest::newRow("29 February of a common year") << "2023-02-29" << false;
    QTest::newRow("a date-time") << "2024-03-05T00:00:00Z" << false;
    QTest::newRow("one-digit month") << "2024-3-05" << false;
}

void TestTimeText::calendarDates()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(kvsys::isCalendarDate(text.toStdString()), valid);
}

QTEST_GUILESS_MAIN(TestTimeText)
#include "tst_timetext.moc"
