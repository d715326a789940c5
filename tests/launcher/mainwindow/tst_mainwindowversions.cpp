// The version selector, the installed-version label, the update badge and the descriptions file, with the real
// library on feeds made by kvpublish.

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSettings>
#include <QTest>

#include "app/launchersettings.h"
#include "mainwindow/mainwindow.h"
#include "mainwindowfixture.h"
#include "nginxserver.h"
#include "updater/updatergateway.h"

class TestMainWindowVersions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void selectorListsGreatestFirst();
    void specialVersionFollowsSetting_data();
    void specialVersionFollowsSetting();
    void installedVersionMissingFromCatalogueListedLast();
    void unreachableCatalogueWithNothingInstalled();
    void missingCatalogueAskedForOncePerStart();
    void badgeOverStartsAndNewVersion();
    void descriptionsFileWrittenUnlessDisabled();

private:
    bool badgeShown(MainWindow& window) { return windowButton(window, "updateButton")->isVisibleTo(&window); }
    std::unique_ptr<MainWindowFixture> fixture;
};

void TestMainWindowVersions::init()
{
    fixture = std::make_unique<MainWindowFixture>();
    QVERIFY(fixture->isValid());
}

void TestMainWindowVersions::cleanup()
{
    fixture.reset();
    QCOMPARE(updaterSemaphore.available(), updaterPermitCount);
}

void TestMainWindowVersions::selectorListsGreatestFirst()
{
    QVERIFY(fixture->publish("1.0.0"));
    QVERIFY(fixture->publish("2.0.0"));
    QVERIFY(fixture->publish("1.10.0"));
    // Installed before the window opens, as by an earlier run.
    updaterInstance();
    QCOMPARE(fixture->installDirectly("1.0.0"), kvupd::OK);
    fixture->restart();

    MainWindow window;
    QCOMPARE(comboTexts(window), (QStringList{"v. 2.0.0 ()", "v. 1.10.0 ()", "v. 1.0.0 ()"}));
    QCOMPARE(comboData(window), (QStringList{"2.0.0", "1.10.0", "1.0.0"}));
    QCOMPARE(versionsComboBox(window)->currentIndex(), 0);
    QCOMPARE(windowLabel(window, "currentInstalledVersionLabel")->text(), QString("v. 1.0.0"));
}

void TestMainWindowVersions::specialVersionFollowsSetting_data()
{
    QTest::addColumn<bool>("showSpecial");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("hidden") << false << QStringList{"v. 1.1.0 ()", "v. 1.0.0 ()"};
    QTest::newRow("shown") << true << QStringList{"v. 3.0.0 (Весенний выпуск)", "v. 1.1.0 ()", "v. 1.0.0 ()"};
}

void TestMainWindowVersions::specialVersionFollowsSetting()
{
    QFETCH(bool, showSpecial);
    QFETCH(QStringList, texts);
    QVERIFY(fixture->publish("1.0.0"));
    QVERIFY(fixture->publish("1.1.0"));
    QVERIFY(fixture->publish("3.0.0", "Весенний выпуск"));
    LauncherSettings::instance().writeSetting("VCS", "showSpecialVersions", showSpecial);

    MainWindow window;
    QCOMPARE(comboTexts(window), texts);
    QCOMPARE(windowLabel(window, "currentInstalledVersionLabel")->text(), QString("Не установлен"));
}

void TestMainWindowVersions::installedVersionMissingFromCatalogueListedLast()
{
    QVERIFY(fixture->publish("0.9.0"));
    QVERIFY(fixture->publish("1.0.0"));
    updaterInstance();
    QCOMPARE(fixture->installDirectly("0.9.0"), kvupd::OK);
    QVERIFY(fixture->feed().removeVersion("0.9.0"));
    fixture->restart();

    MainWindow window;
    QCOMPARE(comboTexts(window), (QStringList{"v. 1.0.0 ()", "v. 0.9.0"}));
    QCOMPARE(comboData(window), (QStringList{"1.0.0", "0.9.0"}));
    QCOMPARE(windowLabel(window, "currentInstalledVersionLabel")->text(), QString("v. 0.9.0"));
}

void TestMainWindowVersions::unreachableCatalogueWithNothingInstalled()
{
    QVERIFY(
        fixture->feed().writeUpdaterConfig(fixture->dataDir(), {{"feed", "file://" + fixture->path("no-feed-here")}}));
    MainWindow window;
    QCOMPARE(comboTexts(window), QStringList{"Нет доступных версий"});
    QCOMPARE(comboData(window), QStringList{QString()});
    QCOMPARE(windowLabel(window, "currentInstalledVersionLabel")->text(), QString("Не установлен"));
    QVERIFY(!badgeShown(window));
}

// The start-up check and the refresh after it both want the catalogue; when the feed has none, the second does
// not ask (and wait) again.
void TestMainWindowVersions::missingCatalogueAskedForOncePerStart()
{
    QVERIFY(QDir().mkpath(fixture->path("empty-feed")));
    testsupport::NginxServer server(fixture->path("empty-feed"));
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    QVERIFY(fixture->feed().writeUpdaterConfig(fixture->dataDir(), {{"feed", server.baseUrl()}}));
    fixture->restart();
    {
        MainWindow window;
        QCOMPARE(comboTexts(window), QStringList{"Нет доступных версий"});
    }
    // nginx logs a request just after answering it: wait for the first, then make sure no second one follows.
    QTRY_COMPARE(server.requestCount(), 1);
    QTest::qWait(300);
    QCOMPARE(server.requestCount(), 1);
}

void TestMainWindowVersions::badgeOverStartsAndNewVersion()
{
    QVERIFY(fixture->publish("1.0.0"));
    {
        MainWindow first;
        QVERIFY2(badgeShown(first), "a first start with a reachable catalogue shows the badge");
    }
    fixture->restart();
    {
        MainWindow second;
        QVERIFY2(!badgeShown(second), "the same catalogue again: no badge");
    }
    QVERIFY(fixture->publish("1.1.0"));
    fixture->restart();
    {
        MainWindow third;
        QVERIFY2(badgeShown(third), "a new version shows the badge");
        const QSizePolicy policy = windowButton(third, "updateButton")->sizePolicy();
        QVERIFY(policy.retainSizeWhenHidden());
    }
    fixture->restart();
    MainWindow fourth;
    QVERIFY2(!badgeShown(fourth), "shown once only");
    QCOMPARE(LauncherSettings::instance().readSetting("VCS", "availableVersions", false, QStringList()),
             (QStringList{"1.0.0", "1.1.0"}));
}

void TestMainWindowVersions::descriptionsFileWrittenUnlessDisabled()
{
    QVERIFY(fixture->feed().addVersion("1.0.0", {{"a.txt", "a"}}, QString(), "2024-01-01",
                                       {{"features", QJsonArray{"Новый вертолёт"}}}));
    QVERIFY(fixture->feed().addVersion("2.0.0", {{"a.txt", "b"}}, "Demo"));
    const QString path = fixture->dataDir() + "/descriptions.json";
    {
        MainWindow window;
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject content = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    QCOMPARE(content.keys(), QStringList{"1.0.0"});
    QCOMPARE(content["1.0.0"].toObject()["features"].toArray(), QJsonArray{"Новый вертолёт"});

    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("kept");
    file.close();
    LauncherSettings::instance().writeSetting("STATE", "bShouldRequestDescriptions", false);
    fixture->restart();
    {
        MainWindow window;
        QCOMPARE(comboData(window), (QStringList{"1.0.0"}));
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("kept"));
}

QTEST_MAIN(TestMainWindowVersions)
#include "tst_mainwindowversions.moc"
