#include <QFile>
#include <QIcon>
#include <QImage>
#include <QtTest>

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void imageLoadsAtItsSize_data();
    void imageLoadsAtItsSize();
    void applicationIconIsCompiledIn();
    void missingPathGivesNullImage();
};

void TestResources::imageLoadsAtItsSize_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");

    QTest::newRow("background") << ":/images/media/BackgroundLauncherImage.png" << QSize(2560, 1440);
    QTest::newRow("logo") << ":/images/media/icons/Icon_logo.png" << QSize(192, 192);
    QTest::newRow("close") << ":/icons/media/icons/Icon_close.png" << QSize(10, 10);
    QTest::newRow("fullscreen") << ":/icons/media/icons/Icon_fullscreen.png" << QSize(10, 10);
    QTest::newRow("minimize") << ":/icons/media/icons/Icon_minimize.png" << QSize(12, 2);
    QTest::newRow("settings") << ":/icons/media/icons/Icon_settings.png" << QSize(48, 48);
    QTest::newRow("bugreport") << ":/icons/media/icons/Icon_bugreport.png" << QSize(48, 48);
    QTest::newRow("changelog") << ":/icons/media/icons/Icon_changelog.png" << QSize(48, 48);
    QTest::newRow("help") << ":/icons/media/icons/Icon_help.png" << QSize(48, 48);
    QTest::newRow("play") << ":/icons/media/icons/Icon_play.png" << QSize(100, 100);
    QTest::newRow("edit") << ":/icons/media/icons/Icon_edit.png" << QSize(100, 100);
    QTest::newRow("detail") << ":/icons/media/icons/Icon_detail.png" << QSize(32, 32);
    QTest::newRow("refuse") << ":/icons/media/icons/Icon_refuse.png" << QSize(32, 32);
    QTest::newRow("bullets") << ":/icons/media/icons/Icon_bullets.png" << QSize(32, 32);
    QTest::newRow("send") << ":/icons/media/icons/Icon_send.png" << QSize(32, 32);
    QTest::newRow("combo triangle") << ":/widgets/media/widgets/cb_triangle_w.png" << QSize(96, 96);
    QTest::newRow("check tick") << ":/widgets/media/widgets/icons8-done-16.png" << QSize(16, 16);
}

void TestResources::imageLoadsAtItsSize()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);

    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
    QCOMPARE(image.depth(), 32);
}

void TestResources::applicationIconIsCompiledIn()
{
    const QString path = QStringLiteral(":/icons/media/icons/korvane_icon.ico");
    QVERIFY(QFile::exists(path));
    const QIcon icon(path);
    QVERIFY(!icon.isNull());
    QVERIFY(!icon.pixmap(QSize(32, 32)).isNull());
}

void TestResources::missingPathGivesNullImage()
{
    QVERIFY(QImage(QStringLiteral(":/icons/media/icons/Icon_missing.png")).isNull());
}

QTEST_MAIN(TestResources)
#include "tst_resources.moc"
