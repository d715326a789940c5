#include "transfertestfiles.h"

#include <QFile>

#include <random>

namespace transfertest {

QByteArray randomBytes(qint64 size, unsigned seed)
{
    std::mt19937 generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::u8path(path.toStdString());
}

QString qtPath(const std::filesystem::path& path)
{
    const auto text = path.u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(text.data()), static_cast<qsizetype>(text.size()));
}

kvtransfer::Settings quickSettings()
{
    kvtransfer::Settings settings;
    settings.retries = 1;
    settings.lowSpeedSeconds = 1;
    return settings;
}

} // namespace transfertest
