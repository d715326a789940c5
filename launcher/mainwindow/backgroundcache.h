#pragma once

#include <QPixmap>
#include <QString>

// The main window's background is a large image that the style sheet engine loads through QPixmap, which looks in
// Qt's pixmap cache first. Decoding it takes longer than building the whole window, so start-up decodes it on a
// worker thread meanwhile and hands the result to the cache before the window is first polished.
namespace backgroundcache {

inline const QString backgroundPath = QStringLiteral(":/images/media/BackgroundLauncherImage.png");

// Starts decoding the background on a worker thread. Call once the application object exists.
void startDecoding();

// Makes room for the background in the pixmap cache (without it every style pass decodes the image again) and puts
// the decoded image there, waiting for the worker if it still runs. Without a started decoding the style sheet
// engine decodes it itself, once. Call from the GUI thread.
void installIntoPixmapCache();

// The key under which QPixmap::load finds a file's pixmap in the cache.
QString pixmapCacheKey(const QString& fileName);

} // namespace backgroundcache
