#pragma once

#include <QImage>

namespace media {

QImage drawLogo(int size);
QImage drawCloseIcon(int size);
QImage drawFullscreenIcon(int size);
QImage drawMinimizeIcon(int width, int height);
QImage drawSettingsIcon(int size);
QImage drawBugIcon(int size);
QImage drawChangelogIcon(int size);
QImage drawHelpIcon(int size);
QImage drawPlayIcon(int size);
QImage drawEditIcon(int size);
QImage drawDetailIcon(int size);
QImage drawRefuseIcon(int size);
QImage drawBulletsIcon(int size);
QImage drawSendIcon(int size);
QImage drawComboTriangle(int size);
QImage drawTick(int size);

} // namespace media
