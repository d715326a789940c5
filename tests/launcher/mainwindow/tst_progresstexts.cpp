// The size text, the time-left text and the bar value of the installation progress display.

#include <QTest>

#include <cmath>
#include <cstdint>

#include "mainwindow/progresstexts.h"

class TestProgressTexts : public QObject
{
    Q_OBJECT

private slots:
    void sizeText_data();
    void sizeText();
    void timeLeftText_data();
    void timeLeftText();
    void percentDone_data();
    void percentDone();
};

constexpr uint64_t gibibyte = 1073741824;

void TestProgressTexts::sizeText_data()
{
    QTest::addColumn<quint64>("downloaded");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<QString>("expected");

    QTest::newRow("bytes") << quint64(512) << quint64(1024) << QString("512\t/\t1024\tбайт");
    QTest::newRow("nothing yet") << quint64(0) << quint64(0) << QString("0\t/\t0\tбайт");
    QTest::newRow("one byte above a kibibyte") << quint64(0) << quint64(1025) << QString("0.0\t/\t1.0\tКБ");
    QTest::newRow("a mebibyte is still kibibytes")
        << quint64(1048576) << quint64(1048576) << QString("1024.0\t/\t1024.0\tКБ");
    QTest::newRow("total above a mebibyte picks the unit")
        << quint64(1024) << quint64(1048577) << QString("0.00\t/\t1.00\tМБ");
    QTest::newRow("a gibibyte is still mebibytes")
        << quint64(gibibyte) << quint64(gibibyte) << QString("1024.00\t/\t1024.00\tМБ");
    QTest::newRow("one byte above a gibibyte") << quint64(0) << quint64(gibibyte + 1) << QString("0.00\t/\t1.00\tГБ");
    QTest::newRow("three gibibytes") << quint64(3 * gibibyte / 2) << quint64(3 * gibibyte)
                                     << QString("1.50\t/\t3.00\tГБ");
    QTest::newRow("downloaded above total is shown as total")
        << quint64(2048) << quint64(1024) << QString("1024\t/\t1024\tбайт");
}

void TestProgressTexts::sizeText()
{
    QFETCH(quint64, downloaded);
    QFETCH(quint64, total);
    QFETCH(QString, expected);
    QCOMPARE(progresstexts::sizeText(downloaded, total), expected);
}

void TestProgressTexts::timeLeftText_data()
{
    QTest::addColumn<quint64>("rate");
    QTest::addColumn<quint64>("downloaded");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<QString>("expected");

    const QString about = QStringLiteral("Осталось примерно\t");
    QTest::newRow("five seconds") << quint64(100) << quint64(512) << quint64(1024) << about + "5\tсек";
    QTest::newRow("done") << quint64(1) << quint64(1048576) << quint64(1048576) << about + "0\tсек";
    QTest::newRow("sixty seconds stay seconds") << quint64(1) << quint64(0) << quint64(60) << about + "60\tсек";
    QTest::newRow("100 seconds round to 2 minutes") << quint64(1) << quint64(0) << quint64(100) << about + "2\tмин";
    QTest::newRow("an hour stays minutes") << quint64(1) << quint64(0) << quint64(3600) << about + "60\tмин";
    QTest::newRow("a day stays hours") << quint64(1) << quint64(0) << quint64(86400) << about + "24\tч";
    QTest::newRow("above a day") << quint64(1) << quint64(0) << quint64(3 * 86400) << about + "3\tдн";
    QTest::newRow("quotient is truncated") << quint64(3) << quint64(0) << quint64(10) << about + "3\tсек";
    QTest::newRow("unknown rate shows nothing") << quint64(0) << quint64(10) << quint64(100) << QString();
    QTest::newRow("downloaded above total does not wrap")
        << quint64(1) << quint64(2000) << quint64(1000) << about + "0\tсек";
}

void TestProgressTexts::timeLeftText()
{
    QFETCH(quint64, rate);
    QFETCH(quint64, downloaded);
    QFETCH(quint64, total);
    QFETCH(QString, expected);
    QCOMPARE(progresstexts::timeLeftText(rate, downloaded, total), expected);
}

void TestProgressTexts::percentDone_data()
{
    QTest::addColumn<quint64>("downloaded");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<double>("expected");

    QTest::newRow("half") << quint64(512) << quint64(1024) << 50.0;
    QTest::newRow("all") << quint64(1048576) << quint64(1048576) << 100.0;
    QTest::newRow("start of a large download") << quint64(0) << quint64(gibibyte + 1) << 0.0;
    QTest::newRow("nothing to download") << quint64(0) << quint64(0) << 100.0;
    QTest::newRow("downloaded above total") << quint64(5000) << quint64(1000) << 100.0;
}

void TestProgressTexts::percentDone()
{
    QFETCH(quint64, downloaded);
    QFETCH(quint64, total);
    QFETCH(double, expected);
    const double percent = progresstexts::percentDone(downloaded, total);
    QVERIFY(std::isfinite(percent));
    QCOMPARE(percent, expected);
}

QTEST_GUILESS_MAIN(TestProgressTexts)
#include "tst_progresstexts.moc"
