#include <QtTest>

#include "progressbar.h"
#include "pseudoterminal.h"

#include <kvsys/progresstext.h>

using kvsys::TerminalLine;
using namespace std::chrono_literals;

namespace {

constexpr quint64 MiB = 1024 * 1024;

// A terminal the test controls: what was written, its width and the time.
struct FakeTerminal
{
    std::string written;
    int columns = 80;
    TerminalLine::Clock::time_point time = TerminalLine::Clock::time_point() + 1h;

    TerminalLine::Device device()
    {
        return {[this](std::string_view text) { written += text; }, [this] { return columns; },
                [this] { return time; }};
    }
    QStringList screen() const { return testsupport::PseudoTerminal::screenLines(QByteArray::fromStdString(written)); }
    // The text of the last drawing, without the blanks that cover a longer one before it.
    QString lastDrawing() const
    {
        const std::string last = written.substr(written.rfind('\r') + 1);
        return QString::fromStdString(last.substr(0, last.find_last_not_of(' ') + 1));
    }
};

} // namespace

class TestProgressBar : public QObject
{
    Q_OBJECT

private slots:
    void layout_data();
    void layout();
    void newStageShowsAtOnceWithoutFigures();
    void logLinesPrintAboveTheBar();
    void redrawnAtMostTenTimesASecond();
    void sizesAndDurations_data();
    void sizesAndDurations();
};

void TestProgressBar::layout_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<quint64>("rate");
    QTest::addColumn<quint64>("done");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<QString>("expected");
    QTest::newRow("wide: the graph at its widest")
        << 120 << MiB << 4 * MiB << 10 * MiB
        << "downloading  40% [############------------------]  4.0 MiB / 10.0 MiB  1.0 MiB/s  0:06 left";
    QTest::newRow("narrower: the graph takes what is left")
        << 77 << MiB << 4 * MiB << 10 * MiB
        << "downloading  40% [######---------]  4.0 MiB / 10.0 MiB  1.0 MiB/s  0:06 left";
    QTest::newRow("no room for a useful graph")
        << 70 << MiB << 4 * MiB << 10 * MiB << "downloading  40%  4.0 MiB / 10.0 MiB  1.0 MiB/s  0:06 left";
    QTest::newRow("cut short of the last column")
        << 30 << MiB << 4 * MiB << 10 * MiB << "downloading  40%  4.0 MiB / 1";
    QTest::newRow("an unknown width counts as 80")
        << 0 << MiB << 4 * MiB << 10 * MiB
        << "downloading  40% [#######-----------]  4.0 MiB / 10.0 MiB  1.0 MiB/s  0:06 left";
    QTest::newRow("no estimate yet: no rate nor time left")
        << 120 << quint64(0) << 4 * MiB << 10 * MiB
        << "downloading  40% [############------------------]  4.0 MiB / 10.0 MiB";
    QTest::newRow("hours left, rounded up")
        << 120 << quint64(1000) << quint64(0) << 10 * MiB
        << "downloading   0% [------------------------------]  0 B / 10.0 MiB  1000 B/s  2:54:46 left";
    QTest::newRow("complete") << 120 << MiB << 10 * MiB << 10 * MiB
                              << "downloading 100% [##############################]  10.0 MiB / 10.0 MiB  1.0 MiB/s  "
                                 "0:00 left";
    QTest::newRow("nothing to download") << 120 << quint64(0) << quint64(0) << quint64(0)
                                         << "downloading 100% [##############################]  0 B / 0 B";
}

void TestProgressBar::layout()
{
    QFETCH(int, columns);
    QFETCH(quint64, rate);
    QFETCH(quint64, done);
    QFETCH(quint64, total);
    QFETCH(QString, expected);
    FakeTerminal terminal;
    terminal.columns = columns;
    ProgressBar bar(terminal.device());
    bar.setStage("downloading");
    terminal.time += 1s;
    bar.setProgress(rate, done, total);
    QCOMPARE(terminal.lastDrawing(), expected);
    QCOMPARE(terminal.screen(), QStringList{expected});
}

