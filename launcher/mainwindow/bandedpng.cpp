#include "mainwindow/bandedpng.h"

#include <QtEndian>

#include <zlib.h>

#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr int maxBands = 64;
constexpr quint64 maxPixels = quint64(1) << 26;

struct Band
{
    quint32 firstRow = 0;
    quint32 endRow = 0;
    quint32 streamBegin = 0;
    quint32 streamEnd = 0;
};

struct Layout
{
    quint32 width = 0;
    quint32 height = 0;
    QByteArray stream;
    std::vector<Band> bands;
};

quint32 readUInt(const char* data)
{
    return qFromBigEndian<quint32>(data);
}

bool crcMatches(const char* typeAndData, quint32 length, quint32 expected)
{
    const auto* bytes = reinterpret_cast<const Bytef*>(typeAndData);
    return crc32(crc32(0, nullptr, 0), bytes, length + 4) == expected;
}

bool readHeader(const QByteArray& data, Layout* layout)
{
    layout->width = readUInt(data.constData());
    layout->height = readUInt(data.constData() + 4);
    // 8 bits per channel, RGBA, deflate, filter method 0, not interlaced.
    return data.size() == 13 && layout->width > 0 && layout->height > 0 && layout->width < (1u << 15)
        && layout->height < (1u << 15) && quint64(layout->width) * layout->height <= maxPixels
        && data.mid(8) == QByteArray("\x08\x06\x00\x00\x00", 5);
}

bool readBands(const QByteArray& data, Layout* layout)
{
    const quint32 count = data.size() >= 4 ? readUInt(data.constData()) : 0;
    if (count == 0 || count > maxBands || data.size() != qsizetype(4 + 8 * count)) {
        return false;
    }
    for (quint32 i = 0; i < count; ++i) {
        const char* entry = data.constData() + 4 + 8 * i;
        layout->bands.push_back({readUInt(entry), 0, readUInt(entry + 4), 0});
    }
    return true;
}

bool readChunks(const QByteArray& png, Layout* layout)
{
    if (!png.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8))) {
        return false;
    }
    qsizetype pos = 8;
    bool header = false;
    while (pos + 12 <= png.size()) {
        const quint32 length = readUInt(png.constData() + pos);
        if (length > quint32(png.size() - pos - 12)) {
            return false;
        }
        const QByteArray type = png.mid(pos + 4, 4);
        const QByteArray data = QByteArray::fromRawData(png.constData() + pos + 8, length);
        if (!crcMatches(png.constData() + pos + 4, length, readUInt(png.constData() + pos + 8 + length))) {
            return false;
        }
        if (type == "IHDR") {
            header = readHeader(data, layout);
        } else if (type == "kvSG") {
            if (!readBands(data, layout)) {
                return false;
            }
        } else if (type == "IDAT") {
            layout->stream.append(data);
        } else if (type == "IEND") {
            return header;
        } else if (!(type.at(0) & 0x20)) {
            return false; // a critical chunk this decoder does not know, such as a palette
        }
        pos += 12 + length;
    }
    return false;
}

// Rows, stream ranges and the zlib header: the first band starts behind the two header bytes, the last ends before
// the four checksum bytes.
bool completeBands(Layout* layout)
{
    std::vector<Band>& bands = layout->bands;
    const auto streamSize = quint32(layout->stream.size());
    if (bands.empty() || streamSize < 6 || bands.front().firstRow != 0 || bands.front().streamBegin != 0) {
        return false;
    }
    const auto cmf = quint8(layout->stream.at(0));
    const auto flg = quint8(layout->stream.at(1));
    if ((cmf & 0x0f) != Z_DEFLATED || (flg & 0x20) || ((cmf << 8) | flg) % 31 != 0) {
        return false;
    }
    bands.front().streamBegin = 2;
    for (size_t i = 0; i < bands.size(); ++i) {
        const bool last = i + 1 == bands.size();
        bands[i].endRow = last ? layout->height : bands[i + 1].firstRow;
        bands[i].streamEnd = last ? streamSize - 4 : bands[i + 1].streamBegin;
        if (bands[i].endRow <= bands[i].firstRow || bands[i].streamEnd <= bands[i].streamBegin
            || bands[i].streamEnd > streamSize - 4) {
            return false;
        }
    }
    return true;
}

