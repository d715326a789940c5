#include "formchecks.h"
#include "ui_menudialog.h"

#include <QEnterEvent>
#include <QtTest>

using formchecks::addPlace;
using formchecks::addProperty;

namespace {

const QString stb = QStringLiteral("SemiTransparentButton");
const QColor orange(255, 109, 27, 255);
const QColor black(0, 0, 0, 255);
const QColor white(255, 255, 255, 255);
const QLocale russian(QLocale::Russian, QLocale::Russia);

QVariantMap orangeButton()
{
    return {{"bAnimateTextColor", true}, {"bAnimateBackgroundColor", true}, {"textColor", black},
            {"endTextColor", white},     {"backgroundColor", orange},       {"startBackgroundColor", orange}};
}

} // namespace

class TestMenuDialogForm : public QObject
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
    void pagesAsBuilt();
    void styleSheetImagesResolve();
    void buttonSettingsAreWrittenAfterTheStyleSheet();
    void shortcutTogglesTheCheckBox();
    void pathFieldKeepsOneLine();

private:
    QDialog* dialog = nullptr;
    Ui::MenuDialog* ui = nullptr;
};

void TestMenuDialogForm::init()
{
    dialog = new QDialog;
    ui = new Ui::MenuDialog;
    ui->setupUi(dialog);
}

void TestMenuDialogForm::cleanup()
{
    delete ui;
    ui = nullptr;
    delete dialog;
    dialog = nullptr;
}

void TestMenuDialogForm::objectPlaces_data()
{
    formchecks::addPlaceColumns();

    addPlace("gridLayout_2", "QGridLayout", "MenuDialog", "");
    addPlace("windowControlsFrame", "QFrame", "gridLayout_2", "0,0", Qt::AlignTop);
    addPlace("horizontalLayout", "QHBoxLayout", "windowControlsFrame", "");
    addPlace("closeButton", stb, "horizontalLayout", "0", Qt::AlignRight);
    addPlace("stackedWidget", "QStackedWidget", "gridLayout_2", "1,0");
    addPlace("page", "QWidget", "stackedWidget", "0");
    addPlace("gridLayout_3", "QGridLayout", "page", "");
    addPlace("firstGrid", "QFrame", "gridLayout_3", "0,0");
    addPlace("verticalLayout", "QVBoxLayout", "firstGrid", "");
    addPlace("installationSizeContainer", "QFrame", "verticalLayout", "0");
    addPlace("horizontalLayout_2", "QHBoxLayout", "installationSizeContainer", "");
    addPlace("sizeLabel", "QLabel", "horizontalLayout_2", "0", Qt::AlignLeft);
    addPlace("installationSizeLabel", "QLabel", "horizontalLayout_2", "1");
    addPlace("installationPathContainer", "QFrame", "verticalLayout", "1");
    addPlace("horizontalLayout_3", "QHBoxLayout", "installationPathContainer", "");
    addPlace("pathLabel", "QLabel", "horizontalLayout_3", "0");
    addPlace("installationPathTextEdit", "QPlainTextEdit", "horizontalLayout_3", "1", Qt::AlignVCenter);
    addPlace("installationPathLabel", "QLabel", "horizontalLayout_3", "2");
    addPlace("changeInstallationPathButton", stb, "horizontalLayout_3", "3");
    addPlace("specialVersionsContainer", "QFrame", "verticalLayout", "2");
    addPlace("horizontalLayout_5", "QHBoxLayout", "specialVersionsContainer", "");
    addPlace("specialVersionsLabel", "QLabel", "horizontalLayout_5", "0");
    addPlace("showSpecialCheckBox", "QCheckBox", "horizontalLayout_5", "1");
    addPlace("settingsStatusLabel", "QLabel", "verticalLayout", "3");
    addPlace("actionContainer", "QFrame", "verticalLayout", "4");
    addPlace("horizontalLayout_4", "QHBoxLayout", "actionContainer", "");
    addPlace("checkFilesButton", stb, "horizontalLayout_4", "0");
    addPlace("deleteSimulatorButton", stb, "horizontalLayout_4", "1");
    addPlace("page_2", "QWidget", "stackedWidget", "1");
    addPlace("gridLayout_4", "QGridLayout", "page_2", "");
    addPlace("gridFrame", "QFrame", "gridLayout_4", "0,0", Qt::AlignTop);
    addPlace("gridLayout", "QGridLayout", "gridFrame", "");
    addPlace("reportHeaderTextEdit", "QTextEdit", "gridLayout", "2,0,1,2");
    addPlace("reportBodyTextEdit", "QTextEdit", "gridLayout", "3,0,1,2");
    addPlace("reportStatusLabel", "QLabel", "gridLayout", "4,0,1,2", Qt::AlignCenter);
    addPlace("attachFileButton", stb, "gridLayout", "5,0");
    addPlace("sendReportButton", stb, "gridLayout", "5,1");
    addPlace("page_3", "QWidget", "stackedWidget", "2");
    addPlace("gridLayout_5", "QGridLayout", "page_3", "");
    addPlace("versionsGrid", "QFrame", "gridLayout_5", "0,0");
    addPlace("gridLayout_6", "QGridLayout", "versionsGrid", "");
    addPlace("label_5", "QLabel", "gridLayout_6", "0,0", Qt::AlignTop);
    addPlace("label_6", "QLabel", "gridLayout_6", "0,1", Qt::AlignTop);
    addPlace("versionButtonsFrame", "QFrame", "gridLayout_6", "1,0", Qt::AlignTop);
    addPlace("versionsLayout", "QVBoxLayout", "versionButtonsFrame", "");
    addPlace("descriptionStackedWidget", "QStackedWidget", "gridLayout_6", "1,1", Qt::AlignTop);
}

