#pragma once

#include <QImage>

namespace media {

// A night airfield under a dark sky with an orange afterglow on the horizon, for a wide window.
QImage drawBackground(int width, int height);

} // namespace media
