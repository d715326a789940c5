#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QMetaProperty>
#include <QtTest>

#include "widgets/semitransparentbutton.h"
#include "widgets/styles.h"

#include <memory>

namespace {

constexpr int settleMs = 400;

void sendEnter(QWidget* widget)
{
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), widget->mapToGlobal(QPointF(1, 1)));
    QApplication::sendEvent(widget, &event);
}

void sendLeave(QWidget* widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

const QColor orange(255, 109, 27, 255);
const QColor white(255, 255, 255, 255);
const QColor black(0, 0, 0, 255);

} // namespace

class TestSemiTransparentButton : public QObject
{
    Q_OBJECT

private slots:
    void propertiesInDeclaredOrder();
    void constructedState();
    void colorWriteRewritesStyleSheet_data();
    void colorWriteRewritesStyleSheet();
    void effectInstalledOnFirstTransparencyWrite();
    void disabledButtonIgnoresPointer();
    void enterAndLeaveAnimateToConfiguredLooks();
    void quickEnterLeaveEnterSettlesAtLatestEnd();
    void unsetColorsAnimateToOpaqueBlack();
    void destroyedWhileAnimating();
};

void TestSemiTransparentButton::propertiesInDeclaredOrder()
{
    const QStringList expected{
        "bAnimateTransparency", "bAnimateTextColor",  "bAnimateBackgroundColor", "transparency", "startTransparency",
        "endTransparency",      "textColor",          "startTextColor",          "endTextColor", "backgroundColor",
        "startBackgroundColor", "endBackgroundColor",
    };
    const QMetaObject& meta = SemiTransparentButton::staticMetaObject;
    QCOMPARE(meta.propertyCount() - meta.propertyOffset(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QMetaProperty property = meta.property(meta.propertyOffset() + i);
        QCOMPARE(QString::fromLatin1(property.name()), expected.at(i));
        QVERIFY(property.isWritable());
        QVERIFY(property.isStored());
        QVERIFY(property.isDesignable());
        QVERIFY(!property.hasNotifySignal());
    }
}

void TestSemiTransparentButton::constructedState()
{
    SemiTransparentButton button;
    QVERIFY(!button.bAnimateTransparency());
    QVERIFY(!button.bAnimateTextColor());
    QVERIFY(!button.bAnimateBackgroundColor());
    QCOMPARE(button.textColor(), QColor(255, 255, 255, 125));
    QVERIFY(!button.startTextColor().isValid());
    QVERIFY(!button.endBackgroundColor().isValid());
    QCOMPARE(button.transparency(), 1.0);
    QCOMPARE(button.startTransparency(), 1.0);
    QCOMPARE(button.endTransparency(), 1.0);
    QVERIFY(button.styleSheet().isEmpty());
    QVERIFY(!button.graphicsEffect());
}

void TestSemiTransparentButton::colorWriteRewritesStyleSheet_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QString>("expected");

    const QString both = QStringLiteral(
        "QPushButton {\n\tcolor: rgba(0, 0, 0, 255);\n\tbackground-color: rgba(255, 109, 27, 255);\n}");
    QTest::newRow("text colour leaves background alone")
        << both << QByteArray("textColor") << white
        << QStringLiteral(
               "QPushButton {\n\tcolor: rgba(255, 255, 255, 255);\n\tbackground-color: rgba(255, 109, 27, 255);\n}");
    QTest::newRow("background colour leaves text alone")
        << both << QByteArray("backgroundColor") << black
        << QStringLiteral("QPushButton {\n\tcolor: rgba(0, 0, 0, 255);\n\tbackground-color: rgba(0, 0, 0, 255);\n}");
    QTest::newRow("no blank after colon") << QStringLiteral("color:rgba(1, 2, 3, 4);") << QByteArray("textColor")
                                          << QColor(10, 20, 30, 40) << QStringLiteral("color: rgba(10, 20, 30, 40);");
    QTest::newRow("tabs and line breaks after colon")
        << QStringLiteral("background-color: \t\n  rgba(1,2,3,4);") << QByteArray("backgroundColor") << orange
        << QStringLiteral("background-color: rgba(255, 109, 27, 255);");
    QTest::newRow("every match replaced")
        << QStringLiteral("A {background-color: rgba(1, 1, 1, 1);} B {background-color:rgba(2, 2, 2, 2);}")
        << QByteArray("backgroundColor") << white
        << QStringLiteral("A {background-color: rgba(255, 255, 255, 255);} B {background-color: rgba(255, 255, 255, "
                          "255);}");
    QTest::newRow("border colour counts as text colour")
        << QStringLiteral("border-color: rgba(1, 2, 3, 4);") << QByteArray("textColor") << white
        << QStringLiteral("border-color: rgba(255, 255, 255, 255);");
    QTest::newRow("named background not matched")
        << QStringLiteral("QPushButton {\n\tbackground-color: transparent;\n}") << QByteArray("backgroundColor")
        << orange << QStringLiteral("QPushButton {\n\tbackground-color: transparent;\n}");
    QTest::newRow("rgb without alpha not matched")
        << QStringLiteral("QLabel {color: rgb(255, 109, 27);}") << QByteArray("textColor") << white
        << QStringLiteral("QLabel {color: rgb(255, 109, 27);}");
    QTest::newRow("text write ignores background rgba")
        << QStringLiteral("background-color: rgba(1, 2, 3, 4);") << QByteArray("textColor") << white
        << QStringLiteral("background-color: rgba(1, 2, 3, 4);");
    QTest::newRow("missing semicolon not matched")
        << QStringLiteral("color: rgba(1, 2, 3, 4)") << QByteArray("textColor") << white
        << QStringLiteral("color: rgba(1, 2, 3, 4)");
    QTest::newRow("invalid colour written as opaque black")
        << QStringLiteral("color: rgba(9, 9, 9, 9);") << QByteArray("textColor") << QColor()
        << QStringLiteral("color: rgba(0, 0, 0, 255);");
    // The shared version-button sheets hold no rgba() colour, so the history page's buttons keep them.
    QTest::newRow("version button sheet")
        << versionButtonStyle << QByteArray("textColor") << orange << versionButtonStyle;
    QTest::newRow("selected version button sheet")
        << versionButtonStyle + selectedVersionButtonStyle << QByteArray("backgroundColor") << orange
        << versionButtonStyle + selectedVersionButtonStyle;
    QTest::newRow("empty sheet") << QString() << QByteArray("backgroundColor") << orange << QString();
}

