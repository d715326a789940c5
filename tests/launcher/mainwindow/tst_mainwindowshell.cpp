// The main window's shell: dragging the frameless window, the menu dialog it opens and answers, and the support
// page behind its question.

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QPixmapCache>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "mainwindow/backgroundcache.h"
#include "mainwindow/mainwindow.h"
#include "mainwindowfixture.h"
#include "menudialog/menudialog.h"
#include "modaldialogs.h"
#include "updater/updatergateway.h"

// Stands in for the browser: counts the addresses handed to it.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }
};

class TestMainWindowShell : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void backgroundDrawn_data();
    void backgroundDrawn();
    void dragging();
    void menuDialogCreatedOnceAndCentred();
    void menuDialogAsksWhetherIdle();
    void closingTheWindowEndsTheLauncherWithTheMenuOpen();
    void supportPageAfterQuestion_data();
    void supportPageAfterQuestion();

private:
    std::unique_ptr<MainWindowFixture> fixture;
};

namespace {

void sendMouse(QWidget& widget, QEvent::Type type, QPoint position, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, position, widget.mapToGlobal(position), button, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

QList<MenuDialog*> menuDialogs()
{
    QList<MenuDialog*> dialogs;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<MenuDialog*>(widget)) {
            dialogs.append(dialog);
        }
    }
    return dialogs;
}

} // namespace

void TestMainWindowShell::init()
{
    fixture = std::make_unique<MainWindowFixture>();
    QVERIFY(fixture->isValid());
    QVERIFY(fixture->publish("1.0.0"));
}

void TestMainWindowShell::cleanup()
{
    fixture.reset();
    QCOMPARE(updaterSemaphore.available(), updaterPermitCount);
}

// The body shows the dark background image, not the style's light window colour: in the widget's own rendering and
// on the display, whether start-up decoded the image ahead or the style sheet engine loads it itself.
void TestMainWindowShell::backgroundDrawn_data()
{
    QTest::addColumn<bool>("decodedAhead");
    QTest::addColumn<bool>("fromDisplay");
    QTest::newRow("loaded by the style, rendered") << false << false;
    QTest::newRow("loaded by the style, on the display") << false << true;
    QTest::newRow("decoded ahead, rendered") << true << false;
    QTest::newRow("decoded ahead, on the display") << true << true;
}

void TestMainWindowShell::backgroundDrawn()
{
    QFETCH(bool, decodedAhead);
    QFETCH(bool, fromDisplay);
    QPixmapCache::clear();
    if (decodedAhead) {
        backgroundcache::startDecoding();
    }
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QPixmap shot = fromDisplay ? window.screen()->grabWindow(window.winId()) : window.grab();
    const QImage picture = shot.toImage();
    QVERIFY(!picture.isNull());
    const QWidget* body = window.findChild<QWidget*>("gridFrame1");
    QVERIFY(body);
    const QPoint inBody = body->mapTo(&window, QPoint(40, 40));
    const QColor shown = picture.pixelColor(inBody * shot.devicePixelRatio());
    QVERIFY2(shown.lightness() < 80, qPrintable(shown.name()));
    QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
}

void TestMainWindowShell::dragging()
{
    MainWindow window;
    window.move(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QPoint start = window.pos();

    sendMouse(window, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    sendMouse(window, QEvent::MouseMove, {30, 25}, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(window.pos(), start + QPoint(20, 15));
    sendMouse(window, QEvent::MouseButtonRelease, {10, 10}, Qt::LeftButton, Qt::NoButton);
    sendMouse(window, QEvent::MouseMove, {50, 50}, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(window.pos(), start + QPoint(20, 15));

    // Any release ends the drag, also of another button than the one that started it.
    const QPoint moved = window.pos();
    sendMouse(window, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    sendMouse(window, QEvent::MouseButtonPress, {10, 10}, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    sendMouse(window, QEvent::MouseButtonRelease, {10, 10}, Qt::RightButton, Qt::LeftButton);
    sendMouse(window, QEvent::MouseMove, {40, 40}, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(window.pos(), moved);

    // Only the left button drags.
    sendMouse(window, QEvent::MouseButtonPress, {10, 10}, Qt::RightButton, Qt::RightButton);
    sendMouse(window, QEvent::MouseMove, {40, 40}, Qt::NoButton, Qt::RightButton);
    QCOMPARE(window.pos(), moved);
}

void TestMainWindowShell::menuDialogCreatedOnceAndCentred()
{
    MainWindow window;
    window.move(200, 150);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(windowButton(window, "settingsButton"), Qt::LeftButton);
    QCOMPARE(menuDialogs().size(), 1);
    MenuDialog* dialog = menuDialogs().first();
    QVERIFY(dialog->isVisible());
    const auto centred = [&] {
        return QPoint(window.pos().x() + window.width() / 2 - dialog->width() / 2,
                      window.pos().y() + window.height() / 2 - dialog->height() / 2);
    };
    QCOMPARE(dialog->pos(), centred());

    dialog->move(5, 5);
    QTest::mouseClick(windowButton(window, "settingsButton"), Qt::LeftButton);
    QCOMPARE(menuDialogs().size(), 1);
    QCOMPARE(menuDialogs().first(), dialog);
    QCOMPARE(dialog->pos(), centred());
}

void TestMainWindowShell::menuDialogAsksWhetherIdle()
{
    MainWindow window;
    QTest::mouseClick(windowButton(window, "settingsButton"), Qt::LeftButton);
    QCOMPARE(menuDialogs().size(), 1);
    QVERIFY(emit menuDialogs().first()->isProgressStateIDLE());
}

// The window system closing the main window is the last window closed, also while the menu dialog is shown.
void TestMainWindowShell::closingTheWindowEndsTheLauncherWithTheMenuOpen()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(windowButton(window, "settingsButton"), Qt::LeftButton);
    QVERIFY(menuDialogs().first()->isVisible());

    // Qt ends the event loop for the last window closed only while the loop runs.
    QSignalSpy lastWindowClosed(qApp, &QGuiApplication::lastWindowClosed);
    QTimer close;
    close.setSingleShot(true);
    connect(&close, &QTimer::timeout, &window, [&window] { window.close(); });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    close.start(0);
    giveUp.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(lastWindowClosed.count(), 1);
}

void TestMainWindowShell::supportPageAfterQuestion_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("declined") << false;
    QTest::newRow("accepted") << true;
}

void TestMainWindowShell::supportPageAfterQuestion()
{
    QFETCH(bool, accept);
    UrlRecorder browser;
    QDesktopServices::setUrlHandler("https", &browser, "open");
    MainWindow window;
    const testsupport::ModalDialogAnswer answer
        = accept ? testsupport::acceptNextReplyWindow() : testsupport::declineNextReplyWindow();
    QTest::mouseClick(windowButton(window, "helpButton"), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("https");

    QVERIFY(answer->answered);
    QCOMPARE(answer->className, QString("ReplyWindow"));
    QCOMPARE(answer->text, QString("Для обращения в поддержку требуется открыть браузер. Продолжить?"));
    QCOMPARE(browser.opened, accept ? QList<QUrl>{QUrl(supportPageUrl)} : QList<QUrl>{});
    QCOMPARE(QUrl(supportPageUrl).scheme(), QString("https"));
}

QTEST_MAIN(TestMainWindowShell)
#include "tst_mainwindowshell.moc"
