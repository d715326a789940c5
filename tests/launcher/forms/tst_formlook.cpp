#include "ui_mainwindow.h"
#include "ui_menudialog.h"

#include <QtTest>

// What the two forms draw with: the colours at points of the rendered windows, and the check box palette.
namespace {

const QColor black(0, 0, 0);
const QColor orange(255, 109, 27);
const QColor selectorGrey(0x42, 0x42, 0x42);
const QColor pageGrey(0x14, 0x14, 0x14);
// rgba(255, 109, 27, 150) over the page grey.
const QColor disabledOrange(158, 72, 24);

// Mean colour of the square of `radius` around `centre`, so that single pixels of antialiasing do not matter.
QColor meanColour(const QImage& image, QPoint centre, int radius)
{
    qint64 red = 0, green = 0, blue = 0, count = 0;
    for (int y = centre.y() - radius; y <= centre.y() + radius; ++y) {
        for (int x = centre.x() - radius; x <= centre.x() + radius; ++x) {
            const QColor colour = image.pixelColor(x, y);
            red += colour.red();
            green += colour.green();
            blue += colour.blue();
            ++count;
        }
    }
    return QColor(int(red / count), int(green / count), int(blue / count));
}

bool near(const QColor& actual, const QColor& expected, int tolerance)
{
    return qAbs(actual.red() - expected.red()) <= tolerance && qAbs(actual.green() - expected.green()) <= tolerance
        && qAbs(actual.blue() - expected.blue()) <= tolerance;
}

// A point of `widget`, given as a fraction of its size plus an offset in pixels, in the coordinates of `window`.
QPoint pointIn(QWidget* window, QWidget* widget, QPointF fraction, QPoint offset)
{
    const QPoint local(int(fraction.x() * (widget->width() - 1)) + offset.x(),
                       int(fraction.y() * (widget->height() - 1)) + offset.y());
    return widget->mapTo(window, local);
}

void addColumns()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPointF>("fraction");
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<QColor>("expected");
}

QString describe(const QColor& colour)
{
    return QStringLiteral("rgb(%1, %2, %3)").arg(colour.red()).arg(colour.green()).arg(colour.blue());
}

} // namespace

class TestFormLook : public QObject
{
    Q_OBJECT

private slots:
    void mainWindowColours_data();
    void mainWindowColours();
    void lineUnderTheTitleStripIsOrange();
    void backgroundImageFillsTheBody();
    void menuDialogColours_data();
    void menuDialogColours();
    void disabledActionButtonIsHalfTransparentOrange();
    void checkBoxPalette_data();
    void checkBoxPalette();

private:
    QImage shoot(QWidget* window);
};

QImage TestFormLook::shoot(QWidget* window)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) {
        return {};
    }
    return window->grab().toImage();
}

void TestFormLook::mainWindowColours_data()
{
    addColumns();
    QTest::newRow("title strip is black") << "windowActionsFrame" << QPointF(0.1, 0.5) << QPoint() << black;
    QTest::newRow("header strip is black") << "gridFrame_2" << QPointF(0.02, 0.5) << QPoint() << black;
    QTest::newRow("update button is orange") << "updateButton" << QPointF(0, 0.5) << QPoint(6, 0) << orange;
    QTest::newRow("start button is orange") << "runSimulatorButton" << QPointF(1, 0.5) << QPoint(-6, 0) << orange;
    QTest::newRow("selector is grey") << "versionsComboBox" << QPointF(0, 0.5) << QPoint(6, 0) << selectorGrey;
    QTest::newRow("progress panel border is orange") << "loadingFrame" << QPointF(0.5, 0) << QPoint(0, 0) << orange;
    QTest::newRow("progress panel is black") << "loadingFrame" << QPointF(0, 1) << QPoint(10, -4) << black;
    QTest::newRow("menu panel border is orange") << "menuFrame" << QPointF(0, 0.5) << QPoint(40, 0) << orange;
    QTest::newRow("menu panel is black") << "menuFrame" << QPointF(1, 0.5) << QPoint(-4, 0) << black;
}

void TestFormLook::mainWindowColours()
{
    QFETCH(QString, name);
    QFETCH(QPointF, fraction);
    QFETCH(QPoint, offset);
    QFETCH(QColor, expected);
    QMainWindow window;
    Ui::MainWindow ui;
    ui.setupUi(&window);
    const QImage image = shoot(&window);
    QVERIFY(!image.isNull());
    auto* widget = window.findChild<QWidget*>(name);
    QVERIFY(widget);
    const QColor actual = image.pixelColor(pointIn(&window, widget, fraction, offset));
    QVERIFY2(near(actual, expected, 8), qPrintable(describe(actual)));
}

void TestFormLook::lineUnderTheTitleStripIsOrange()
{
    QMainWindow window;
    Ui::MainWindow ui;
    ui.setupUi(&window);
    const QImage image = shoot(&window);
    QVERIFY(!image.isNull());
    // A raised panel: the style shades its two rows lighter and darker, both of the orange's hue.
    QCOMPARE(ui.frame->width(), window.width());
    for (const QPointF fraction : {QPointF(0, 0), QPointF(0.5, 0), QPointF(1, 1)}) {
        const QColor colour = image.pixelColor(pointIn(&window, ui.frame, fraction, QPoint()));
        QVERIFY2(qAbs(colour.hue() - orange.hue()) <= 4 && colour.saturation() > 150, qPrintable(describe(colour)));
    }
}

