/*
 * Checks a MenuDialog on its own, mainly the version history it builds from the descriptions in
 * the data directory and the release dates in the updater's catalogue. A feed with three dated
 * versions is published once and shared by the tests, while the data directory and the dialog are
 * made anew around each test. A history test normally writes its descriptions first, opens the
 * page, and then reads back the buttons, the stacked pages and their label lines. The first
 * version is selected by a delayed click, so tests that go on to click or check the selection
 * first wait until that button is disabled.
 */
#include "launcherdatadir.h"
#include "testfeed.h"

#include "menudialog/menudialog.h"
#include "updater/updatergateway.h"
#include "widgets/semitransparentbutton.h"
#include "widgets/styles.h"

#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <memory>

namespace {

// Compared word for word with the argument of warningWindowRequested, so a change to the dialog's
// message has to be made here too.
const QString loadFailureText = "Не удалось загрузить список изменений. Попробуйте переустановить программу или "
                                "перезапустить её в условиях наличия доступа к интернету.";

// The keys sort to the page indexes 0 to 3 in the order written, and the rows of
// versionPageLines_data rely on those indexes. Adding a version in between shifts them, and the
// tests that expect four buttons have to follow.
QJsonObject fixtureDescriptions()
{
    // QJsonObject does not keep this order: it sorts its keys as text, which puts "1.10.0" before
    // "1.9.0". The order the tests expect therefore has to come from the dialog's own sorting.
    return {
        {"2.0.0",
         QJsonObject{{"features", QJsonArray{"feature one", "feature two"}},
                     {"changes", QJsonArray{"change one"}},
                     {"fixes", QJsonArray{"fix one"}}}},
        {"1.10.0", QJsonObject{{"features", QJsonArray()}, {"fixes", QJsonArray{"a fix", 42}}}},
        {"1.9.0", QJsonObject{{"fixes", QJsonArray{"fix a", "fix b"}}}},
        // Not in the catalogue, so it has no release date.
        {"0.9.0", QJsonObject{{"changes", "not a list"}, {"fixes", QJsonArray{"old fix"}}}},
    };
}

} // namespace

class TestMenuDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void versionsListedGreatestFirst();
    void historyOrdersAsTheSelector();
    void versionPageLines_data();
    void versionPageLines();
    void invalidDateLeavesOutTheDateLines();
    void clickingAnotherVersionRestoresTheFirst();
    void eachButtonShowsItsOwnPage();
    void versionHistoryIsBuiltOnce();
    void missingDescriptionsFileWarnsAndRetries();
    void invalidDescriptionsGiveNoButtons();
    void versionThatCannotBeBuiltStopsTheHistory();
    void dialogFitsEachPage();
    void dragMovesRelativeToLastPress();

private:
    QList<SemiTransparentButton*> versionButtons() const;
    QStackedWidget* descriptionPages() const;
    static QStringList pageLines(QWidget* page);
    bool openVersionHistory();

    // Members are destroyed in reverse order, so the feed goes before the directory it was built
    // on, and the dialog before the data directory.
    std::unique_ptr<QTemporaryDir> feedDir;
    std::unique_ptr<testsupport::TestFeed> feed;
    std::unique_ptr<LauncherDataDir> data;
    std::unique_ptr<MenuDialog> dialog;
};

// Publishing is done once because the tests leave the feed itself unchanged. The three dates end
// up in the date lines that versionPageLines expects.
void TestMenuDialog::initTestCase()
{
    feedDir = std::make_unique<QTemporaryDir>();
    QVERIFY(feedDir->isValid());
    feed = std::make_unique<testsupport::TestFeed>(feedDir->path());
    const QMap<QString, QByteArray> files{{"simulator.txt", "simulator"}};
    QVERIFY2(feed->addVersion("1.9.0", files, QString(), "2024-03-05"), qPrintable(feed->lastOutput()));
    QVERIFY2(feed->addVersion("1.10.0", files, QString(), "2024-04-01"), qPrintable(feed->lastOutput()));
    QVERIFY2(feed->addVersion("2.0.0", files, QString(), "2024-05-10"), qPrintable(feed->lastOutput()));
}

// The dialog comes last, when the data directory and the updater configuration are already in
// place. No descriptions file is written here: missingDescriptionsFileWarnsAndRetries depends on
// its absence, and the other history tests write their own.
void TestMenuDialog::init()
{
    data = std::make_unique<LauncherDataDir>();
    QVERIFY(data->isValid());
    QVERIFY(feed->writeUpdaterConfig(data->path()));
    dialog = std::make_unique<MenuDialog>();
}