void TestMenuDialogForm::objectPlaces()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, container);
    QFETCH(QString, place);
    QFETCH(int, alignment);
    const QString problem = formchecks::checkPlace(dialog, name, className, container, place, alignment);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestMenuDialogForm::widgetStates_data()
{
    formchecks::addPropertyColumns();

    const QSize unlimited(16777215, 16777215);
    addProperty("MenuDialog", "size", QSize(585, 389));
    addProperty("MenuDialog", "sizePolicy", QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));
    addProperty("MenuDialog", "maximumSize", unlimited);
    addProperty("stackedWidget", "currentIndex", 0);
    addProperty("stackedWidget", "count", 3);
    addProperty("descriptionStackedWidget", "currentIndex", -1);
    addProperty("descriptionStackedWidget", "count", 0);
    addProperty("descriptionStackedWidget", "minimumSize", QSize(450, 300));
    addProperty("descriptionStackedWidget", "maximumSize", QSize(16777215, 200));
    addProperty("descriptionStackedWidget", "locale", russian);
    addProperty("changeInstallationPathButton", "enabled", false);
    addProperty("changeInstallationPathButton", "sizePolicy", QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));
    addProperty("installationPathLabel", "maximumSize", QSize(0, 0));
    addProperty("installationPathLabel", "sizePolicy", QSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred));
    addProperty(
        "installationPathLabel", "textInteractionFlags",
        QVariant::fromValue(Qt::TextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                                     | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard)));
    addProperty("installationPathTextEdit", "maximumSize", QSize(16777215, 30));
    addProperty("installationPathTextEdit", "baseSize", QSize(239, 0));
    addProperty("installationPathTextEdit", "readOnly", true);
    addProperty("installationPathTextEdit", "lineWrapMode", QVariant::fromValue(QPlainTextEdit::NoWrap));
    addProperty("installationPathTextEdit", "maximumBlockCount", 1);
    addProperty("installationPathTextEdit", "undoRedoEnabled", false);
    addProperty("installationPathTextEdit", "overwriteMode", false);
    addProperty("installationPathTextEdit", "backgroundVisible", false);
    addProperty("installationPathTextEdit", "centerOnScroll", false);
    addProperty("installationPathTextEdit", "verticalScrollBarPolicy", QVariant::fromValue(Qt::ScrollBarAlwaysOff));
    addProperty("installationPathTextEdit", "horizontalScrollBarPolicy", QVariant::fromValue(Qt::ScrollBarAlwaysOff));
    addProperty("installationPathTextEdit", "sizeAdjustPolicy",
                QVariant::fromValue(QAbstractScrollArea::AdjustToContents));
    addProperty("installationPathTextEdit", "textInteractionFlags",
                QVariant::fromValue(Qt::TextInteractionFlags(Qt::TextSelectableByMouse)));
    addProperty("installationPathTextEdit", "inputMethodHints",
                QVariant::fromValue(Qt::InputMethodHints(Qt::ImhPreferLatin)));
    addProperty("installationPathTextEdit", "frameShape", QVariant::fromValue(QFrame::NoFrame));
    addProperty("pathLabel", "maximumSize", QSize(16777215, 30));
    addProperty("pathLabel", "baseSize", QSize(240, 0));
    addProperty("pathLabel", "alignment", QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter)));
    addProperty("sizeLabel", "locale", russian);
    addProperty("sizeLabel", "font", QFont(QStringLiteral("Helvetica"), 12, QFont::Normal, false));
    addProperty("showSpecialCheckBox", "enabled", true);
    addProperty("showSpecialCheckBox", "checked", false);
    addProperty("showSpecialCheckBox", "tristate", false);
    addProperty("showSpecialCheckBox", "autoFillBackground", false);
    addProperty("showSpecialCheckBox", "iconSize", QSize(16, 16));
    addProperty("showSpecialCheckBox", "shortcut", QKeySequence(QStringLiteral("Ctrl+S")));
    addProperty("settingsStatusLabel", "minimumSize", QSize(400, 0));
    addProperty("checkFilesButton", "enabled", true);
    addProperty("deleteSimulatorButton", "enabled", true);
    addProperty("checkFilesButton", "locale", russian);
    addProperty("reportHeaderTextEdit", "minimumSize", QSize(400, 0));
    addProperty("reportHeaderTextEdit", "maximumSize", QSize(16777215, 35));
    addProperty("reportHeaderTextEdit", "sizePolicy",
                QSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding));
    addProperty("reportHeaderTextEdit", "verticalScrollBarPolicy", QVariant::fromValue(Qt::ScrollBarAlwaysOff));
    addProperty("reportHeaderTextEdit", "lineWrapMode", QVariant::fromValue(QTextEdit::NoWrap));
    addProperty("reportBodyTextEdit", "minimumSize", QSize(400, 200));
    addProperty("reportBodyTextEdit", "horizontalScrollBarPolicy", QVariant::fromValue(Qt::ScrollBarAlwaysOff));
    addProperty("versionsGrid", "sizePolicy",
                QSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding));
    addProperty("label_6", "alignment", QVariant::fromValue(Qt::Alignment(Qt::AlignCenter)));
    addProperty("label_6", "locale", russian);
}

