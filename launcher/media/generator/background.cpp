#include "background.h"

#include "painting.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace media {

namespace {

// A ground-plane camera: lateral offset x and distance z (metres) map to a point on the picture.
struct Camera
{
    double centerX;
    double horizonY;
    double focal;
    double height;

    QPointF project(double x, double z) const { return {centerX + focal * x / z, horizonY + focal * height / z}; }
    double scaleAt(double z) const { return focal / z; }
};

void drawSky(QPainter& p, const QSizeF& size, double horizonY)
{
    QLinearGradient sky(0, 0, 0, horizonY);
    sky.setColorAt(0.0, QColor(3, 5, 11));
    sky.setColorAt(0.45, QColor(8, 13, 24));
    sky.setColorAt(0.8, QColor(22, 20, 28));
    sky.setColorAt(0.93, QColor(46, 28, 24));
    sky.setColorAt(1.0, QColor(72, 36, 18));
    p.fillRect(QRectF(0, 0, size.width(), horizonY + 2), sky);

    // Afterglow: a wide, flat ellipse of orange light sitting on the horizon.
    p.save();
    p.translate(size.width() * 0.5, horizonY);
    p.scale(1.0, 0.22);
    QRadialGradient glow(QPointF(0, 0), size.width() * 0.55);
    glow.setColorAt(0.0, QColor(255, 120, 40, 150));
    glow.setColorAt(0.25, QColor(255, 100, 30, 70));
    glow.setColorAt(0.6, QColor(200, 70, 20, 18));
    glow.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.fillRect(QRectF(-size.width(), -size.width() * 3, size.width() * 2, size.width() * 3), glow);
    p.restore();
}

void drawStars(QPainter& p, const QSizeF& size, double horizonY, QRandomGenerator& rng)
{
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 900; ++i) {
        const double x = rng.bounded(size.width());
        const double heightShare = std::pow(rng.generateDouble(), 1.6);
        const double y = heightShare * horizonY * 0.92;
        const double fade = 1.0 - y / horizonY;
        const double radius = 0.5 + std::pow(rng.generateDouble(), 6.0) * 1.9;
        const int alpha = int((40 + rng.bounded(170)) * fade);
        const bool warm = rng.bounded(6) == 0;
        p.setBrush(warm ? QColor(255, 220, 190, alpha) : QColor(210, 225, 255, alpha));
        p.drawEllipse(QPointF(x, y), radius, radius);
    }
}

QPainterPath hillLine(const QSizeF& size, double horizonY, QRandomGenerator& rng)
{
    QPainterPath hills;
    hills.moveTo(0, horizonY + 2);
    const double phaseA = rng.generateDouble() * 6.28;
    const double phaseB = rng.generateDouble() * 6.28;
    for (double x = 0; x <= size.width(); x += 8) {
        const double t = x / size.width();
        // Lower in the middle so that the runway's far end and the glow stay in the open.
        const double valley = 1.0 - std::exp(-std::pow((t - 0.5) / 0.18, 2.0));
        const double rise = (18 + 14 * std::sin(t * 9.0 + phaseA) + 8 * std::sin(t * 23.0 + phaseB)) * valley;
        hills.lineTo(x, horizonY - rise);
    }
    hills.lineTo(size.width(), horizonY + 2);
    hills.closeSubpath();
    return hills;
}

void drawGround(QPainter& p, const QSizeF& size, double horizonY)
{
    QLinearGradient ground(0, horizonY, 0, size.height());
    ground.setColorAt(0.0, QColor(22, 15, 11));
    ground.setColorAt(0.08, QColor(12, 10, 9));
    ground.setColorAt(1.0, QColor(3, 3, 4));
    p.fillRect(QRectF(0, horizonY, size.width(), size.height() - horizonY), ground);
}

void drawLight(QPainter& p, const QPointF& at, double radius, const QColor& color)
{
    QRadialGradient halo(at, radius * 4.0);
    QColor core = color;
    QColor mid = color;
    mid.setAlpha(color.alpha() / 4);
    QColor edge = color;
    edge.setAlpha(0);
    halo.setColorAt(0.0, core);
    halo.setColorAt(0.18, mid);
    halo.setColorAt(1.0, edge);
    p.setPen(Qt::NoPen);
    p.setBrush(halo);
    p.drawEllipse(at, radius * 4.0, radius * 4.0);
    p.setBrush(QColor(255, 255, 255, std::min(255, color.alpha() + 40)));
    p.drawEllipse(at, radius * 0.45, radius * 0.45);
}

