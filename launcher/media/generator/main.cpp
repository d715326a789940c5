// Draws every image of the launcher's resource collection at its final pixel size.
#include "background.h"
#include "icofile.h"
#include "icons.h"
#include "painting.h"
#include "pngfile.h"

#include <QDir>
#include <QGuiApplication>
#include <QTextStream>

#include <functional>

namespace {

QImage drawAppIcon(int size)
{
    // The logo, with a thin dark rim so it stays distinct on light desktops.
    QImage image = media::transparentImage(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 20, 20));
    p.drawEllipse(QRectF(0, 0, size, size));
    const double inset = size * 0.022;
    p.drawImage(QRectF(inset, inset, size - 2 * inset, size - 2 * inset),
                media::drawLogo(size * 2).scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return image;
}

enum class Encoding { Adaptive, Unfiltered };

// The launcher inflates the background's bands in parallel at start-up.
constexpr int backgroundBands = 8;

bool save(const QDir& dir, const QString& name, const QImage& image, Encoding encoding = Encoding::Adaptive)
{
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const bool ok = encoding == Encoding::Unfiltered ? media::writeUnfilteredPng(path, image, backgroundBands)
                                                     : image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG");
    QTextStream(stdout) << (ok ? "wrote " : "FAILED ") << path << " (" << image.width() << "x" << image.height()
                        << ")\n";
    return ok;
}

// Small icons are drawn four times larger and scaled down, which gives cleaner edges at 10 pixels.
QImage supersampled(const std::function<QImage(int)>& draw, int size)
{
    constexpr int factor = 4;
    return draw(size * factor).scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    const QDir dir(args.size() > 1 ? args.at(1) : QStringLiteral(KORVANE_MEDIA_DIR));

    // The background is decoded at every start, before the first paint: it is stored in the encoding that decodes
    // fastest at about the same size, in bands that can be inflated in parallel.
    bool ok = save(dir, "BackgroundLauncherImage.png", media::drawBackground(2560, 1440), Encoding::Unfiltered);
    ok &= save(dir, "icons/Icon_logo.png", media::drawLogo(192));
    ok &= save(dir, "icons/Icon_close.png", supersampled(media::drawCloseIcon, 10));
    ok &= save(dir, "icons/Icon_fullscreen.png", supersampled(media::drawFullscreenIcon, 10));
    ok &= save(dir, "icons/Icon_minimize.png", media::drawMinimizeIcon(12, 2));
    ok &= save(dir, "icons/Icon_settings.png", media::drawSettingsIcon(48));
    ok &= save(dir, "icons/Icon_bugreport.png", media::drawBugIcon(48));
    ok &= save(dir, "icons/Icon_changelog.png", media::drawChangelogIcon(48));
    ok &= save(dir, "icons/Icon_help.png", media::drawHelpIcon(48));
    ok &= save(dir, "icons/Icon_play.png", media::drawPlayIcon(100));
    ok &= save(dir, "icons/Icon_edit.png", media::drawEditIcon(100));
    ok &= save(dir, "icons/Icon_detail.png", media::drawDetailIcon(32));
    ok &= save(dir, "icons/Icon_refuse.png", media::drawRefuseIcon(32));
    ok &= save(dir, "icons/Icon_bullets.png", media::drawBulletsIcon(32));
    ok &= save(dir, "icons/Icon_send.png", media::drawSendIcon(32));
    ok &= save(dir, "widgets/cb_triangle_w.png", media::drawComboTriangle(96));
    ok &= save(dir, "widgets/icons8-done-16.png", supersampled(media::drawTick, 16));

    QList<QImage> iconSizes;
    for (int size : {256, 64, 48, 32, 24, 16}) {
        iconSizes.append(drawAppIcon(size));
    }
    const QString icoPath = dir.filePath(QStringLiteral("icons/korvane_icon.ico"));
    const bool icoOk = media::writeIcoFile(icoPath, iconSizes);
    QTextStream(stdout) << (icoOk ? "wrote " : "FAILED ") << icoPath << "\n";
    return ok && icoOk ? 0 : 1;
}
