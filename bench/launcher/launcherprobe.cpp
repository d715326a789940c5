// The launcher's own start-up (log, application, main window) on a given data directory, for the benchmark.
//   bench-launcher-probe startup DATA_DIR            prints "painted" at the main window's first paint, then
//                                                    "background shown" or "background missing" from what the
//                                                    screen shows, and ends
//   bench-launcher-probe install DATA_DIR VERSION    installs VERSION through the run button and prints the
//                                                    longest gap between event-loop turns meanwhile

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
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

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fputs("usage: bench-launcher-probe startup|install DATA_DIR [VERSION]\n", stderr);
        return 64;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    FileSystemUtility::setApplicationDirForTesting(QString::fromLocal8Bit(argv[2]));
    const std::unique_ptr<QApplication> application = startLauncherApplication(argc, argv);
    MainWindow window;
    if (mode == QStringLiteral("startup")) {
        new FirstPaintReporter(&window, [&window] { return checkBackgroundOnScreen(window); });
        window.show();
        return application->exec();
    }
    if (mode == QStringLiteral("install") && argc >= 4) {
        window.show();
        return runInstallation(*application, window, QString::fromLocal8Bit(argv[3]));
    }
    return 64;
}