// The dialog is destroyed while its data directory still exists. With it gone, the full number of
// permits has to be back, so a test that leaves an updater permit taken fails here instead of
// disturbing the next one.
void TestMenuDialog::cleanup()
{
    dialog.reset();
    data.reset();
    QCOMPARE(updaterSemaphore.available(), updaterPermitCount);
}

// Child order is creation order, so the position in this list can be compared with the page index.
// The search stays at direct children, and a missing frame gives an empty list, which the tests
// see as no buttons.
QList<SemiTransparentButton*> TestMenuDialog::versionButtons() const
{
    auto* frame = dialog->findChild<QFrame*>("versionButtonsFrame");
    return frame ? frame->findChildren<SemiTransparentButton*>(Qt::FindDirectChildrenOnly)
                 : QList<SemiTransparentButton*>();
}

QStackedWidget* TestMenuDialog::descriptionPages() const
{
    return dialog->findChild<QStackedWidget*>("descriptionStackedWidget");
}

// Each line of a version page as its kind (H heading, D date, E entry) and its text, in layout order.
QStringList TestMenuDialog::pageLines(QWidget* page)
{
    QStringList lines;
    auto* scrollArea = page ? page->findChild<QScrollArea*>() : nullptr;
    // A page without the expected structure gives a marker line, which keeps it apart from a page
    // that is properly built but has no lines and gives an empty list.
    if (!scrollArea || !scrollArea->widget() || !scrollArea->widget()->layout()) {
        return {"no content"};
    }
    QLayout* layout = scrollArea->widget()->layout();
    for (int i = 0; i < layout->count(); ++i) {
        // The widget is null for a spacer or a nested layout, and the cast then gives null as
        // well, so such items show up as "not a label" and are not silently skipped.
        const auto* label = qobject_cast<QLabel*>(layout->itemAt(i)->widget());
        if (!label) {
            lines << "not a label";
            continue;
        }
        // Style and word wrap must both fit the kind. A label with the heading style that wraps,
        // for example, stays "?" and makes the comparison of lines fail.
        QString kind = "?";
        if (label->styleSheet() == headingLabelStyle && !label->wordWrap()) {
            kind = "H";
        } else if (label->styleSheet() == dateLabelStyle && label->wordWrap()) {
            kind = "D";
        } else if (label->styleSheet() == textLabelStyle && label->wordWrap()) {
            kind = "E";
        }
        lines << kind + ":" + label->text();
    }
    return lines;
}

// The dialog is shown before the page is opened, so the tests of a failed opening can check that
// the failure hides it again. The result is that of openPage: false when the history could not be
// loaded or built in full.
bool TestMenuDialog::openVersionHistory()
{
    dialog->show();
    return dialog->openPage(MenuDialog::versionHistoryPage);
}

void TestMenuDialog::versionsListedGreatestFirst()
{
    QVERIFY(data->writeDescriptions(fixtureDescriptions()));
    QVERIFY(openVersionHistory());
    const auto buttons = versionButtons();
    QStringList texts;
    for (const auto* button : buttons) {
        texts << button->text();
    }
    QCOMPARE(texts, (QStringList{"2.0.0", "1.10.0", "1.9.0", "0.9.0"}));
    QCOMPARE(descriptionPages()->count(), 4);

    // The animated click releases the first button a moment after openPage has returned.
    QTRY_VERIFY(!buttons.first()->isEnabled());
    // The selected button is opaque and carries the extra style on top of the common one; the
    // others stay enabled, half transparent and with the common style alone.
    QCOMPARE(buttons.first()->transparency(), 1.0);
    QCOMPARE(buttons.first()->styleSheet(), versionButtonStyle + selectedVersionButtonStyle);
    QCOMPARE(descriptionPages()->currentIndex(), 0);
    for (int i = 1; i < buttons.size(); ++i) {
        QVERIFY(buttons.at(i)->isEnabled());
        QCOMPARE(buttons.at(i)->transparency(), 0.5);
        QCOMPARE(buttons.at(i)->styleSheet(), versionButtonStyle);
    }
}

