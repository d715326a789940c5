#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPen>

namespace media {

inline const QColor accent(255, 109, 27);
inline const QColor lineWhite(255, 255, 255);

// A transparent ARGB image of the given size.
QImage transparentImage(int width, int height);

// A painter with antialiasing that draws in a square design space of `units` per side, scaled to the image.
void beginDesignSpace(QPainter& painter, const QImage& image, double units);

// A round-capped, round-joined pen for line icons; width in design units.
QPen linePen(double width, const QColor& color = lineWhite);

} // namespace media
