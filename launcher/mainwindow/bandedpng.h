#pragma once

#include <QByteArray>
#include <QImage>

// Decodes the PNGs that the media generator writes with unfiltered rows in independently inflatable bands (listed
// in its private chunk "kvSG"), one band per thread. Gives the image as a raster pixmap keeps it: RGB32 when every
// pixel is opaque, premultiplied ARGB32 otherwise. Any other PNG, or one that fails a check (chunk CRC, stream
// checksum, sizes), gives a null image, and the caller decodes it the usual way.
QImage decodeBandedPng(const QByteArray& png);