void TestMenuDialog::historyOrdersAsTheSelector()
{
    // Every key is listed: versions greatest first as the selector orders them (a pre-release below its release,
    // "1.9" equal to "1.9.0"), then the keys that are no versions, in descending text order.
    const QStringList keys{"1.9.0", "special", "1.10.0", "1.14.0", "1.9", "1.14.0-rc.1", "demo build"};
    QJsonObject descriptions;
    // The keys are inserted out of the expected order, and "1.9" and "1.9.0" stay two separate
    // entries although they compare as equal versions.
    for (const QString& key : keys) {
        descriptions.insert(key, QJsonObject{{"fixes", QJsonArray{"fix of " + key}}});
    }
    QVERIFY(data->writeDescriptions(descriptions));
    QVERIFY(openVersionHistory());
    const auto buttons = versionButtons();
    QStringList texts;
    for (const auto* button : buttons) {
        texts << button->text();
    }
    QCOMPARE(texts, (QStringList{"1.14.0", "1.14.0-rc.1", "1.10.0", "1.9.0", "1.9", "special", "demo build"}));
    // Each page is its own version's (1.9.0 and 1.10.0 also have a release date in the catalogue).
    for (int i = 0; i < texts.size(); ++i) {
        // Only the last two lines are compared, because the dated versions have a date heading and
        // a date line ahead of their fixes. The text names the version's own key, so a page paired
        // with the wrong button is noticed.
        const QStringList lines = pageLines(descriptionPages()->widget(i));
        QCOMPARE(lines.mid(lines.size() - 2), (QStringList{"H:Исправления", "E:• fix of " + texts.at(i)}));
    }
    // The greatest opens first.
    QTRY_VERIFY(!buttons.first()->isEnabled());
    QCOMPARE(descriptionPages()->currentIndex(), 0);
}

// The index is the page's place in the sorted history of fixtureDescriptions: 0 is 2.0.0, 1 is
// 1.10.0, 2 is 1.9.0 and 3 is 0.9.0. The dates are those published in initTestCase.
void TestMenuDialog::versionPageLines_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("all three lists and a date")
        << 0 << QStringList{"H:Дата выпуска",  "D:• Fri May 10 2024", "H:Добавленные функции",
                            "E:• feature one", "E:• feature two",     "H:Изменения",
                            "E:• change one",  "H:Исправления",       "E:• fix one"};
    QTest::newRow("only fixes, dated 2024-03-05")
        << 2 << QStringList{"H:Дата выпуска", "D:• Tue Mar 5 2024", "H:Исправления", "E:• fix a", "E:• fix b"};
    QTest::newRow("an empty list has no heading, a number gives a bare bullet")
        << 1 << QStringList{"H:Дата выпуска", "D:• Mon Apr 1 2024", "H:Исправления", "E:• a fix", "E:• "};
    QTest::newRow("no date, changes not a list") << 3 << QStringList{"H:Исправления", "E:• old fix"};
}

void TestMenuDialog::versionPageLines()
{
    QFETCH(int, index);
    QFETCH(QStringList, lines);
    QVERIFY(data->writeDescriptions(fixtureDescriptions()));
    QVERIFY(openVersionHistory());
    QCOMPARE(pageLines(descriptionPages()->widget(index)), lines);
}

void TestMenuDialog::invalidDateLeavesOutTheDateLines()
{
    // kvpublish refuses a date that is not one, so the catalogue that the library returned is replaced here.
    availableVersionsCache = nlohmann::json::parse(R"({"1.0.0": {"date": "2024-02-30"}, "1.1.0": {"date": "soon"}})");
    QVERIFY(
        data->writeDescriptions({{"1.1.0", QJsonObject()}, {"1.0.0", QJsonObject{{"fixes", QJsonArray{"a fix"}}}}}));
    QVERIFY(openVersionHistory());
    QCOMPARE(versionButtons().size(), 2);
    // A date that is present counts, even when it cannot be read: the version gets an empty page.
    QCOMPARE(pageLines(descriptionPages()->widget(0)), QStringList());
    QCOMPARE(pageLines(descriptionPages()->widget(1)), (QStringList{"H:Исправления", "E:• a fix"}));
}

void TestMenuDialog::clickingAnotherVersionRestoresTheFirst()
{
    QVERIFY(data->writeDescriptions(fixtureDescriptions()));
    QVERIFY(openVersionHistory());
    const auto buttons = versionButtons();
    // The delayed click on the first button has to be over before another is clicked; otherwise it
    // could arrive afterwards and select the first version again.
    QTRY_VERIFY(!buttons.at(0)->isEnabled());

    QTest::mouseClick(buttons.at(2), Qt::LeftButton);
    QCOMPARE(descriptionPages()->currentIndex(), 2);
    QVERIFY(!buttons.at(2)->isEnabled());
    QCOMPARE(buttons.at(2)->styleSheet(), versionButtonStyle + selectedVersionButtonStyle);
    QVERIFY(buttons.at(0)->isEnabled());
    QCOMPARE(buttons.at(0)->styleSheet(), versionButtonStyle);
    QCOMPARE(buttons.at(0)->transparency(), 0.5);
}