void TestMenuDialogForm::widgetStates()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);
    const QString problem = formchecks::checkProperty(dialog, name, property, expected);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestMenuDialogForm::initialTexts_data()
{
    formchecks::addPropertyColumns();

    addProperty("MenuDialog", "windowTitle", QStringLiteral("Dialog"));
    addProperty("sizeLabel", "text", QStringLiteral("Размер:"));
    addProperty("installationSizeLabel", "text", QStringLiteral("4.5 ГБ"));
    addProperty("pathLabel", "text", QStringLiteral("Путь установки:"));
    addProperty("specialVersionsLabel", "text", QStringLiteral("Показывать\nспециальные версии:"));
    addProperty("showSpecialCheckBox", "text", QString());
    addProperty("changeInstallationPathButton", "text", QString());
    addProperty("settingsStatusLabel", "text", QStringLiteral("Было проверено 724 файла."));
    addProperty("checkFilesButton", "text", QStringLiteral(" Проверить файлы"));
    addProperty("deleteSimulatorButton", "text", QStringLiteral(" Удалить симулятор"));
    addProperty("attachFileButton", "text", QStringLiteral(" Прикрепить файл"));
    addProperty("sendReportButton", "text", QStringLiteral(" Отправить"));
    addProperty("reportHeaderTextEdit", "placeholderText",
                QStringLiteral("Введите тему (мин. 10 символов, макс. 100)"));
    addProperty(
        "reportBodyTextEdit", "placeholderText",
        QStringLiteral("Максимально подробно опишите проблему и последовательность действий, которые привели к ошибке. "
                       "(мин 50 символов, макс. 1000)"));
    addProperty("reportHeaderTextEdit", "plainText", QString());
    addProperty("reportBodyTextEdit", "plainText", QString());
    addProperty("reportStatusLabel", "text", QStringLiteral("Прикреплено 5 файлов."));
    addProperty("label_5", "text", QStringLiteral("Версия"));
    addProperty("label_6", "text", QStringLiteral("Что нового?"));
}