struct BandResult
{
    bool ok = false;
    bool translucent = false;
    uLong adler = 0;
    qint64 rawLength = 0;
};

struct Pixels
{
    uchar* bits = nullptr;
    qsizetype bytesPerLine = 0;
};

// Inflates one band row by row straight into the image's pixels, as ARGB32.
BandResult inflateBand(const Layout& layout, const Band& band, Pixels pixels)
{
    BandResult result;
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        return result;
    }
    const qsizetype rowBytes = qsizetype(layout.width) * 4 + 1;
    std::vector<unsigned char> row(static_cast<size_t>(rowBytes));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(layout.stream.constData()) + band.streamBegin);
    z.avail_in = band.streamEnd - band.streamBegin;
    result.adler = adler32(0, nullptr, 0);
    bool ok = true;
    int status = Z_OK;
    for (quint32 y = band.firstRow; y < band.endRow && ok; ++y) {
        z.next_out = row.data();
        z.avail_out = uInt(rowBytes);
        status = inflate(&z, Z_SYNC_FLUSH);
        ok = (status == Z_OK || status == Z_STREAM_END) && z.avail_out == 0 && row[0] == 0;
        if (!ok) {
            break;
        }
        result.adler = adler32(result.adler, row.data(), uInt(rowBytes));
        auto* out = reinterpret_cast<QRgb*>(pixels.bits + qsizetype(y) * pixels.bytesPerLine);
        const unsigned char* in = row.data() + 1;
        for (quint32 x = 0; x < layout.width; ++x, in += 4) {
            out[x] = qRgba(in[0], in[1], in[2], in[3]);
            result.translucent |= in[3] != 255;
        }
    }
    // The rest of the band's input holds no more data: the flush marker, or the end of the stream for the last band.
    unsigned char extra = 0;
    z.next_out = &extra;
    z.avail_out = 1;
    if (ok) {
        status = inflate(&z, Z_SYNC_FLUSH);
    }
    const bool lastBand = band.endRow == layout.height;
    const bool ended = lastBand ? status == Z_STREAM_END : status == Z_OK || status == Z_BUF_ERROR;
    result.ok = ok && ended && z.avail_out == 1 && z.avail_in == 0;
    result.rawLength = qint64(band.endRow - band.firstRow) * rowBytes;
    inflateEnd(&z);
    return result;
}

} // namespace

QImage decodeBandedPng(const QByteArray& png)
{
    Layout layout;
    if (!readChunks(png, &layout) || !completeBands(&layout)) {
        return {};
    }
    QImage image(int(layout.width), int(layout.height), QImage::Format_ARGB32);
    if (image.isNull()) {
        return {};
    }
    const Pixels pixels{image.bits(), image.bytesPerLine()};
    std::vector<BandResult> results(layout.bands.size());
    std::vector<std::thread> workers;
    for (size_t i = 1; i < layout.bands.size(); ++i) {
        try {
            workers.emplace_back([&, i] { results[i] = inflateBand(layout, layout.bands[i], pixels); });
        } catch (const std::system_error&) {
            results[i] = inflateBand(layout, layout.bands[i], pixels); // no thread to be had: this one does it
        }
    }
    results[0] = inflateBand(layout, layout.bands[0], pixels);
    for (std::thread& worker : workers) {
        worker.join();
    }
    uLong adler = adler32(0, nullptr, 0);
    bool translucent = false;
    for (const BandResult& result : results) {
        if (!result.ok) {
            return {};
        }
        adler = adler32_combine(adler, result.adler, z_off_t(result.rawLength));
        translucent |= result.translucent;
    }
    if (adler != readUInt(layout.stream.constData() + layout.stream.size() - 4)) {
        return {};
    }
    if (translucent) {
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    } else {
        image.reinterpretAsFormat(QImage::Format_RGB32);
    }
    return image;
}