void TestMenuDialog::eachButtonShowsItsOwnPage()
{
    // Something else in the frame ahead of the buttons must not shift the pages they show.
    auto* frame = dialog->findChild<QFrame*>("versionButtonsFrame");
    QVERIFY(frame);
    // The label takes the first place in the layout before any version button exists, so a page
    // index derived from a button's place in the layout would be one too high.
    frame->layout()->addWidget(new QLabel(QStringLiteral("Версии"), frame));
    QVERIFY(data->writeDescriptions(fixtureDescriptions()));
    QVERIFY(openVersionHistory());
    const auto buttons = versionButtons();
    QCOMPARE(buttons.size(), descriptionPages()->count());
    QTRY_VERIFY(!buttons.at(0)->isEnabled());
    QCOMPARE(descriptionPages()->currentIndex(), 0);
    // Going from the last to the first makes each click change the page. Page 0 is open at the
    // start and its button is disabled, so clicking it first would do nothing and the check would
    // pass anyway; here it is clicked last, after 3, 2 and 1.
    for (int i = buttons.size() - 1; i >= 0; --i) {
        QTest::mouseClick(buttons.at(i), Qt::LeftButton);
        QCOMPARE(descriptionPages()->currentIndex(), i);
    }
}

void TestMenuDialog::versionHistoryIsBuiltOnce()
{
    QVERIFY(data->writeDescriptions(fixtureDescriptions()));
    QVERIFY(openVersionHistory());
    const auto buttons = versionButtons();
    QTRY_VERIFY(!buttons.at(0)->isEnabled());
    // Selecting the second version makes a rebuild or a repeated automatic click visible, because
    // either would take the selection back to page 0.
    QTest::mouseClick(buttons.at(1), Qt::LeftButton);
    dialog->hide();

    QJsonObject more = fixtureDescriptions();
    more.insert("3.0.0", QJsonObject{{"fixes", QJsonArray{"new"}}});
    QVERIFY(data->writeDescriptions(more));
    QVERIFY(openVersionHistory());
    // The lists hold pointers, so this fails even if new buttons with the same texts had replaced
    // the old ones. The added 3.0.0 does not appear, and the count stays at four.
    QCOMPARE(versionButtons(), buttons);
    QCOMPARE(descriptionPages()->count(), 4);
    QTest::qWait(200); // no second animated click
    QCOMPARE(descriptionPages()->currentIndex(), 1);
    QVERIFY(!buttons.at(1)->isEnabled());
    QVERIFY(buttons.at(0)->isEnabled());
}

void TestMenuDialog::missingDescriptionsFileWarnsAndRetries()
{
    QSignalSpy warnings(dialog.get(), &MenuDialog::warningWindowRequested);
    // ignoreMessage also fails the test when the message does not come. Each call covers one
    // occurrence, here that of the first opening.
    QTest::ignoreMessage(QtDebugMsg, "Descriptions file is corrupted or not exists!");
    QTest::ignoreMessage(QtDebugMsg, "Failed to load descriptions JSON file!");
    QVERIFY(!openVersionHistory());
    QVERIFY(!dialog->isVisible());
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings.first().first().toString(), loadFailureText);
    QVERIFY(versionButtons().isEmpty());

    // A failed load does not count as built, so the same dialog reads the file on the next
    // opening. The warning count stays at one, which shows that the second opening succeeded
    // quietly.
    QVERIFY(data->writeDescriptions(fixtureDescriptions()));
    QVERIFY(openVersionHistory());
    QCOMPARE(versionButtons().size(), 4);
    QCOMPARE(warnings.size(), 1);
}

void TestMenuDialog::invalidDescriptionsGiveNoButtons()
{
    // The JSON breaks off after the key. Unlike a missing file, this counts as a successful
    // opening with an empty history: the dialog stays visible and no warning is requested.
    QVERIFY(data->writeFile("descriptions.json", "{\"1.0.0\": "));
    QSignalSpy warnings(dialog.get(), &MenuDialog::warningWindowRequested);
    QVERIFY(openVersionHistory());
    QVERIFY(dialog->isVisible());
    QVERIFY(versionButtons().isEmpty());
    QCOMPARE(descriptionPages()->count(), 0);

    // Built once: a valid file written later is not read again by this dialog.
    QVERIFY(data->writeDescriptions(fixtureDescriptions()));
    QVERIFY(openVersionHistory());
    QVERIFY(versionButtons().isEmpty());
    QCOMPARE(warnings.size(), 0);
}