void TestProgressBar::newStageShowsAtOnceWithoutFigures()
{
    FakeTerminal terminal;
    ProgressBar bar(terminal.device());
    bar.setStage("downloading");
    terminal.time += 1s;
    bar.setProgress(MiB, 10 * MiB, 10 * MiB);
    const std::size_t drawn = terminal.lastDrawing().size();
    terminal.time += 10ms; // well inside the interval
    bar.setStage("unpacking");
    QCOMPARE(terminal.written.substr(terminal.written.rfind('\r')), "\runpacking" + std::string(drawn - 9, ' '));
    QCOMPARE(terminal.screen(), QStringList{"unpacking" + QString(drawn - 9, ' ')});
}

void TestProgressBar::logLinesPrintAboveTheBar()
{
    FakeTerminal terminal;
    ProgressBar bar(terminal.device());
    bar.printLine("before any bar");
    QCOMPARE(terminal.written, std::string("before any bar\n"));

    bar.setStage("downloading");
    terminal.time += 1s;
    bar.setProgress(0, 4 * MiB, 10 * MiB);
    const std::string drawing = terminal.written.substr(terminal.written.rfind('\r'));
    const std::string blank = "\r" + std::string(drawing.size() - 1, ' ') + "\r";
    terminal.written.clear();
    terminal.time += 1ms; // the bar comes back at once, whatever the interval
    bar.printLine("Installed 1.0.0");
    QCOMPARE(terminal.written, blank + "Installed 1.0.0\n" + drawing);

    terminal.written.clear();
    bar.finish();
    QCOMPARE(terminal.written, blank);
    bar.printLine("after the bar");
    QCOMPARE(terminal.written, blank + "after the bar\n");
}

void TestProgressBar::redrawnAtMostTenTimesASecond()
{
    FakeTerminal terminal;
    ProgressBar bar(terminal.device());
    bar.setStage("downloading");
    for (int i = 1; i <= 300; ++i) { // every 10 ms for three seconds
        terminal.time += 10ms;
        bar.setProgress(MiB, static_cast<quint64>(i) * 1000, 300 * 1000);
    }
    // The stage, then once every 100 ms; each drawing shows the latest figures.
    QCOMPARE(std::count(terminal.written.begin(), terminal.written.end(), '\r'), 31);
    QVERIFY2(terminal.lastDrawing().startsWith("downloading 100%"), qPrintable(terminal.lastDrawing()));

    terminal.time += 500ms;
    terminal.written.clear();
    bar.setProgress(MiB, 150 * 1000, 300 * 1000); // after a pause, at once
    QVERIFY2(terminal.lastDrawing().startsWith("downloading  50%"), qPrintable(terminal.lastDrawing()));
}

void TestProgressBar::sizesAndDurations_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("size");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("duration");
    QTest::newRow("nothing") << quint64(0) << "0 B" << qint64(0) << "0:00";
    QTest::newRow("below a KiB") << quint64(1023) << "1023 B" << qint64(59) << "0:59";
    QTest::newRow("one KiB") << quint64(1024) << "1.0 KiB" << qint64(60) << "1:00";
    QTest::newRow("rounds up into the next unit") << quint64(1048525) << "1.0 MiB" << qint64(3599) << "59:59";
    QTest::newRow("just below that") << quint64(1048524) << "1023.9 KiB" << qint64(3600) << "1:00:00";
    QTest::newRow("GiB") << quint64(1610612736) << "1.5 GiB" << qint64(100 * 3600 + 1) << "100:00:01";
    QTest::newRow("a negative duration is none") << quint64(5) * 1024 * MiB * 1024 << "5.0 TiB" << qint64(-5) << "0:00";
}

void TestProgressBar::sizesAndDurations()
{
    QFETCH(quint64, bytes);
    QFETCH(QString, size);
    QFETCH(qint64, seconds);
    QFETCH(QString, duration);
    QCOMPARE(QString::fromStdString(kvsys::formatBytes(bytes)), size);
    QCOMPARE(QString::fromStdString(kvsys::formatDuration(std::chrono::seconds(seconds))), duration);
}

QTEST_GUILESS_MAIN(TestProgressBar)
#include "tst_progressbar.moc"