void drawRunway(QPainter& p, const Camera& cam, double nearZ, double farZ)
{
    constexpr double halfWidth = 25.0;
    QPainterPath strip;
    strip.moveTo(cam.project(-halfWidth, nearZ));
    strip.lineTo(cam.project(-halfWidth, farZ));
    strip.lineTo(cam.project(halfWidth, farZ));
    strip.lineTo(cam.project(halfWidth, nearZ));
    strip.closeSubpath();
    QLinearGradient asphalt(cam.project(0, farZ), cam.project(0, nearZ));
    asphalt.setColorAt(0.0, QColor(58, 34, 22));
    asphalt.setColorAt(0.12, QColor(24, 19, 18));
    asphalt.setColorAt(1.0, QColor(10, 10, 11));
    p.setPen(Qt::NoPen);
    p.setBrush(asphalt);
    p.drawPath(strip);

    // Centre line dashes and side stripes, faint so that the lights carry the picture.
    for (double z = nearZ; z < farZ; z += 50.0) {
        const double zEnd = std::min(z + 30.0, farZ);
        QPainterPath dash;
        dash.moveTo(cam.project(-0.5, z));
        dash.lineTo(cam.project(-0.5, zEnd));
        dash.lineTo(cam.project(0.5, zEnd));
        dash.lineTo(cam.project(0.5, z));
        dash.closeSubpath();
        p.setBrush(QColor(220, 220, 220, int(40 + 50 * nearZ / z)));
        p.drawPath(dash);
    }
    for (double side : {-1.0, 1.0}) {
        QPainterPath stripe;
        stripe.moveTo(cam.project(side * (halfWidth - 1.2), nearZ));
        stripe.lineTo(cam.project(side * (halfWidth - 1.2), farZ));
        stripe.lineTo(cam.project(side * (halfWidth - 0.6), farZ));
        stripe.lineTo(cam.project(side * (halfWidth - 0.6), nearZ));
        stripe.closeSubpath();
        p.setBrush(QColor(200, 200, 200, 45));
        p.drawPath(stripe);
    }

    // Far to near, so that the nearer lights sit on top.
    int lightIndex = 0;
    for (double z = farZ; z >= nearZ * 0.9; z -= 30.0, ++lightIndex) {
        const double radius = std::max(1.3, cam.scaleAt(z) * 0.7);
        const int alpha = int(std::clamp(150 + 6000.0 / z, 0.0, 245.0));
        const bool lastStretch = z > farZ - 600.0;
        const QColor edge = lastStretch ? QColor(255, 170, 60, alpha) : QColor(255, 236, 205, alpha);
        for (double side : {-1.0, 1.0}) {
            drawLight(p, cam.project(side * (halfWidth + 1.5), z), radius, edge);
            if (lightIndex % 2 == 0) {
                drawLight(p, cam.project(side * 95.0, z + 15.0), radius * 0.75, QColor(70, 130, 255, alpha * 3 / 4));
            }
        }
    }
    // Runway end: a row of red lights across the far threshold.
    for (double x = -halfWidth; x <= halfWidth; x += 5.0) {
        drawLight(p, cam.project(x, farZ + 5), 1.6, QColor(255, 50, 30, 220));
    }
}

// A taxiway leaving the runway to the right towards the hangars, marked by green centre lights.
void drawTaxiway(QPainter& p, const Camera& cam)
{
    for (int i = 0; i <= 40; ++i) {
        const double t = i / 40.0;
        const double x = 10.0 + 300.0 * t * t;
        const double z = 420.0 + 700.0 * t;
        const double radius = std::max(1.0, cam.scaleAt(z) * 0.5);
        drawLight(p, cam.project(x, z), radius, QColor(60, 255, 130, int(200 - 80 * t)));
    }
}

void drawBuildings(QPainter& p, const Camera& cam, QRandomGenerator& rng)
{
    const QColor silhouette(6, 6, 8);
    // Control tower on the left.
    const QPointF base = cam.project(-430, 950);
    const double s = cam.scaleAt(950) * 1.2;
    QPainterPath tower;
    tower.addRect(QRectF(base.x() - 3 * s, base.y() - 40 * s, 6 * s, 40 * s));
    QPainterPath cab;
    cab.moveTo(base.x() - 8 * s, base.y() - 40 * s);
    cab.lineTo(base.x() + 8 * s, base.y() - 40 * s);
    cab.lineTo(base.x() + 9.5 * s, base.y() - 47 * s);
    cab.lineTo(base.x() - 9.5 * s, base.y() - 47 * s);
    cab.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(silhouette);
    p.drawPath(tower);
    p.setBrush(QColor(255, 140, 60, 200));
    p.drawPath(cab);
    p.setBrush(silhouette);
    p.drawRect(QRectF(base.x() - 10 * s, base.y() - 50 * s, 20 * s, 3 * s));
    drawLight(p, QPointF(base.x(), base.y() - 53 * s), 2.0, QColor(255, 40, 30, 230));

    // Hangars on the right with a few lit doors.
    for (int i = 0; i < 3; ++i) {
        const double z = 1100 + i * 160;
        const QPointF corner = cam.project(260 + i * 95, z);
        const double hs = cam.scaleAt(z);
        QPainterPath hangar;
        hangar.moveTo(corner.x(), corner.y());
        hangar.lineTo(corner.x(), corner.y() - 14 * hs);
        hangar.quadTo(corner.x() + 35 * hs, corner.y() - 26 * hs, corner.x() + 70 * hs, corner.y() - 14 * hs);
        hangar.lineTo(corner.x() + 70 * hs, corner.y());
        hangar.closeSubpath();
        p.setBrush(silhouette);
        p.drawPath(hangar);
        p.setBrush(QColor(255, 170, 90, 90 + rng.bounded(60)));
        p.drawRect(QRectF(corner.x() + 22 * hs, corner.y() - 10 * hs, 26 * hs, 10 * hs));
    }
}

