#pragma once

#include <QDir>
#include <QString>

class QPixmap;

// What the preview programs share: they show windows, wait for them to settle and save pictures of them.
namespace preview {

// Runs the event loop for `ms` milliseconds.
void settleFor(int ms);

// Saves `picture` as a PNG at `path` and says on stdout whether it did, with `detail` after the path.
bool savePicture(const QPixmap& picture, const QString& path, const QString& detail = {});

// The directory named by the program's first argument, or the current one.
QDir outputDirectory();

} // namespace preview
