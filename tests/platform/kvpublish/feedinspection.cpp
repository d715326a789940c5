#include "feedinspection.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator64>

#include <zstd.h>

namespace feedinspection {

QByteArray readFile(const QString& file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

bool writeFile(const QString& file, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(content) == content.size();
}

QJsonObject readJsonObject(const QString& file)
{
    return QJsonDocument::fromJson(readFile(file)).object();
}

QMap<QString, QByteArray> snapshot(const QString& directory)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(directory).relativeFilePath(path),
                     QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256));
    }
    return files;
}

QByteArray randomBytes(qsizetype size, quint64 seed)
{
    QRandomGenerator64 generator(seed);
    QByteArray bytes(size + 8, Qt::Uninitialized);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), (size + 7) / 4);
    bytes.truncate(size);
    return bytes;
}

ChunkFile decompressChunk(const QString& file)
{
    const QByteArray compressed = readFile(file);
    ChunkFile result;
    std::size_t offset = 0;
    while (offset < static_cast<std::size_t>(compressed.size())) {
        const char* frame = compressed.constData() + offset;
        const std::size_t left = compressed.size() - offset;
        const std::size_t frameSize = ZSTD_findFrameCompressedSize(frame, left);
        const unsigned long long contentSize = ZSTD_getFrameContentSize(frame, left);
        if (ZSTD_isError(frameSize) || contentSize == ZSTD_CONTENTSIZE_ERROR
            || contentSize == ZSTD_CONTENTSIZE_UNKNOWN) {
            return result;
        }
        QByteArray part(static_cast<qsizetype>(contentSize), Qt::Uninitialized);
        const std::size_t written = ZSTD_decompress(part.data(), part.size(), frame, frameSize);
        if (ZSTD_isError(written) || written != contentSize) {
            return result;
        }
        result.content += part;
        ++result.frames;
        offset += frameSize;
    }
    result.valid = true;
    return result;
}

QString sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

} // namespace feedinspection