void TestSemiTransparentButton::colorWriteRewritesStyleSheet()
{
    QFETCH(QString, sheet);
    QFETCH(QByteArray, property);
    QFETCH(QColor, color);
    QFETCH(QString, expected);

    SemiTransparentButton button;
    button.setStyleSheet(sheet);
    QVERIFY(button.setProperty(property.constData(), color));
    QCOMPARE(button.styleSheet(), expected);
    QCOMPARE(button.property(property.constData()).value<QColor>(), color);
}

void TestSemiTransparentButton::effectInstalledOnFirstTransparencyWrite()
{
    SemiTransparentButton button;
    button.setStartTransparency(0.2);
    button.setEndTransparency(0.7);
    button.setAnimateTransparency(true);
    QVERIFY(!button.graphicsEffect());

    button.setProperty("transparency", 0.5);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button.graphicsEffect());
    QVERIFY(effect);
    QCOMPARE(effect->parent(), &button);
    QCOMPARE(effect->opacity(), 0.5);

    button.setTransparency(0.9);
    QCOMPARE(button.graphicsEffect(), effect);
    QCOMPARE(effect->opacity(), 0.9);

    // Without a write, only the first enter with the opacity animation on brings the effect.
    SemiTransparentButton untouched;
    untouched.setStartTransparency(0.3);
    untouched.setEndTransparency(0.6);
    sendEnter(&untouched);
    sendLeave(&untouched);
    QVERIFY(!untouched.graphicsEffect());
    untouched.setAnimateTransparency(true);
    sendEnter(&untouched);
    QVERIFY(qobject_cast<QGraphicsOpacityEffect*>(untouched.graphicsEffect()));
    QTRY_COMPARE_WITH_TIMEOUT(untouched.transparency(), 0.6, settleMs);
}

void TestSemiTransparentButton::disabledButtonIgnoresPointer()
{
    SemiTransparentButton button;
    button.setStyleSheet(QStringLiteral("QPushButton {color: rgba(0, 0, 0, 255);}"));
    button.setAnimateTransparency(true);
    button.setAnimateTextColor(true);
    button.setTransparency(0.5);
    button.setStartTransparency(0.5);
    button.setEndTransparency(1.0);
    button.setTextColor(black);
    button.setEndTextColor(white);
    button.setEnabled(false);
    const QString sheet = button.styleSheet();

    sendEnter(&button);
    QTest::qWait(settleMs);
    QCOMPARE(button.transparency(), 0.5);
    QCOMPARE(button.textColor(), black);
    sendLeave(&button);
    QTest::qWait(settleMs);
    QCOMPARE(button.transparency(), 0.5);
    QCOMPARE(button.styleSheet(), sheet);
}

