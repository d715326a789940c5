#include "mainwindow/backgroundcache.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPixmapCache>
#include <QResource>

#include <algorithm>
#include <future>
#include <mutex>

#include "mainwindow/bandedpng.h"

namespace backgroundcache {

namespace {

// Room for the background (about 14 MB decoded) beside the small pixmaps that styles and icons cache.
constexpr int cacheLimitKiB = 48 * 1024;

std::mutex decodingMutex;
std::future<QImage> decoding;

bool hasTranslucentPixels(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        if (std::any_of(line, line + image.width(), [](QRgb pixel) { return qAlpha(pixel) != 255; })) {
            return true;
        }
    }
    return false;
}

QByteArray fileBytes(const QString& path)
{
    const QResource resource(path);
    if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression) {
        return QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), resource.size());
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The image in the form a raster pixmap keeps it, so that turning it into one on the GUI thread copies nothing.
QImage decodeForPixmap(const QString& path)
{
    QImage banded = decodeBandedPng(fileBytes(path));
    if (!banded.isNull()) {
        return banded;
    }
    QImage image = QImageReader(path).read();
    if (image.isNull() || !image.hasAlphaChannel()) {
        return image;
    }
    image.convertTo(QImage::Format_ARGB32);
    if (hasTranslucentPixels(image)) {
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    } else {
        image.convertTo(QImage::Format_RGB32);
    }
    return image;
}

// Qt writes each byte of the value in memory order, low nibble first.
template<typename T> QString hexString(T value)
{
    static const char digits[] = "0123456789abcdef";
    QString text;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    for (size_t i = 0; i < sizeof(T); ++i) {
        text += QLatin1Char(digits[bytes[i] & 0xf]);
        text += QLatin1Char(digits[bytes[i] >> 4]);
    }
    return text;
}

// The worker reads the resource through Qt: it must be done before the application object and Qt's own
// process-wide state go away, also when no window ever took the image.
void finishDecoding()
{
    const std::lock_guard lock(decodingMutex);
    if (decoding.valid()) {
        decoding.wait();
        decoding = {};
    }
}

} // namespace

QString pixmapCacheKey(const QString& fileName)
{
    const QFileInfo info(fileName);
    constexpr uint pixmapType = 0;
    return QStringLiteral("qt_pixmap") + info.absoluteFilePath()
        + hexString(static_cast<uint>(info.lastModified().toSecsSinceEpoch()))
        + hexString(static_cast<quint64>(info.size())) + hexString(pixmapType);
}

void startDecoding()
{
    const std::lock_guard lock(decodingMutex);
    if (!decoding.valid()) {
        decoding = std::async(std::launch::async, decodeForPixmap, backgroundPath);
        qAddPostRoutine(finishDecoding);
    }
}

void installIntoPixmapCache()
{
    QPixmapCache::setCacheLimit(std::max(QPixmapCache::cacheLimit(), cacheLimitKiB));
    QImage image;
    {
        const std::lock_guard lock(decodingMutex);
        if (!decoding.valid()) {
            return;
        }
        image = decoding.get();
    }
    if (image.isNull()) {
        qDebug().noquote() << "Could not decode the background image" << backgroundPath;
        return;
    }
    QPixmapCache::insert(pixmapCacheKey(backgroundPath), QPixmap::fromImage(std::move(image)));
}

} // namespace backgroundcache
