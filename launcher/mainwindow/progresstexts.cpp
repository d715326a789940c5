#include "mainwindow/progresstexts.h"

#include <algorithm>

namespace progresstexts {

namespace {

constexpr uint64_t kibibyte = 1024;
constexpr uint64_t mebibyte = 1048576;
constexpr uint64_t gibibyte = 1073741824;

QString scaled(uint64_t bytes, uint64_t unit, int decimals)
{
    return QString::number(static_cast<double>(bytes) / static_cast<double>(unit), 'f', decimals);
}

} // namespace

QString sizeText(uint64_t bytesDownloaded, uint64_t totalBytes)
{
    const uint64_t downloaded = std::min(bytesDownloaded, totalBytes);
    const QString separator = QStringLiteral("\t/\t");
    if (downloaded > gibibyte || totalBytes > gibibyte) {
        return scaled(downloaded, gibibyte, 2) + separator + scaled(totalBytes, gibibyte, 2) + "\tГБ";
    }
    if (downloaded > mebibyte || totalBytes > mebibyte) {
        return scaled(downloaded, mebibyte, 2) + separator + scaled(totalBytes, mebibyte, 2) + "\tМБ";
    }
    if (downloaded <= kibibyte && totalBytes <= kibibyte) {
        return QString::number(downloaded) + separator + QString::number(totalBytes) + "\tбайт";
    }
    return scaled(downloaded, kibibyte, 1) + separator + scaled(totalBytes, kibibyte, 1) + "\tКБ";
}

QString timeLeftText(uint64_t bytesPerSecond, uint64_t bytesDownloaded, uint64_t totalBytes)
{
    if (bytesPerSecond == 0) {
        return QString();
    }
    const uint64_t remaining = totalBytes - std::min(bytesDownloaded, totalBytes);
    const double seconds = static_cast<double>(remaining / bytesPerSecond);
    double number = seconds;
    QString suffix = QStringLiteral("\tсек");
    if (seconds > 86400) {
        number = seconds / 86400;
        suffix = QStringLiteral("\tдн");
    } else if (seconds > 3600) {
        number = seconds / 3600;
        suffix = QStringLiteral("\tч");
    } else if (seconds > 60) {
        number = seconds / 60;
        suffix = QStringLiteral("\tмин");
    }
    return QStringLiteral("Осталось примерно\t") + QString::number(number, 'f', 0) + suffix;
}

double percentDone(uint64_t bytesDownloaded, uint64_t totalBytes)
{
    if (totalBytes == 0) {
        return 100.0;
    }
    const uint64_t downloaded = std::min(bytesDownloaded, totalBytes);
    return static_cast<double>(downloaded) / static_cast<double>(totalBytes) * 100.0;
}

} // namespace progresstexts
