#include "formchecks.h"
#include "ui_mainwindow.h"

#include <QEnterEvent>
#include <QFile>
#include <QtTest>

using formchecks::addPlace;
using formchecks::addProperty;

namespace {

const QString stb = QStringLiteral("SemiTransparentButton");
const QColor orange(255, 109, 27, 255);
const QColor black(0, 0, 0, 255);
const QColor white(255, 255, 255, 255);

QVariantMap halfToFullOpacity()
{
    return {
        {"bAnimateTransparency", true}, {"transparency", 0.5}, {"startTransparency", 0.5}, {"endTransparency", 1.0}};
}

} // namespace

class TestMainWindowForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void objectPlaces_data();
    void objectPlaces();
    void widgetStates_data();
    void widgetStates();
    void initialTexts_data();
    void initialTexts();
    void buttonSettings_data();
    void buttonSettings();
    void buttonsAnswerThePointer_data();
    void buttonsAnswerThePointer();
    void icons_data();
    void icons();
    void styleSheetImagesResolve();
    void buttonSettingsAreWrittenAfterTheStyleSheet();
    void regionsFillTheWindow();

private:
    QMainWindow* window = nullptr;
    Ui::MainWindow* ui = nullptr;
};

void TestMainWindowForm::init()
{
    window = new QMainWindow;
    ui = new Ui::MainWindow;
    ui->setupUi(window);
}

void TestMainWindowForm::cleanup()
{
    delete ui;
    ui = nullptr;
    delete window;
    window = nullptr;
}

void TestMainWindowForm::objectPlaces_data()
{
    formchecks::addPlaceColumns();

    addPlace("centralwidget", "QWidget", "MainWindow", "");
    addPlace("gridLayout_2", "QGridLayout", "centralwidget", "");
    addPlace("windowActionsFrame", "QFrame", "gridLayout_2", "0,0", Qt::AlignRight | Qt::AlignTop);
    addPlace("horizontalLayout", "QHBoxLayout", "windowActionsFrame", "");
    addPlace("expandButton", stb, "horizontalLayout", "1");
    addPlace("minimizeButton", stb, "horizontalLayout", "2");
    addPlace("closeButton", stb, "horizontalLayout", "3");
    addPlace("frame", "QFrame", "gridLayout_2", "1,0", Qt::AlignTop);
    addPlace("gridFrame_2", "QFrame", "gridLayout_2", "2,0", Qt::AlignTop);
    addPlace("gridLayout", "QGridLayout", "gridFrame_2", "");
    addPlace("horizontalLayout_2", "QHBoxLayout", "gridLayout", "0,0");
    addPlace("verticalFrame", "QFrame", "horizontalLayout_2", "0", Qt::AlignLeft | Qt::AlignVCenter);
    addPlace("verticalLayout", "QVBoxLayout", "verticalFrame", "");
    addPlace("gridFrame", "QFrame", "horizontalLayout_2", "2", Qt::AlignCenter);
    addPlace("gridLayout_4", "QGridLayout", "gridFrame", "");
    addPlace("label_5", "QLabel", "gridLayout_4", "0,0,2,1");
    addPlace("label_3", "QLabel", "gridLayout_4", "0,1", Qt::AlignCenter);
    addPlace("currentInstalledVersionLabel", "QLabel", "gridLayout_4", "1,1", Qt::AlignHCenter);
    addPlace("updateButton", stb, "horizontalLayout_2", "4");
    addPlace("gridFrame1", "QFrame", "gridLayout_2", "3,0");
    addPlace("gridLayout_3", "QGridLayout", "gridFrame1", "");
    addPlace("frame_2", "QFrame", "gridLayout_3", "0,0");
    addPlace("gridLayout_5", "QGridLayout", "frame_2", "");
    addPlace("gridFrame2", "QFrame", "gridLayout_5", "0,0", Qt::AlignLeft);
    addPlace("gridLayout_7", "QGridLayout", "gridFrame2", "");
    addPlace("centralFrame", "QFrame", "gridLayout_5", "0,1");
    addPlace("gridLayout_6", "QGridLayout", "centralFrame", "");
    addPlace("verticalFrame1", "QFrame", "gridLayout_6", "0,0", Qt::AlignCenter);
    addPlace("verticalLayout_2", "QVBoxLayout", "verticalFrame1", "");
    addPlace("runSimulatorButton", stb, "verticalLayout_2", "0");
    addPlace("versionsComboBox", "QComboBox", "verticalLayout_2", "1");
    addPlace("loadingFrame", "QFrame", "gridLayout_6", "1,0", Qt::AlignBottom);
    addPlace("gridLayout_11", "QGridLayout", "loadingFrame", "");
    addPlace("progressText", "QLabel", "gridLayout_11", "0,0", Qt::AlignHCenter | Qt::AlignBottom);
    addPlace("progressBar", "QProgressBar", "gridLayout_11", "1,0");
    addPlace("verticalFrame2", "QFrame", "gridLayout_11", "2,0", Qt::AlignHCenter);
    addPlace("verticalLayout_3", "QVBoxLayout", "verticalFrame2", "");
    addPlace("progressSizeText", "QLabel", "verticalLayout_3", "0");
    addPlace("progressTimeText", "QLabel", "verticalLayout_3", "1");
    addPlace("menuFrame", "QFrame", "gridLayout_5", "0,2", Qt::AlignRight | Qt::AlignVCenter);
    addPlace("formLayout", "QFormLayout", "menuFrame", "");
    addPlace("settingsButton", stb, "formLayout", "0");
    addPlace("bugreportButton", stb, "formLayout", "1");
    addPlace("versionHistoryButton", stb, "formLayout", "2");
    addPlace("helpButton", stb, "formLayout", "3");
}

