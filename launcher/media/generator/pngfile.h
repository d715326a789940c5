#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace media {

// An 8-bit RGBA PNG whose rows are stored unfiltered, so that a decoder only inflates and copies them: large smooth
// images compress about as well as with adaptive filters and decode markedly faster. With bands > 1 the rows are
// compressed in that many bands, each starting at a full flush of the one deflate stream; the private chunk "kvSG"
// lists where each band starts (row, offset in the stream), so that a decoder that knows it can inflate the bands in
// parallel. Every PNG decoder reads the file as usual.
QByteArray encodeUnfilteredPng(const QImage& image, int bands = 1);
bool writeUnfilteredPng(const QString& path, const QImage& image, int bands = 1);

} // namespace media
