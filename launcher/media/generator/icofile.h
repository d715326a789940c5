#pragma once

#include <QImage>
#include <QList>
#include <QString>

namespace media {

// Writes a Windows icon file holding one image per entry: 256-pixel images as PNG, smaller ones as 32-bit
// bitmaps, which every Windows version and resource compiler reads.
bool writeIcoFile(const QString& path, const QList<QImage>& images);

} // namespace media