void TestMainWindowForm::objectPlaces()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, container);
    QFETCH(QString, place);
    QFETCH(int, alignment);
    const QString problem = formchecks::checkPlace(window, name, className, container, place, alignment);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestMainWindowForm::widgetStates_data()
{
    formchecks::addPropertyColumns();

    addProperty("MainWindow", "size", QSize(970, 523));
    addProperty("expandButton", "enabled", false);
    addProperty("expandButton", "maximumSize", QSize(0, 0));
    addProperty("bugreportButton", "enabled", false);
    addProperty("settingsButton", "enabled", true);
    addProperty("versionHistoryButton", "enabled", true);
    addProperty("helpButton", "enabled", true);
    addProperty("minimizeButton", "enabled", true);
    addProperty("closeButton", "enabled", true);
    addProperty("updateButton", "enabled", true);
    addProperty("updateButton", "minimumSize", QSize(235, 48));
    addProperty("updateButton", "maximumSize", QSize(235, 48));
    addProperty("updateButton", "locale", QLocale(QLocale::Russian, QLocale::Russia));
    addProperty("frame", "minimumSize", QSize(0, 2));
    addProperty("frame", "maximumSize", QSize(16777215, 2));
    addProperty("gridFrame_2", "minimumSize", QSize(0, 80));
    addProperty("verticalFrame", "minimumSize", QSize(50, 0));
    addProperty("gridFrame", "minimumSize", QSize(225, 0));
    addProperty("label_5", "maximumSize", QSize(48, 48));
    addProperty("label_5", "scaledContents", true);
    addProperty("runSimulatorButton", "minimumSize", QSize(330, 50));
    addProperty("runSimulatorButton", "iconSize", QSize(32, 32));
    addProperty("settingsButton", "iconSize", QSize(32, 32));
    addProperty("versionsComboBox", "count", 3);
    addProperty("versionsComboBox", "currentIndex", 0);
    addProperty("loadingFrame", "minimumSize", QSize(300, 0));
    addProperty("progressBar", "maximumSize", QSize(16777215, 12));
    addProperty("progressBar", "maximum", 100);
    addProperty("progressBar", "value", 55);
    addProperty("progressSizeText", "alignment", QVariant::fromValue(Qt::Alignment(Qt::AlignCenter)));
    addProperty("progressSizeText", "textInteractionFlags",
                QVariant::fromValue(Qt::TextInteractionFlags(Qt::NoTextInteraction)));
    addProperty("progressTimeText", "alignment", QVariant::fromValue(Qt::Alignment(Qt::AlignCenter)));
    addProperty("menuFrame", "frameShape", QVariant::fromValue(QFrame::NoFrame));
    addProperty("gridFrame1", "sizePolicy", QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding));
    addProperty("frame", "sizePolicy", QSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum));
    addProperty("gridFrame2", "sizePolicy", QSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum));
    addProperty("centralFrame", "sizePolicy", QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding));
}

