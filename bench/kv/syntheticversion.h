#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <random>

// Writes the synthetic simulator versions the benchmark installs: many files of mixed sizes, some compressible,
// some random, deterministic for a seed.
class SyntheticVersion
{
public:
    struct Summary
    {
        int files = 0;
        qint64 bytes = 0;
        QString largestFile; // relative path
    };

    explicit SyntheticVersion(uint64_t seed);

    // About totalBytes in about fileCount files under dir.
    bool write(const QString& dir, qint64 totalBytes, int fileCount, Summary& summary);
    // One file of exactly bytes, half random and half compressible in 1 MiB stripes.
    bool writeSingleFile(const QString& path, qint64 bytes);
    // A copy of from (hard links) in which files holding about fraction of the bytes are replaced and a few KiB
    // are inserted in the middle of the largest file.
    bool writeUpdate(const QString& from, const QString& to, const Summary& base, double fraction, qint64& changed);

private:
    enum class Kind { Random, Text, Mixed };
    bool writeFile(const QString& path, qint64 bytes, Kind kind);
    void fill(char* data, qint64 bytes, Kind kind);

    std::mt19937_64 random;
    QStringList words;
};
