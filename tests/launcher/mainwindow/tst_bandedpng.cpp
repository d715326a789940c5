// The background's banded PNG decodes in parallel to exactly what Qt's reader gives, and every file this decoder
// cannot vouch for gives a null image (the caller then uses Qt's reader) instead of a wrong picture.

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTest>
#include <QtEndian>

#include <functional>

#include "mainwindow/backgroundcache.h"
#include "mainwindow/bandedpng.h"

namespace {

QByteArray background()
{
    QFile file(backgroundcache::backgroundPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The offset of a chunk's length field, or -1.
qsizetype chunkAt(const QByteArray& png, const char* type)
{
    qsizetype pos = 8;
    while (pos + 12 <= png.size()) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + pos);
        if (png.mid(pos + 4, 4) == type) {
            return pos;
        }
        pos += 12 + qsizetype(length);
    }
    return -1;
}

quint32 pngCrc(const char* data, qsizetype size)
{
    quint32 c = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i) {
        c ^= quint8(data[i]);
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
    }
    return c ^ 0xFFFFFFFFu;
}

// Rewrites a chunk's CRC after a change, so that only the change itself is wrong.
void fixCrc(QByteArray& png, const char* type)
{
    const qsizetype pos = chunkAt(png, type);
    const quint32 length = qFromBigEndian<quint32>(png.constData() + pos);
    qToBigEndian(pngCrc(png.constData() + pos + 4, length + 4), png.data() + pos + 8 + length);
}

QByteArray qtWrittenPng(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class TestBandedPng : public QObject
{
    Q_OBJECT

private slots:
    void backgroundDecodesAsQtDecodesIt();
    void translucentPixelsArePremultiplied();
    void unusableFilesGiveNull_data();
    void unusableFilesGiveNull();
};

void TestBandedPng::backgroundDecodesAsQtDecodesIt()
{
    const QByteArray png = background();
    QVERIFY(chunkAt(png, "kvSG") > 0);
    const QImage decoded = decodeBandedPng(png);
    QVERIFY(!decoded.isNull());
    QCOMPARE(decoded.size(), QSize(2560, 1440));
    QCOMPARE(decoded.format(), QImage::Format_RGB32);
    const QImage byQt = QImageReader(backgroundcache::backgroundPath).read().convertToFormat(QImage::Format_RGB32);
    QVERIFY(decoded == byQt);
}

// The background is opaque; a band with one translucent pixel must come out premultiplied, as in a pixmap.
void TestBandedPng::translucentPixelsArePremultiplied()
{
    const QByteArray png = background();
    // The whole picture recompressed as one band after making the first pixel half transparent.
    QImage picture = QImageReader(backgroundcache::backgroundPath).read().convertToFormat(QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(200, 100, 50, 128));
    QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    QByteArray rows;
    for (int y = 0; y < rgba.height(); ++y) {
        rows += char(0);
        rows.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), rgba.width() * 4);
    }
    const QByteArray recompressed = qCompress(rows, 1).mid(4);
    QByteArray table(12, '\0');
    qToBigEndian(quint32(1), table.data());
    QByteArray rebuilt = png.left(chunkAt(png, "kvSG"));
    QByteArray kvsg(4, '\0');
    qToBigEndian(quint32(table.size()), kvsg.data());
    rebuilt += kvsg + "kvSG" + table + QByteArray(4, '\0');
    QByteArray idatChunk(4, '\0');
    qToBigEndian(quint32(recompressed.size()), idatChunk.data());
    rebuilt += idatChunk + "IDAT" + recompressed + QByteArray(4, '\0');
    rebuilt += png.mid(chunkAt(png, "IEND"));
    fixCrc(rebuilt, "kvSG");
    fixCrc(rebuilt, "IDAT");

    const QImage decoded = decodeBandedPng(rebuilt);
    QVERIFY(!decoded.isNull());
    QCOMPARE(decoded.format(), QImage::Format_ARGB32_Premultiplied);
    QVERIFY(decoded == picture.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

void TestBandedPng::unusableFilesGiveNull_data()
{
    using Change = std::function<void(QByteArray&)>;
    QTest::addColumn<Change>("change");
    const auto idatByte
        = [](QByteArray& png, qsizetype offset) -> char& { return png[chunkAt(png, "IDAT") + 8 + offset]; };
    QTest::newRow("not a PNG") << Change([](QByteArray& png) { png = "GIF89a" + png.mid(6); });
    QTest::newRow("written by Qt, no bands")
        << Change([](QByteArray& png) { png = qtWrittenPng(QImage::fromData(png).copy(0, 0, 64, 64)); });
    QTest::newRow("truncated") << Change([](QByteArray& png) { png.chop(png.size() / 3); });
    QTest::newRow("image data changed, CRC kept")
        << Change([idatByte](QByteArray& png) { idatByte(png, 5000) ^= 0x40; });
    QTest::newRow("image data changed, CRC fixed") << Change([idatByte](QByteArray& png) {
        idatByte(png, 5000) ^= 0x40;
        fixCrc(png, "IDAT");
    });
    QTest::newRow("stream checksum wrong") << Change([](QByteArray& png) {
        const qsizetype idat = chunkAt(png, "IDAT");
        const quint32 length = qFromBigEndian<quint32>(png.constData() + idat);
        png[idat + 8 + length - 1] = char(png[idat + 8 + length - 1] ^ 0x01);
        fixCrc(png, "IDAT");
    });
    QTest::newRow("band start moved") << Change([](QByteArray& png) {
        char* secondOffset = png.data() + chunkAt(png, "kvSG") + 8 + 4 + 8 + 4;
        qToBigEndian(qFromBigEndian<quint32>(secondOffset) + 7, secondOffset);
        fixCrc(png, "kvSG");
    });
    QTest::newRow("band rows shifted") << Change([](QByteArray& png) {
        char* secondRow = png.data() + chunkAt(png, "kvSG") + 8 + 4 + 8;
        qToBigEndian(qFromBigEndian<quint32>(secondRow) + 1, secondRow);
        fixCrc(png, "kvSG");
    });
    QTest::newRow("greyscale header") << Change([](QByteArray& png) {
        png[chunkAt(png, "IHDR") + 8 + 9] = 0;
        fixCrc(png, "IHDR");
    });
}

void TestBandedPng::unusableFilesGiveNull()
{
    QFETCH(std::function<void(QByteArray&)>, change);
    QByteArray png = background();
    change(png);
    QVERIFY(decodeBandedPng(png).isNull());
}

QTEST_MAIN(TestBandedPng)
#include "tst_bandedpng.moc"