void TestFormLook::backgroundImageFillsTheBody()
{
    QMainWindow window;
    Ui::MainWindow ui;
    ui.setupUi(&window);
    window.resize(1200, 600);
    const QImage image = shoot(&window);
    QVERIFY(!image.isNull());
    // The border image is stretched over the whole central widget; the strips cover its top part.
    const QImage background = QImage(QStringLiteral(":/images/media/BackgroundLauncherImage.png"))
                                  .scaled(ui.centralwidget->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (const QPointF fraction : {QPointF(0.05, 0.3), QPointF(0.05, 0.9), QPointF(0.3, 0.95)}) {
        const QPoint point = pointIn(&window, ui.frame_2, fraction, QPoint());
        const QPoint inCentral = ui.centralwidget->mapFrom(&window, point);
        const QColor drawn = meanColour(image, point, 10);
        const QColor expected = meanColour(background, inCentral, 10);
        QVERIFY2(near(drawn, expected, 12), qPrintable(describe(drawn) + " instead of " + describe(expected)));
    }
}

void TestFormLook::menuDialogColours_data()
{
    addColumns();
    QTest::addColumn<int>("page");
    QTest::newRow("close strip is black") << "windowControlsFrame" << QPointF(0.3, 0.5) << QPoint() << black << 0;
    QTest::newRow("settings page is dark grey") << "firstGrid" << QPointF(1, 0) << QPoint(-4, 4) << pageGrey << 0;
    QTest::newRow("action button is orange") << "checkFilesButton" << QPointF(0, 0.5) << QPoint(4, 0) << orange << 0;
    QTest::newRow("path button is orange")
        << "changeInstallationPathButton" << QPointF(0, 0.5) << QPoint(4, 0) << orange << 0;
    QTest::newRow("report field is grey")
        << "reportBodyTextEdit" << QPointF(0.5, 1) << QPoint(0, -12) << selectorGrey << 1;
    QTest::newRow("send button is orange") << "sendReportButton" << QPointF(1, 0.5) << QPoint(-4, 0) << orange << 1;
    QTest::newRow("history page is dark grey") << "versionsGrid" << QPointF(0.5, 0.9) << QPoint() << pageGrey << 2;
}

void TestFormLook::menuDialogColours()
{
    QFETCH(QString, name);
    QFETCH(QPointF, fraction);
    QFETCH(QPoint, offset);
    QFETCH(QColor, expected);
    QFETCH(int, page);
    QDialog dialog;
    Ui::MenuDialog ui;
    ui.setupUi(&dialog);
    ui.stackedWidget->setCurrentIndex(page);
    const QImage image = shoot(&dialog);
    QVERIFY(!image.isNull());
    auto* widget = dialog.findChild<QWidget*>(name);
    QVERIFY(widget);
    const QColor actual = image.pixelColor(pointIn(&dialog, widget, fraction, offset));
    QVERIFY2(near(actual, expected, 8), qPrintable(describe(actual)));
}

void TestFormLook::disabledActionButtonIsHalfTransparentOrange()
{
    QDialog dialog;
    Ui::MenuDialog ui;
    ui.setupUi(&dialog);
    ui.checkFilesButton->setEnabled(false);
    const QImage image = shoot(&dialog);
    QVERIFY(!image.isNull());
    const auto colourAt
        = [&](QWidget* button) { return image.pixelColor(pointIn(&dialog, button, QPointF(0, 0.5), QPoint(4, 0))); };
    QVERIFY2(near(colourAt(ui.checkFilesButton), disabledOrange, 8),
             qPrintable(describe(colourAt(ui.checkFilesButton))));
    QVERIFY2(near(colourAt(ui.deleteSimulatorButton), orange, 8),
             qPrintable(describe(colourAt(ui.deleteSimulatorButton))));
}

void TestFormLook::checkBoxPalette_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("role");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("active window text") << int(QPalette::Active) << int(QPalette::WindowText) << QColor(Qt::black);
    QTest::newRow("disabled window text")
        << int(QPalette::Disabled) << int(QPalette::WindowText) << QColor(127, 127, 127);
    QTest::newRow("inactive button") << int(QPalette::Inactive) << int(QPalette::Button) << QColor(20, 20, 20);
    QTest::newRow("disabled base") << int(QPalette::Disabled) << int(QPalette::Base) << QColor(20, 20, 20);
    QTest::newRow("active mid") << int(QPalette::Active) << int(QPalette::Mid) << QColor(170, 170, 170);
    QTest::newRow("inactive tool tip base")
        << int(QPalette::Inactive) << int(QPalette::ToolTipBase) << QColor(255, 255, 220);
    QTest::newRow("active placeholder") << int(QPalette::Active) << int(QPalette::PlaceholderText)
                                        << QColor(0, 0, 0, 127);
    QTest::newRow("disabled placeholder")
        << int(QPalette::Disabled) << int(QPalette::PlaceholderText) << QColor(127, 127, 127, 127);
}

void TestFormLook::checkBoxPalette()
{
    QFETCH(int, group);
    QFETCH(int, role);
    QFETCH(QColor, colour);
    QDialog dialog;
    Ui::MenuDialog ui;
    ui.setupUi(&dialog);
    const QBrush brush
        = ui.showSpecialCheckBox->palette().brush(QPalette::ColorGroup(group), QPalette::ColorRole(role));
    QCOMPARE(brush.style(), Qt::SolidPattern);
    QCOMPARE(brush.color(), colour);
}

QTEST_MAIN(TestFormLook)
#include "tst_formlook.moc"
