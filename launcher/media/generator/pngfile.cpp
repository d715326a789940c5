#include "pngfile.h"

#include <QFile>
#include <QtEndian>

#include <array>

namespace media {

namespace {

constexpr int bestCompression = 9;

quint32 crc32(const QByteArray& bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> entries{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            entries[n] = c;
        }
        return entries;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        c = table[(c ^ static_cast<quint8>(byte)) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

void appendChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    const QByteArray typed = QByteArray(type, 4) + data;
    png += bigEndian(static_cast<quint32>(data.size()));
    png += typed;
    png += bigEndian(crc32(typed));
}

QByteArray header(const QImage& image)
{
    QByteArray data = bigEndian(static_cast<quint32>(image.width())) + bigEndian(static_cast<quint32>(image.height()));
    data += char(8); // bits per channel
    data += char(6); // colour type: RGBA
    data += char(0); // deflate
    data += char(0); // adaptive filtering, here always "none"
    data += char(0); // not interlaced
    return data;
}

QByteArray unfilteredRows(const QImage& rgba)
{
    const qsizetype rowBytes = qsizetype(rgba.width()) * 4;
    QByteArray rows;
    rows.reserve((rowBytes + 1) * rgba.height());
    for (int y = 0; y < rgba.height(); ++y) {
        rows += char(0);
        rows.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), rowBytes);
    }
    return rows;
}

} // namespace

QByteArray encodeUnfilteredPng(const QImage& image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    // qCompress gives a zlib stream behind a four-byte length; the stream is what the data chunk holds.
    const QByteArray compressed = qCompress(unfilteredRows(rgba), bestCompression).mid(4);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header(rgba));
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", QByteArray());
    return png;
}

bool writeUnfilteredPng(const QString& path, const QImage& image)
{
    const QByteArray png = encodeUnfilteredPng(image);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(png) == png.size();
}

} // namespace media
