// The launcher's own start-up (log, application, main window) on a given data directory, for the benchmark.
//   bench-launcher-probe startup DATA_DIR            prints "painted" at the main window's first paint, then
//                                                    "background shown" or "background missing" from what the
//                                                    screen shows, and ends
//   bench-launcher-probe install DATA_DIR VERSION    installs VERSION through the run button and prints the
//                                                    longest gap between event-loop turns meanwhile
//   bench-launcher-probe close DATA_DIR VERSION button|signal MS
//                                                    installs VERSION and, MS after download progress shows,
//                                                    prints "closing" and the steady clock in ns and presses the
//                                                    close button, or prints "downloading" for a SIGTERM
//   bench-launcher-probe log DATA_DIR LINES          logs LINES lines through the launcher's log handler and
//                                                    prints the time they took

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/filesystemutility.h"
#include "app/startup.h"
#include "firstpaint.h"
#include "mainwindow/mainwindow.h"

namespace {

// What the display shows inside the window's body: the dark background image, not the style's light window colour.
int checkBackgroundOnScreen(MainWindow& window)
{
    const QWidget* body = window.findChild<QWidget*>("gridFrame1");
    const QPixmap shot = window.screen()->grabWindow(window.winId());
    const QImage picture = shot.toImage();
    if (!body || picture.isNull()) {
        std::puts("background unknown (no screen picture)");
        return 3;
    }
    const QPoint inBody = body->mapTo(&window, QPoint(40, 40)) * shot.devicePixelRatio();
    const QColor shown = picture.pixelColor(inBody);
    const bool dark = shown.lightness() < 80;
    std::printf("background %s (%s at %d,%d)\n", dark ? "shown" : "missing", qPrintable(shown.name()), inBody.x(),
                inBody.y());
    return dark ? 0 : 3;
}

int runInstallation(QApplication& application, MainWindow& window, const QString& version)
{
    auto* versions = window.findChild<QComboBox*>("versionsComboBox");
    auto* runButton = window.findChild<QAbstractButton*>("runSimulatorButton");
    const int index = versions ? versions->findData(version) : -1;
    if (index < 0 || !runButton) {
        std::fprintf(stderr, "version %s is not offered\n", qPrintable(version));
        return 2;
    }
    versions->setCurrentIndex(index);

    QElapsedTimer sinceTurn;
    QElapsedTimer total;
    qint64 longestGapMs = 0;
    qint64 turns = 0;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, &application, [&] {
        longestGapMs = std::max(longestGapMs, sinceTurn.restart());
        ++turns;
        // The end of an installation shows a modal message; the probe answers it and reports.
        if (QWidget* message = QApplication::activeModalWidget()) {
            const auto* text = message->findChild<QLabel*>("errorLabel");
            std::printf("message %s\nlongest_gap_ms %lld\nturns %lld\nseconds %.2f\n",
                        text ? qPrintable(text->text().replace('\n', ' ')) : "", static_cast<long long>(longestGapMs),
                        static_cast<long long>(turns), total.elapsed() / 1000.0);
            std::fflush(stdout);
            std::_Exit(0);
        }
    });
    QTimer::singleShot(0, &application, [&] {
        sinceTurn.start();
        total.start();
        probe.start();
        runButton->click();
    });
    return application.exec();
}

int closeDuringInstallation(QApplication& application, MainWindow& window, const QString& version,
                            const QByteArray& how, int afterProgressMs)
{
    auto* versions = window.findChild<QComboBox*>("versionsComboBox");
    auto* sizeText = window.findChild<QLabel*>("progressSizeText");
    const int index = versions ? versions->findData(version) : -1;
    if (index < 0 || !sizeText) {
        std::fprintf(stderr, "version %s is not offered\n", qPrintable(version));
        return 2;
    }
    versions->setCurrentIndex(index);
    const auto close = [&window, how] {
        if (how == "signal") {
            std::puts("downloading");
            std::fflush(stdout);
            return;
        }
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("closing %lld\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stdout);
        window.findChild<QAbstractButton*>("closeButton")->click();
    };
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &application, [&watch, sizeText, close, how, afterProgressMs] {
        if (sizeText->text().contains(QStringLiteral("\t/\t"))) {
            watch.stop();
            QTimer::singleShot(how == "signal" ? 0 : afterProgressMs, close);
        }
    });
    QTimer::singleShot(0, &application, [&window, &watch] {
        window.findChild<QAbstractButton*>("runSimulatorButton")->click();
        watch.start(10);
    });
    return application.exec();
}

// A line of the length the launcher's own lines typically have.
int logLines(int count)
{
    const QString filler = QStringLiteral("The installation of the selected version advanced to the next stage");
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        qDebug().noquote() << filler << i;
    }
    const qint64 elapsedNs = clock.nsecsElapsed();
    const QFileInfo log(FileSystemUtility::instance().appDataDir().filePath("current.log"));
    std::printf("lines %d\nmilliseconds %.1f\nmicroseconds_per_line %.2f\nlog_bytes %lld\n", count, elapsedNs / 1e6,
                elapsedNs / 1e3 / std::max(count, 1), static_cast<long long>(log.size()));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fputs("usage: bench-launcher-probe startup|install|log DATA_DIR [VERSION|LINES]\n", stderr);
        return 64;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    FileSystemUtility::setApplicationDirForTesting(QString::fromLocal8Bit(argv[2]));
    const std::unique_ptr<QApplication> application = startLauncherApplication(argc, argv);
    if (mode == QStringLiteral("log") && argc >= 4) {
        return logLines(QString::fromLocal8Bit(argv[3]).toInt());
    }
    if (mode == QStringLiteral("close")) {
        closeOnTerminationRequests();
    }
    MainWindow window;
    if (mode == QStringLiteral("startup")) {
        new FirstPaintReporter(&window, [&window] { return checkBackgroundOnScreen(window); });
        window.show();
        return application->exec();
    }
    if (mode == QStringLiteral("close") && argc >= 6) {
        window.show();
        return closeDuringInstallation(*application, window, QString::fromLocal8Bit(argv[3]), argv[4],
                                       QString::fromLocal8Bit(argv[5]).toInt());
    }
    if (mode == QStringLiteral("install") && argc >= 4) {
        window.show();
        return runInstallation(*application, window, QString::fromLocal8Bit(argv[3]));
    }
    return 64;
}
