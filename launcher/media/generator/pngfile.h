#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace media {

// An 8-bit RGBA PNG whose rows are stored unfiltered: the decoder only inflates and copies them. Large smooth
// images compress about as well as with adaptive filters and decode markedly faster.
QByteArray encodeUnfilteredPng(const QImage& image);
bool writeUnfilteredPng(const QString& path, const QImage& image);

} // namespace media
