#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "modaldialogs.h"
#include "widgets/dialogs.h"
#include "widgets/replywindow.h"
#include "widgets/warningwindow.h"

#include <algorithm>
#include <memory>

namespace {

using DialogAction = std::function<void(QWidget*)>;

void pressButton(QWidget* dialog, const char* name)
{
    auto* button = dialog->findChild<QPushButton*>(QString::fromLatin1(name));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

// True when the label's whole text fits into it and nothing below it covers it.
bool labelShowsAllText(const QLabel* label, const QWidget* below)
{
    const QWidget* window = label->window();
    const int labelBottom = label->mapTo(window, QPoint(0, label->height())).y();
    const int belowTop = below->mapTo(window, QPoint(0, 0)).y();
    return label->heightForWidth(label->width()) <= label->height() && labelBottom <= belowTop
        && label->mapTo(window, QPoint(label->width(), 0)).x() <= window->width() && labelBottom <= window->height();
}

// The launcher's dialogs that still exist, shown or not.
int dialogsLeft()
{
    const QWidgetList widgets = QApplication::allWidgets();
    return int(std::count_if(widgets.begin(), widgets.end(), [](const QWidget* widget) {
        return widget->inherits("ReplyWindow") || widget->inherits("WarningWindow");
    }));
}

} // namespace

class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    void replyAnswer_data();
    void replyAnswer();
    void replyWindowIsFramelessAndOnTop();
    void emptyReplyTextIsRefused();
    void replyTextIsShown();
    void replyDialogShowsTheWholeQuestion_data();
    void replyDialogShowsTheWholeQuestion();
    void dragMovesWithGrabbedPoint();
    void warningSizeFitsTextAndIsFixed_data();
    void warningSizeFitsTextAndIsFixed();
    void warningClosesByEitherButton_data();
    void warningClosesByEitherButton();
    void helperRecordsShownText();
    void questionHelperAnswers_data();
    void questionHelperAnswers();
    void messageHelperShowsTheText();
};

void TestDialogs::replyAnswer_data()
{
    QTest::addColumn<DialogAction>("answer");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("accept button") << DialogAction([](QWidget* d) { pressButton(d, "acceptButton"); }) << true;
    QTest::newRow("decline button") << DialogAction([](QWidget* d) { pressButton(d, "declineButton"); }) << false;
    QTest::newRow("title-bar close") << DialogAction([](QWidget* d) { pressButton(d, "closeButton"); }) << false;
    QTest::newRow("escape key") << DialogAction([](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); }) << false;
}

void TestDialogs::replyAnswer()
{
    QFETCH(DialogAction, answer);
    QFETCH(bool, accepted);

    auto dialog = std::make_unique<ReplyWindow>();
    dialog->setReplyText(QStringLiteral("Открыть страницу поддержки?"));
    const auto record = testsupport::answerNextModalDialog(answer);
    const int result = dialog->exec();

    QVERIFY(record->answered);
    QCOMPARE(record->className, QStringLiteral("ReplyWindow"));
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(dialog->isAccepted(), accepted);
    QVERIFY(!dialog->isVisible());
}

void TestDialogs::replyWindowIsFramelessAndOnTop()
{
    ReplyWindow reply;
    WarningWindow warning;
    for (QWidget* dialog : {static_cast<QWidget*>(&reply), static_cast<QWidget*>(&warning)}) {
        const Qt::WindowFlags flags = dialog->windowFlags();
        QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!flags.testFlag(Qt::WindowTitleHint));
    }
}

void TestDialogs::emptyReplyTextIsRefused()
{
    ReplyWindow dialog;
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("replyLabel"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("TextLabel"));

    QTest::ignoreMessage(QtDebugMsg, "Attempting to set an empty reply text!");
    dialog.setReplyText(QString());
    QCOMPARE(label->text(), QStringLiteral("TextLabel"));

    dialog.setReplyText(QStringLiteral("Удалить симулятор?"));
    QTest::ignoreMessage(QtDebugMsg, "Attempting to set an empty reply text!");
    dialog.setReplyText(QString());
    QCOMPARE(label->text(), QStringLiteral("Удалить симулятор?"));
}

