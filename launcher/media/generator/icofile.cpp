#include "icofile.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>

namespace media {

namespace {

QByteArray pngData(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// BITMAPINFOHEADER, bottom-up BGRA rows, then the 1-bit AND mask (all zero: the alpha channel decides).
QByteArray bitmapData(const QImage& source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    const int maskStride = ((image.width() + 31) / 32) * 4;
    out << quint32(40) << qint32(image.width()) << qint32(image.height() * 2) << quint16(1) << quint16(32) << quint32(0)
        << quint32(image.width() * image.height() * 4 + maskStride * image.height()) << qint32(0) << qint32(0)
        << quint32(0) << quint32(0);
    for (int y = image.height() - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            out << quint8(qBlue(line[x])) << quint8(qGreen(line[x])) << quint8(qRed(line[x]))
                << quint8(qAlpha(line[x]));
        }
    }
    bytes.append(QByteArray(maskStride * image.height(), '\0'));
    return bytes;
}

} // namespace

bool writeIcoFile(const QString& path, const QList<QImage>& images)
{
    QList<QByteArray> payloads;
    for (const QImage& image : images) {
        payloads.append(image.width() >= 256 ? pngData(image) : bitmapData(image));
    }

    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(images.size());
    quint32 offset = 6 + 16 * quint32(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const QImage& image = images.at(i);
        // A dimension of 256 is written as 0.
        out << quint8(image.width() & 0xff) << quint8(image.height() & 0xff) << quint8(0) << quint8(0) << quint16(1)
            << quint16(32) << quint32(payloads.at(i).size()) << offset;
        offset += quint32(payloads.at(i).size());
    }
    for (const QByteArray& payload : payloads) {
        bytes.append(payload);
    }

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    return file.write(bytes) == bytes.size();
}

} // namespace media
