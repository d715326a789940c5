#include "pngfile.h"

#include <QFile>
#include <QtEndian>

#include <zlib.h>

#include <vector>

namespace media {

namespace {

struct Band
{
    quint32 firstRow = 0;
    quint32 streamOffset = 0;
};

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
    const auto* bytes = reinterpret_cast<const Bytef*>(typed.constData());
    png += bigEndian(static_cast<quint32>(crc32(crc32(0, nullptr, 0), bytes, static_cast<uInt>(typed.size()))));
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

QByteArray unfilteredRows(const QImage& rgba, int first, int end)
{
    const qsizetype rowBytes = qsizetype(rgba.width()) * 4;
    QByteArray rows;
    rows.reserve((rowBytes + 1) * (end - first));
    for (int y = first; y < end; ++y) {
        rows += char(0);
        rows.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), rowBytes);
    }
    return rows;
}

// One zlib stream; every band after the first starts at a full flush, where the inflater needs no earlier state.
bool compressBands(const QImage& rgba, int bands, QByteArray* stream, std::vector<Band>* starts)
{
    z_stream z{};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) {
        return false;
    }
    QByteArray out;
    bool ok = true;
    for (int band = 0; band < bands && ok; ++band) {
        const int first = rgba.height() * band / bands;
        const int end = rgba.height() * (band + 1) / bands;
        starts->push_back({static_cast<quint32>(first), static_cast<quint32>(z.total_out)});
        QByteArray rows = unfilteredRows(rgba, first, end);
        z.next_in = reinterpret_cast<Bytef*>(rows.data());
        z.avail_in = static_cast<uInt>(rows.size());
        const int flush = band + 1 == bands ? Z_FINISH : Z_FULL_FLUSH;
        int status = Z_OK;
        do {
            char buffer[1 << 16];
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            status = deflate(&z, flush);
            out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        } while (status == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
        ok = flush == Z_FINISH ? status == Z_STREAM_END : status == Z_OK || status == Z_BUF_ERROR;
    }
    deflateEnd(&z);
    *stream = out;
    return ok;
}

} // namespace

QByteArray encodeUnfilteredPng(const QImage& image, int bands)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    bands = qBound(1, bands, qMax(1, rgba.height()));
    QByteArray stream;
    std::vector<Band> starts;
    if (!compressBands(rgba, bands, &stream, &starts)) {
        return {};
    }
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header(rgba));
    if (bands > 1) {
        QByteArray table = bigEndian(static_cast<quint32>(starts.size()));
        for (const Band& band : starts) {
            table += bigEndian(band.firstRow) + bigEndian(band.streamOffset);
        }
        appendChunk(png, "kvSG", table);
    }
    appendChunk(png, "IDAT", stream);
    appendChunk(png, "IEND", QByteArray());
    return png;
}

bool writeUnfilteredPng(const QString& path, const QImage& image, int bands)
{
    const QByteArray png = encodeUnfilteredPng(image, bands);
    QFile file(path);
    return !png.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(png) == png.size();
}

} // namespace media