void TestDialogs::replyDialogShowsTheWholeQuestion_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("one line") << QStringLiteral("Удалить?");
    QTest::newRow("help question") << QStringLiteral(
        "Для обращения в поддержку требуется открыть браузер. Продолжить?");
    QTest::newRow("removal question") << QStringLiteral("Вы уверены, что хотите удалить текущую версию?");
    QTest::newRow("many lines") << QStringLiteral("Очень длинный вопрос, ").repeated(10);
}

void TestDialogs::replyDialogShowsTheWholeQuestion()
{
    QFETCH(QString, text);

    auto dialog = std::make_unique<ReplyWindow>();
    dialog->setReplyText(text);
    auto* label = dialog->findChild<QLabel*>(QStringLiteral("replyLabel"));
    auto* buttons = dialog->findChild<QPushButton*>(QStringLiteral("acceptButton"));
    bool fits = false;
    QSize sizeWhileShown;
    testsupport::answerNextModalDialog([&](QWidget* shown) {
        fits = labelShowsAllText(label, buttons);
        sizeWhileShown = shown->size();
        pressButton(shown, "declineButton");
    });
    dialog->exec();
    QVERIFY2(fits,
             qPrintable(QStringLiteral("label %1 x %2 needs %3, dialog %4 x %5")
                            .arg(label->width())
                            .arg(label->height())
                            .arg(label->heightForWidth(label->width()))
                            .arg(sizeWhileShown.width())
                            .arg(sizeWhileShown.height())));
    // The form's size stays the smallest.
    QVERIFY(sizeWhileShown.width() >= 302);
    QVERIFY(sizeWhileShown.height() >= 113);
}

void TestDialogs::replyTextIsShown()
{
    ReplyWindow dialog;
    dialog.setReplyText(QStringLiteral("Первая строка\nвторая строка"));
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("replyLabel"));
    QCOMPARE(label->text(), QStringLiteral("Первая строка\nвторая строка"));
    QVERIFY(label->wordWrap());
}

void TestDialogs::dragMovesWithGrabbedPoint()
{
    ReplyWindow dialog;
    dialog.move(100, 100);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QPoint start = dialog.pos();
    const QPoint grabbed(20, 60);

    QMouseEvent press(QEvent::MouseButtonPress, grabbed, dialog.mapToGlobal(grabbed), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&dialog, &press);
    const QPoint movedTo(50, 40);
    QMouseEvent drag(QEvent::MouseMove, movedTo, dialog.mapToGlobal(movedTo), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&dialog, &drag);
    QCOMPARE(dialog.pos(), start + movedTo - grabbed);

    const QPoint hovered(5, 5);
    QMouseEvent hover(QEvent::MouseMove, hovered, dialog.mapToGlobal(hovered), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    const QPoint before = dialog.pos();
    QApplication::sendEvent(&dialog, &hover);
    QCOMPARE(dialog.pos(), before);
}

void TestDialogs::warningSizeFitsTextAndIsFixed_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("short") << QStringLiteral("Загружено!");
    QTest::newRow("two lines") << QStringLiteral("Произошла ошибка\nпри установке симулятора");
    QTest::newRow("long, wraps") << QStringLiteral("Очень длинное сообщение, ").repeated(12);
    QTest::newRow("history missing") << QStringLiteral(
        "Не удалось загрузить список изменений. Попробуйте переустановить программу или "
        "перезапустить её в условиях наличия доступа к интернету.");
    QTest::newRow("empty") << QString();
}

void TestDialogs::warningSizeFitsTextAndIsFixed()
{
    QFETCH(QString, text);

    auto dialog = std::make_unique<WarningWindow>();
    dialog->setErrorText(text);
    auto* label = dialog->findChild<QLabel*>(QStringLiteral("errorLabel"));
    QCOMPARE(label->text(), text);

    QSize hintWithText;
    QSize sizeWhileShown;
    QSize minimumWhileShown;
    QSize maximumWhileShown;
    int labelWidth = 0;
    bool fits = false;
    testsupport::answerNextModalDialog([&](QWidget* shown) {
        hintWithText = shown->minimumSizeHint();
        sizeWhileShown = shown->size();
        minimumWhileShown = shown->minimumSize();
        maximumWhileShown = shown->maximumSize();
        labelWidth = label->width();
        fits = labelShowsAllText(label, shown->findChild<QPushButton*>(QStringLiteral("secondCloseButton")));
        pressButton(shown, "secondCloseButton");
    });
    QCOMPARE(dialog->exec(), int(QDialog::Rejected));

    // Fixed: the hint's width, and as tall as the wrapped text needs.
    QCOMPARE(minimumWhileShown, sizeWhileShown);
    QCOMPARE(maximumWhileShown, sizeWhileShown);
    QCOMPARE(sizeWhileShown.width(), hintWithText.width());
    QVERIFY(sizeWhileShown.height() >= hintWithText.height());
    QVERIFY2(fits,
             qPrintable(QStringLiteral("label %1 x %2 needs %3")
                            .arg(labelWidth)
                            .arg(label->height())
                            .arg(label->heightForWidth(labelWidth))));
    QVERIFY(labelWidth >= 300);
    QVERIFY(labelWidth <= 400);
    if (text.size() < 20) {
        QCOMPARE(labelWidth, 300);
        QCOMPARE(sizeWhileShown, hintWithText);
    }
}

