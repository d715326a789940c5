// The main window's background reaches Qt's pixmap cache decoded once, and the pixmap the style sheet engine then
// finds is exactly what Qt's own loading would have made.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPixmap>
#include <QPixmapCache>
#include <QTemporaryDir>
#include <QTest>

#include "mainwindow/backgroundcache.h"

class TestBackgroundCache : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void keyIsTheOneQPixmapLoadUses_data();
    void keyIsTheOneQPixmapLoadUses();
    void decodedBackgroundIsFoundByLoad();
    void backgroundFitsTheCacheWithoutDecoding();

private:
    QTemporaryDir scratch;
};

void TestBackgroundCache::init()
{
    QPixmapCache::clear();
}

void TestBackgroundCache::keyIsTheOneQPixmapLoadUses_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("resource") << QStringLiteral(":/icons/media/icons/Icon_close.png");
    const QString onDisk = scratch.filePath(QStringLiteral("icon.png"));
    QFile::copy(QStringLiteral(":/icons/media/icons/Icon_play.png"), onDisk);
    QTest::newRow("file on disk") << onDisk;
    QTest::newRow("relative path") << QDir::current().relativeFilePath(onDisk);
}

void TestBackgroundCache::keyIsTheOneQPixmapLoadUses()
{
    QFETCH(QString, path);
    const QPixmap loaded(path);
    QVERIFY(!loaded.isNull());
    QPixmap found;
    QVERIFY2(QPixmapCache::find(backgroundcache::pixmapCacheKey(path), &found),
             qPrintable(backgroundcache::pixmapCacheKey(path)));
    QCOMPARE(found.cacheKey(), loaded.cacheKey());
}

void TestBackgroundCache::decodedBackgroundIsFoundByLoad()
{
    backgroundcache::startDecoding();
    backgroundcache::installIntoPixmapCache();
    QPixmap installed;
    QVERIFY(QPixmapCache::find(backgroundcache::pixmapCacheKey(backgroundcache::backgroundPath), &installed));

    const QPixmap loaded(backgroundcache::backgroundPath);
    QCOMPARE(loaded.cacheKey(), installed.cacheKey());
    QCOMPARE(loaded.size(), QSize(2560, 1440));
    const QPixmap decodedByQt = QPixmap::fromImage(QImageReader(backgroundcache::backgroundPath).read());
    QCOMPARE(loaded.hasAlpha(), decodedByQt.hasAlpha());
    QVERIFY(loaded.toImage() == decodedByQt.toImage());
}

// Without a decoding started ahead, Qt decodes the background itself, and only once.
void TestBackgroundCache::backgroundFitsTheCacheWithoutDecoding()
{
    backgroundcache::installIntoPixmapCache();
    QPixmap none;
    QVERIFY(!QPixmapCache::find(backgroundcache::pixmapCacheKey(backgroundcache::backgroundPath), &none));
    const QPixmap first(backgroundcache::backgroundPath);
    const QPixmap second(backgroundcache::backgroundPath);
    QVERIFY(!first.isNull());
    QCOMPARE(second.cacheKey(), first.cacheKey());
}

QTEST_MAIN(TestBackgroundCache)
#include "tst_backgroundcache.moc"