void TestMenuDialogForm::initialTexts()
{
    widgetStates();
}

void TestMenuDialogForm::buttonSettings_data()
{
    formchecks::addButtonSettingsColumns();

    QTest::newRow("closeButton") << QStringLiteral("closeButton")
                                 << QVariantMap{{"bAnimateTransparency", true},
                                                {"transparency", 0.5},
                                                {"startTransparency", 0.5},
                                                {"endTransparency", 1.0}};
    QTest::newRow("changeInstallationPathButton")
        << QStringLiteral("changeInstallationPathButton")
        << QVariantMap{
               {"bAnimateBackgroundColor", true}, {"backgroundColor", orange}, {"startBackgroundColor", orange}};
    QTest::newRow("checkFilesButton") << QStringLiteral("checkFilesButton") << orangeButton();
    QTest::newRow("deleteSimulatorButton") << QStringLiteral("deleteSimulatorButton") << orangeButton();
    QVariantMap attach = orangeButton();
    attach.insert(QStringLiteral("startTextColor"), black);
    QTest::newRow("attachFileButton") << QStringLiteral("attachFileButton") << attach;
    QTest::newRow("sendReportButton") << QStringLiteral("sendReportButton") << orangeButton();
}

void TestMenuDialogForm::buttonSettings()
{
    QFETCH(QString, name);
    QFETCH(QVariantMap, written);
    const QString problem = formchecks::checkButtonSettings(dialog, name, written);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestMenuDialogForm::buttonsAnswerThePointer_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("page");
    QTest::addColumn<QColor>("inside");
    QTest::addColumn<QColor>("outside");

    QTest::newRow("check files turns black") << QStringLiteral("checkFilesButton") << 0 << black << orange;
    QTest::newRow("remove turns black") << QStringLiteral("deleteSimulatorButton") << 0 << black << orange;
    QTest::newRow("attach turns black") << QStringLiteral("attachFileButton") << 1 << black << orange;
    QTest::newRow("send turns black") << QStringLiteral("sendReportButton") << 1 << black << orange;
    QTest::newRow("disabled path button stays orange")
        << QStringLiteral("changeInstallationPathButton") << 0 << orange << orange;
}