void TestDialogs::warningClosesByEitherButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("bottom button") << QStringLiteral("secondCloseButton");
    QTest::newRow("title-bar close") << QStringLiteral("closeButton");
}

void TestDialogs::warningClosesByEitherButton()
{
    QFETCH(QString, button);

    WarningWindow dialog;
    dialog.setErrorText(QStringLiteral("Загружено!"));
    const auto record = testsupport::answerNextModalDialog(
        [button](QWidget* shown) { QVERIFY(testsupport::clickDialogButton(shown, button)); });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(record->answered);
    QVERIFY(!dialog.isVisible());
}

void TestDialogs::helperRecordsShownText()
{
    auto reply = std::make_unique<ReplyWindow>();
    reply->setReplyText(QStringLiteral("Вопрос?"));
    const auto accepted = testsupport::acceptNextReplyWindow();
    reply->exec();
    QVERIFY(reply->isAccepted());
    QCOMPARE(accepted->text, QStringLiteral("Вопрос?"));

    auto declined = std::make_unique<ReplyWindow>();
    const auto declineRecord = testsupport::declineNextReplyWindow();
    declined->exec();
    QVERIFY(!declined->isAccepted());
    QCOMPARE(declineRecord->text, QStringLiteral("TextLabel"));

    auto warning = std::make_unique<WarningWindow>();
    warning->setErrorText(QStringLiteral("Произошла ошибка"));
    const auto closed = testsupport::closeNextWarningWindow();
    warning->exec();
    QCOMPARE(closed->className, QStringLiteral("WarningWindow"));
    QCOMPARE(closed->text, QStringLiteral("Произошла ошибка"));

    // A dialog of the wrong kind is rejected rather than left open.
    auto unexpected = std::make_unique<WarningWindow>();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Expected a ReplyWindow")));
    const auto wrong = testsupport::acceptNextReplyWindow();
    unexpected->exec();
    QCOMPARE(wrong->className, QStringLiteral("WarningWindow"));
}

void TestDialogs::questionHelperAnswers_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("accept") << QStringLiteral("acceptButton") << true;
    QTest::newRow("decline") << QStringLiteral("declineButton") << false;
    QTest::newRow("close") << QStringLiteral("closeButton") << false;
}

// The helpers' dialogs have no parent and are gone once the answer is back.
void TestDialogs::questionHelperAnswers()
{
    QFETCH(QString, button);
    QFETCH(bool, accepted);
    bool hadParent = true;
    const auto record = testsupport::answerNextModalDialog([&](QWidget* shown) {
        hadParent = shown->parentWidget() != nullptr;
        QVERIFY(testsupport::clickDialogButton(shown, button));
    });
    QCOMPARE(askQuestion(QStringLiteral("Продолжить?")), accepted);
    QVERIFY(record->answered);
    QCOMPARE(record->className, QStringLiteral("ReplyWindow"));
    QCOMPARE(record->text, QStringLiteral("Продолжить?"));
    QVERIFY(!hadParent);
    QCOMPARE(dialogsLeft(), 0);
}

void TestDialogs::messageHelperShowsTheText()
{
    const auto closed = testsupport::closeNextWarningWindow();
    showMessage(QStringLiteral("Загружено!"));
    QVERIFY(closed->answered);
    QCOMPARE(closed->className, QStringLiteral("WarningWindow"));
    QCOMPARE(closed->text, QStringLiteral("Загружено!"));
    QCOMPARE(dialogsLeft(), 0);
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