void TestMenuDialog::versionThatCannotBeBuiltStopsTheHistory()
{
    // 1.5.0 has no lists and no release date: nothing can be shown for it, nor for what sorts below it.
    QVERIFY(data->writeDescriptions({{"1.9.0", QJsonObject{{"fixes", QJsonArray{"x"}}}},
                                     {"1.5.0", QJsonObject()},
                                     {"1.10.0", QJsonObject{{"fixes", QJsonArray{"y"}}}},
                                     {"1.2.0", QJsonObject{{"fixes", QJsonArray{"z"}}}}}));
    QSignalSpy warnings(dialog.get(), &MenuDialog::warningWindowRequested);
    QVERIFY(!openVersionHistory());
    QVERIFY(!dialog->isVisible());
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings.first().first().toString(), loadFailureText);
    const auto buttons = versionButtons();
    QCOMPARE(buttons.size(), 2);
    QCOMPARE(buttons.at(0)->text(), QString("1.10.0"));
    QCOMPARE(buttons.at(1)->text(), QString("1.9.0"));

    // What was built stays, and is shown on the next opening without another attempt.
    QVERIFY(openVersionHistory());
    QCOMPARE(versionButtons(), buttons);
    QCOMPARE(warnings.size(), 1);
}

void TestMenuDialog::dialogFitsEachPage()
{
    QVERIFY(data->writeDescriptions(fixtureDescriptions()));
    dialog->show();
    auto* pages = dialog->findChild<QStackedWidget*>("stackedWidget");
    auto* strip = dialog->findChild<QFrame*>("windowControlsFrame");
    QVERIFY(pages && strip);

    QList<int> heights;
    // The round starts and ends at the version history, so it covers the dialog both shrinking and
    // growing back. The entries of heights follow this sequence: 0 is page 2, 1 is page 1 and 2 is
    // page 0.
    for (int index : {2, 1, 0, 2}) {
        QVERIFY(dialog->openPage(index));
        // The width comes from the page alone, while the height adds the strip with the window
        // controls. Minimum and maximum are both set to this size, which fixes the dialog; its
        // actual size may follow a little later, so that check is retried.
        const QSize hint = pages->widget(index)->minimumSizeHint();
        const QSize expected(hint.width(), strip->height() + hint.height());
        QCOMPARE(dialog->minimumSize(), expected);
        QCOMPARE(dialog->maximumSize(), expected);
        QTRY_COMPARE(dialog->size(), expected);
        heights << expected.height();
    }
    // The version history is the tallest page; the dialog shrinks when it leaves it.
    QVERIFY(heights.at(0) > heights.at(1));
    QVERIFY(heights.at(0) > heights.at(2));
}

void TestMenuDialog::dragMovesRelativeToLastPress()
{
    dialog->move(100, 100);
    const QPoint press(10, 10);
    // The press is made with the right button and the later drag holds the left one, so the start
    // point has to be remembered whichever button was pressed.
    QMouseEvent pressEvent(QEvent::MouseButtonPress, press, dialog->mapToGlobal(press), Qt::RightButton,
                           Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &pressEvent);

    const QPoint hovered(40, 40);
    // A move with no button held must neither move the dialog nor replace the remembered start
    // point.
    QMouseEvent hoverEvent(QEvent::MouseMove, hovered, dialog->mapToGlobal(hovered), Qt::NoButton, Qt::NoButton,
                           Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &hoverEvent);
    QCOMPARE(dialog->pos(), QPoint(100, 100));

    const QPoint dragged(30, 25);
    // The dialog is at (100, 100), so the local point (30, 25) is (130, 125) on the screen. Less
    // the press point (10, 10), this gives the new position (120, 115). Had the hover at (40, 40)
    // been taken as the start, the result would be (90, 85).
    QMouseEvent dragEvent(QEvent::MouseMove, dragged, dialog->mapToGlobal(dragged), Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &dragEvent);
    QCOMPARE(dialog->pos(), QPoint(120, 115));
}

// The test class is declared in this source file, so the moc output has to be included below for
// its meta-object to be compiled.
QTEST_MAIN(TestMenuDialog)
#include "tst_menudialog.moc"