void TestMainWindowForm::widgetStates()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);
    const QString problem = formchecks::checkProperty(window, name, property, expected);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestMainWindowForm::initialTexts_data()
{
    formchecks::addPropertyColumns();

    addProperty("MainWindow", "windowTitle", QStringLiteral("MainWindow"));
    addProperty("label_3", "text", QStringLiteral("Korvane Simulator"));
    addProperty("currentInstalledVersionLabel", "text", QStringLiteral("v. 4.625"));
    addProperty("label_5", "text", QString());
    addProperty("updateButton", "text", QStringLiteral("Доступно обновление"));
    addProperty("settingsButton", "text", QStringLiteral("    Настройки"));
    addProperty("bugreportButton", "text", QStringLiteral("    Сообщить \n    об ошибке"));
    addProperty("helpButton", "text", QStringLiteral("    Помощь"));
    addProperty("versionHistoryButton", "text", QStringLiteral("    История \n    версий"));
    addProperty("runSimulatorButton", "text", QStringLiteral("  Запустить симулятор"));
    addProperty("versionsComboBox", "currentText", QStringLiteral("v. 4.625"));
    addProperty("progressSizeText", "text", QStringLiteral("Загружено 4.3 / 5.6 ГБ"));
    addProperty("progressTimeText", "text", QStringLiteral("Осталось примерно 5 мин"));
    addProperty("progressText", "text", QStringLiteral("Загрузка обновления..."));
    addProperty("expandButton", "text", QString());
    addProperty("closeButton", "text", QString());
}

void TestMainWindowForm::initialTexts()
{
    widgetStates();
}

void TestMainWindowForm::buttonSettings_data()
{
    formchecks::addButtonSettingsColumns();

    for (const char* name :
         {"expandButton", "minimizeButton", "settingsButton", "versionHistoryButton", "helpButton"}) {
        QTest::newRow(name) << QString::fromLatin1(name) << halfToFullOpacity();
    }
    QVariantMap close = halfToFullOpacity();
    close.insert(QStringLiteral("bAnimateBackgroundColor"), true);
    close.insert(QStringLiteral("textColor"), QColor(0, 0, 0, 125));
    close.insert(QStringLiteral("startBackgroundColor"), black);
    close.insert(QStringLiteral("endBackgroundColor"), QColor(255, 0, 4, 255));
    QTest::newRow("closeButton") << QStringLiteral("closeButton") << close;
    QVariantMap bugreport = halfToFullOpacity();
    bugreport.insert(QStringLiteral("bAnimateTransparency"), false);
    QTest::newRow("bugreportButton") << QStringLiteral("bugreportButton") << bugreport;
    QTest::newRow("updateButton") << QStringLiteral(
        "updateButton") << QVariantMap{{"bAnimateTextColor", true}, {"textColor", black}, {"endTextColor", white}};
    QTest::newRow("runSimulatorButton") << QStringLiteral("runSimulatorButton")
                                        << QVariantMap{{"bAnimateTextColor", true}, {"bAnimateBackgroundColor", true},
                                                       {"transparency", 1.0},       {"endTextColor", white},
                                                       {"backgroundColor", orange}, {"startBackgroundColor", orange}};
}

void TestMainWindowForm::buttonSettings()
{
    QFETCH(QString, name);
    QFETCH(QVariantMap, written);
    const QString problem = formchecks::checkButtonSettings(window, name, written);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestMainWindowForm::buttonsAnswerThePointer_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("inside");
    QTest::addColumn<QVariant>("outside");
    QTest::addColumn<QString>("sheetInside");

    QTest::newRow("start button turns black")
        << QStringLiteral("runSimulatorButton") << QByteArray("backgroundColor") << QVariant(black) << QVariant(orange)
        << QStringLiteral("background-color: rgba(0, 0, 0, 255);");
    QTest::newRow("start button text turns white")
        << QStringLiteral("runSimulatorButton") << QByteArray("textColor") << QVariant(white) << QVariant(black)
        << QStringLiteral("\tcolor: rgba(255, 255, 255, 255);");
    QTest::newRow("update button text turns white")
        << QStringLiteral("updateButton") << QByteArray("textColor") << QVariant(white) << QVariant(black)
        << QStringLiteral("\tcolor: rgba(255, 255, 255, 255);");
    QTest::newRow("menu button fades in") << QStringLiteral("settingsButton") << QByteArray("transparency")
                                          << QVariant(1.0) << QVariant(0.5) << QString();
    QTest::newRow("close button fades in")
        << QStringLiteral("closeButton") << QByteArray("transparency") << QVariant(1.0) << QVariant(0.5) << QString();
    QTest::newRow("bug report button stays half transparent")
        << QStringLiteral("bugreportButton") << QByteArray("transparency") << QVariant(0.5) << QVariant(0.5)
        << QString();
    QTest::newRow("expand button stays half transparent")
        << QStringLiteral("expandButton") << QByteArray("transparency") << QVariant(0.5) << QVariant(0.5) << QString();
}