void TestMenuDialogForm::buttonsAnswerThePointer()
{
    QFETCH(QString, name);
    QFETCH(int, page);
    QFETCH(QColor, inside);
    QFETCH(QColor, outside);
    auto* button = dialog->findChild<QPushButton*>(name);
    QVERIFY(button);
    ui->stackedWidget->setCurrentIndex(page);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    const auto declaration = [](const QColor& colour) {
        return QStringLiteral("background-color: rgba(%1, %2, %3, %4);")
            .arg(colour.red())
            .arg(colour.green())
            .arg(colour.blue())
            .arg(colour.alpha());
    };

    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(button, &enter);
    QTest::qWait(250);
    QTRY_VERIFY2(button->styleSheet().contains(declaration(inside)), qPrintable(button->styleSheet()));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    QTest::qWait(250);
    QTRY_VERIFY2(button->styleSheet().contains(declaration(outside)), qPrintable(button->styleSheet()));
    // The rule for a disabled button is no rgba() background declaration, so no rewrite touches it.
    if (name == QLatin1String("checkFilesButton")) {
        QVERIFY(button->styleSheet().contains(QStringLiteral("background: rgba(255, 109, 27, 150);")));
    }
}

void TestMenuDialogForm::icons_data()
{
    formchecks::addButtonIconColumns();

    QTest::newRow("closeButton") << "closeButton"
                                 << ":/icons/media/icons/Icon_close.png";
    QTest::newRow("changeInstallationPathButton") << "changeInstallationPathButton"
                                                  << ":/icons/media/icons/Icon_edit.png";
    QTest::newRow("checkFilesButton") << "checkFilesButton"
                                      << ":/icons/media/icons/Icon_detail.png";
    QTest::newRow("deleteSimulatorButton") << "deleteSimulatorButton"
                                           << ":/icons/media/icons/Icon_refuse.png";
    QTest::newRow("attachFileButton") << "attachFileButton"
                                      << ":/icons/media/icons/Icon_bullets.png";
    QTest::newRow("sendReportButton") << "sendReportButton"
                                      << ":/icons/media/icons/Icon_send.png";
}

void TestMenuDialogForm::icons()
{
    QFETCH(QString, name);
    QFETCH(QString, resource);
    const QString problem = formchecks::checkButtonIcon(dialog, name, resource);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestMenuDialogForm::pagesAsBuilt()
{
    QCOMPARE(ui->stackedWidget->currentWidget(), ui->page);
    QCOMPARE(ui->versionsLayout->count(), 0);
    QCOMPARE(ui->versionButtonsFrame->children(), QObjectList({ui->versionsLayout}));
    // The report grid starts at row 2: rows 0 and 1 hold nothing.
    for (int column = 0; column < 2; ++column) {
        QVERIFY(!ui->gridLayout->itemAtPosition(0, column));
        QVERIFY(!ui->gridLayout->itemAtPosition(1, column));
    }
}

void TestMenuDialogForm::styleSheetImagesResolve()
{
    const QStringList urls = formchecks::styleSheetUrls(dialog);
    QCOMPARE(urls, QStringList({QStringLiteral("showSpecialCheckBox: :/widgets/media/widgets/icons8-done-16.png")}));
    QVERIFY(!QImage(QStringLiteral(":/widgets/media/widgets/icons8-done-16.png")).isNull());
}

void TestMenuDialogForm::buttonSettingsAreWrittenAfterTheStyleSheet()
{
    const QString problem
        = formchecks::checkButtonWriteOrder(QStringLiteral(KORVANE_SOURCE_DIR) + "/launcher/forms/menudialog.ui");
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestMenuDialogForm::shortcutTogglesTheCheckBox()
{
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QApplication::setActiveWindow(dialog);
    QSignalSpy clicked(ui->showSpecialCheckBox, &QCheckBox::clicked);
    QTest::keyClick(dialog, Qt::Key_S, Qt::ControlModifier);
    QTRY_COMPARE(clicked.count(), 1);
    QVERIFY(ui->showSpecialCheckBox->isChecked());
}

void TestMenuDialogForm::pathFieldKeepsOneLine()
{
    QPlainTextEdit* field = ui->installationPathTextEdit;
    QCOMPARE(field->document()->blockCount(), 1);
    field->setPlainText(QStringLiteral("C:/first\nC:/second\nC:/third"));
    QCOMPARE(field->document()->blockCount(), 1);
}

QTEST_MAIN(TestMenuDialogForm)
#include "tst_menudialogform.moc"
