#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

// Reading what kvpublish wrote, for the publisher's tests.
namespace feedinspection {

QJsonObject readJsonObject(const QString& file);
QByteArray readFile(const QString& file);
bool writeFile(const QString& file, const QByteArray& content);

// Relative path to SHA-256 of every file under a directory: equal snapshots mean nothing changed.
QMap<QString, QByteArray> snapshot(const QString& directory);

// Bytes that do not compress, the same for the same seed.
QByteArray randomBytes(qsizetype size, quint64 seed);

struct ChunkFile
{
    int frames = 0;
    QByteArray content;
    bool valid = false;
};

// Decompresses a chunk file frame by frame.
ChunkFile decompressChunk(const QString& file);

QString sha256Hex(const QByteArray& data);

} // namespace feedinspection