void TestMainWindowForm::buttonsAnswerThePointer()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, inside);
    QFETCH(QVariant, outside);
    QFETCH(QString, sheetInside);
    auto* button = window->findChild<QPushButton*>(name);
    QVERIFY(button);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));

    // Colours are compared as rgba values: an animation ends on a valid colour even where it started from none.
    const auto settled = [&](const QVariant& expected) {
        const QVariant actual = button->property(property.constData());
        return expected.metaType() == QMetaType::fromType<QColor>()
            ? actual.value<QColor>().rgba() == expected.value<QColor>().rgba()
            : qFuzzyCompare(actual.toDouble(), expected.toDouble());
    };
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(button, &enter);
    QTest::qWait(250);
    QTRY_VERIFY(settled(inside));
    if (!sheetInside.isEmpty()) {
        QVERIFY2(button->styleSheet().contains(sheetInside), qPrintable(button->styleSheet()));
    }
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    QTest::qWait(250);
    QTRY_VERIFY(settled(outside));
}

void TestMainWindowForm::icons_data()
{
    formchecks::addButtonIconColumns();

    QTest::newRow("expandButton") << "expandButton"
                                  << ":/icons/media/icons/Icon_fullscreen.png";
    QTest::newRow("minimizeButton") << "minimizeButton"
                                    << ":/icons/media/icons/Icon_minimize.png";
    QTest::newRow("closeButton") << "closeButton"
                                 << ":/icons/media/icons/Icon_close.png";
    QTest::newRow("settingsButton") << "settingsButton"
                                    << ":/icons/media/icons/Icon_settings.png";
    QTest::newRow("bugreportButton") << "bugreportButton"
                                     << ":/icons/media/icons/Icon_bugreport.png";
    QTest::newRow("versionHistoryButton") << "versionHistoryButton"
                                          << ":/icons/media/icons/Icon_changelog.png";
    QTest::newRow("helpButton") << "helpButton"
                                << ":/icons/media/icons/Icon_help.png";
    QTest::newRow("runSimulatorButton") << "runSimulatorButton"
                                        << ":/icons/media/icons/Icon_play.png";
}

void TestMainWindowForm::icons()
{
    QFETCH(QString, name);
    QFETCH(QString, resource);
    const QString problem = formchecks::checkButtonIcon(window, name, resource);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestMainWindowForm::styleSheetImagesResolve()
{
    const QStringList urls = formchecks::styleSheetUrls(window);
    QCOMPARE(urls,
             QStringList({QStringLiteral("centralwidget: :/images/media/BackgroundLauncherImage.png"),
                          QStringLiteral("versionsComboBox: :/widgets/media/widgets/cb_triangle_w.png")}));
    for (const QString& url : urls) {
        const QString path = url.section(QStringLiteral(": "), 1);
        QVERIFY2(!QImage(path).isNull(), qPrintable(path));
    }
    QVERIFY(!ui->label_5->pixmap().isNull());
    QCOMPARE(ui->label_5->pixmap().size(), QImage(QStringLiteral(":/images/media/icons/Icon_logo.png")).size());
}

void TestMainWindowForm::buttonSettingsAreWrittenAfterTheStyleSheet()
{
    const QString problem
        = formchecks::checkButtonWriteOrder(QStringLiteral(KORVANE_SOURCE_DIR) + "/launcher/forms/mainwindow.ui");
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestMainWindowForm::regionsFillTheWindow()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QRect whole = ui->centralwidget->rect();
    const auto inWindow = [&](QWidget* widget) { return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()); };

    // The title strip is aligned right, yet its spacer's hint makes it span the window.
    QCOMPARE(inWindow(ui->windowActionsFrame).left(), 0);
    QCOMPARE(ui->windowActionsFrame->width(), whole.width());
    QCOMPARE(ui->expandButton->size(), QSize(0, 0));
    QCOMPARE(inWindow(ui->closeButton).right(), whole.right());
    QCOMPARE(ui->frame->height(), 2);
    QCOMPARE(ui->frame->width(), whole.width());
    QCOMPARE(inWindow(ui->frame).top(), inWindow(ui->windowActionsFrame).bottom() + 1);
    QCOMPARE(inWindow(ui->gridFrame_2).top(), inWindow(ui->frame).bottom() + 1);
    QVERIFY(ui->gridFrame_2->height() >= 80);
    QCOMPARE(ui->gridFrame_2->width(), whole.width());
    QCOMPARE(inWindow(ui->gridFrame1).bottom(), whole.bottom());
    QCOMPARE(inWindow(ui->menuFrame).right(), whole.right());
    QCOMPARE(inWindow(ui->loadingFrame).bottom(), whole.bottom());
    QVERIFY(!inWindow(ui->loadingFrame).intersects(inWindow(ui->verticalFrame1)));
    QVERIFY(!inWindow(ui->menuFrame).intersects(inWindow(ui->centralFrame)));
    QVERIFY(inWindow(ui->updateButton).right() <= whole.right());
}

QTEST_MAIN(TestMainWindowForm)
#include "tst_mainwindowform.moc"