void TestSemiTransparentButton::enterAndLeaveAnimateToConfiguredLooks()
{
    SemiTransparentButton button;
    button.setStyleSheet(QStringLiteral("QPushButton {\n\tcolor: rgba(0, 0, 0, 255);\n\tbackground-color: rgba(255, "
                                        "109, 27, 255);\n}"));
    button.setAnimateTransparency(true);
    button.setAnimateTextColor(true);
    button.setAnimateBackgroundColor(true);
    button.setTransparency(0.5);
    button.setStartTransparency(0.5);
    button.setEndTransparency(1.0);
    button.setStartTextColor(black);
    button.setEndTextColor(white);
    button.setStartBackgroundColor(orange);
    button.setEndBackgroundColor(QColor(20, 20, 20, 255));

    sendEnter(&button);
    QTRY_COMPARE_WITH_TIMEOUT(button.transparency(), 1.0, settleMs);
    QTRY_COMPARE_WITH_TIMEOUT(button.textColor(), white, settleMs);
    QTRY_COMPARE_WITH_TIMEOUT(button.backgroundColor(), QColor(20, 20, 20, 255), settleMs);
    QCOMPARE(qobject_cast<QGraphicsOpacityEffect*>(button.graphicsEffect())->opacity(), 1.0);
    QVERIFY(button.styleSheet().contains(QStringLiteral("\tcolor: rgba(255, 255, 255, 255);")));
    QVERIFY(button.styleSheet().contains(QStringLiteral("background-color: rgba(20, 20, 20, 255);")));

    sendLeave(&button);
    QTRY_COMPARE_WITH_TIMEOUT(button.transparency(), 0.5, settleMs);
    QTRY_COMPARE_WITH_TIMEOUT(button.textColor(), black, settleMs);
    QTRY_COMPARE_WITH_TIMEOUT(button.backgroundColor(), orange, settleMs);
    QVERIFY(button.styleSheet().contains(QStringLiteral("background-color: rgba(255, 109, 27, 255);")));
}

void TestSemiTransparentButton::quickEnterLeaveEnterSettlesAtLatestEnd()
{
    SemiTransparentButton button;
    button.setAnimateTransparency(true);
    button.setAnimateBackgroundColor(true);
    button.setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 255);"));
    button.setTransparency(0.5);
    button.setStartTransparency(0.5);
    button.setEndTransparency(1.0);
    button.setStartBackgroundColor(orange);
    button.setEndBackgroundColor(white);

    sendEnter(&button);
    QTest::qWait(50);
    sendLeave(&button);
    QTest::qWait(50);
    sendEnter(&button);
    // The latest animation starts from its own configured start value, not from where the others were.
    QCOMPARE(button.transparency(), 0.5);
    QCOMPARE(button.backgroundColor(), orange);

    QTest::qWait(settleMs);
    QCOMPARE(button.transparency(), 1.0);
    QCOMPARE(button.backgroundColor(), white);
    QCOMPARE(button.styleSheet(), QStringLiteral("background-color: rgba(255, 255, 255, 255);"));

    sendLeave(&button);
    QTest::qWait(50);
    sendEnter(&button);
    QTest::qWait(50);
    sendLeave(&button);
    QTest::qWait(settleMs);
    QCOMPARE(button.transparency(), 0.5);
    QCOMPARE(button.backgroundColor(), orange);
}

void TestSemiTransparentButton::unsetColorsAnimateToOpaqueBlack()
{
    SemiTransparentButton button;
    button.setStyleSheet(QStringLiteral("QPushButton {\n\tcolor: rgba(0, 0, 0, 255);\n\tbackground-color: rgba(255, "
                                        "109, 27, 255);\n}"));
    button.setAnimateTextColor(true);
    button.setAnimateBackgroundColor(true);
    button.setProperty("textColor", black);
    button.setProperty("endTextColor", white);
    button.setProperty("backgroundColor", orange);
    button.setProperty("startBackgroundColor", orange);

    sendEnter(&button);
    QTRY_COMPARE_WITH_TIMEOUT(button.backgroundColor(), black, settleMs);
    QVERIFY(button.styleSheet().contains(QStringLiteral("background-color: rgba(0, 0, 0, 255);")));
    QTRY_COMPARE_WITH_TIMEOUT(button.textColor(), white, settleMs);

    sendLeave(&button);
    QTRY_COMPARE_WITH_TIMEOUT(button.backgroundColor(), orange, settleMs);
    QTRY_COMPARE_WITH_TIMEOUT(button.textColor(), black, settleMs);
    QVERIFY(button.styleSheet().contains(QStringLiteral("\tcolor: rgba(0, 0, 0, 255);")));
    QVERIFY(!button.graphicsEffect());
}

void TestSemiTransparentButton::destroyedWhileAnimating()
{
    auto button = std::make_unique<SemiTransparentButton>();
    button->setAnimateTransparency(true);
    button->setAnimateBackgroundColor(true);
    button->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 255);"));
    button->setEndTransparency(0.2);
    sendEnter(button.get());
    QTest::qWait(30);
    button.reset();
    QTest::qWait(settleMs);
}

QTEST_MAIN(TestSemiTransparentButton)
#include "tst_semitransparentbutton.moc"