void drawDistantLights(QPainter& p, const QSizeF& size, double horizonY, QRandomGenerator& rng)
{
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 420; ++i) {
        const bool left = rng.bounded(2) == 0;
        const double x = left ? rng.bounded(size.width() * 0.36) : size.width() * (0.64 + rng.generateDouble() * 0.36);
        const double y = horizonY + 3 + std::pow(rng.generateDouble(), 2.0) * 26;
        const int alpha = 60 + rng.bounded(150);
        p.setBrush(QColor(255, 190 + rng.bounded(40), 120 + rng.bounded(60), alpha));
        const double r = 0.6 + rng.generateDouble() * 0.9;
        p.drawEllipse(QPointF(x, y), r, r);
    }
}

// Thin cloud bands low over the horizon, lit from below by the afterglow.
void drawClouds(QPainter& p, const QSizeF& size, double horizonY, QRandomGenerator& rng)
{
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 14; ++i) {
        const double y = horizonY - 60 - std::pow(rng.generateDouble(), 1.5) * horizonY * 0.45;
        const double cx = rng.bounded(size.width());
        const double w = size.width() * (0.15 + rng.generateDouble() * 0.35);
        const double h = 10 + rng.generateDouble() * 22;
        const double nearGlow = std::clamp(1.0 - (horizonY - y) / (horizonY * 0.5), 0.0, 1.0);
        const double centred = std::exp(-std::pow((cx - size.width() / 2) / (size.width() * 0.35), 2.0));
        const int alpha = int(6 + 30 * nearGlow * (0.4 + 0.6 * centred));
        p.save();
        p.translate(cx, y);
        p.scale(w / h, 1.0);
        QRadialGradient band(QPointF(0, 0), h);
        band.setColorAt(0.0, QColor(255, 130, 70, alpha));
        band.setColorAt(1.0, QColor(255, 130, 70, 0));
        p.setBrush(band);
        p.drawEllipse(QPointF(0, 0), h, h);
        p.restore();
    }
}

// An aircraft on final approach: its landing light and navigation lights.
void drawAircraft(QPainter& p, const Camera& cam, double horizonY)
{
    const QPointF light(cam.centerX + cam.focal * 0.018, horizonY - cam.focal * 0.065);
    drawLight(p, light, 3.2, QColor(255, 250, 235, 245));
    drawLight(p, light + QPointF(-9, -1.5), 1.0, QColor(255, 40, 40, 200));
    drawLight(p, light + QPointF(9, -1.5), 1.0, QColor(40, 255, 90, 200));
}

void drawHaze(QPainter& p, const QSizeF& size, double horizonY)
{
    QLinearGradient haze(0, horizonY - 60, 0, horizonY + 70);
    haze.setColorAt(0.0, QColor(255, 120, 50, 0));
    haze.setColorAt(0.5, QColor(255, 120, 50, 34));
    haze.setColorAt(1.0, QColor(255, 120, 50, 0));
    p.fillRect(QRectF(0, horizonY - 60, size.width(), 130), haze);
}

void drawVignette(QPainter& p, const QSizeF& size)
{
    p.save();
    p.translate(size.width() / 2, size.height() / 2);
    p.scale(size.width() / size.height(), 1.0);
    QRadialGradient vignette(QPointF(0, 0), size.height() * 0.8);
    vignette.setColorAt(0.0, QColor(0, 0, 0, 0));
    vignette.setColorAt(0.6, QColor(0, 0, 0, 30));
    vignette.setColorAt(1.0, QColor(0, 0, 0, 170));
    p.fillRect(QRectF(-size.height(), -size.height(), size.height() * 2, size.height() * 2), vignette);
    p.restore();
}

// Film grain against banding in the wide dark gradients.
void addGrain(QImage& image, QRandomGenerator& rng)
{
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(rng.bounded(5)) - 2;
            const QRgb c = line[x];
            line[x] = qRgba(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                            std::clamp(qBlue(c) + n, 0, 255), 255);
        }
    }
}

} // namespace

QImage drawBackground(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QRandomGenerator rng(20261218);
    const QSizeF size(width, height);
    const double horizonY = height * 0.65;
    const Camera cam{width * 0.5, horizonY, width * 0.55, 30.0};

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawSky(p, size, horizonY);
    drawStars(p, size, horizonY, rng);
    drawClouds(p, size, horizonY, rng);
    drawGround(p, size, horizonY);
    drawHaze(p, size, horizonY);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(7, 7, 9));
    p.drawPath(hillLine(size, horizonY, rng));
    drawDistantLights(p, size, horizonY, rng);
    drawBuildings(p, cam, rng);
    drawTaxiway(p, cam);
    drawRunway(p, cam, cam.focal * cam.height / (height - horizonY) * 0.98, 3200.0);
    drawAircraft(p, cam, horizonY);
    drawVignette(p, size);
    p.end();
    addGrain(image, rng);
    return image;
}

} // namespace media
