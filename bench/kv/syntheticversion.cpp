#include "syntheticversion.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

constexpr qint64 blockSize = 1 << 20;

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::u8path(path.toStdString());
}

} // namespace

SyntheticVersion::SyntheticVersion(uint64_t seed)
    : random(seed)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 512; ++i) {
        QString word;
        const int length = 2 + static_cast<int>(random() % 9);
        for (int c = 0; c < length; ++c) {
            word += QLatin1Char(letters[random() % 26]);
        }
        words.append(word);
    }
}

void SyntheticVersion::fill(char* data, qint64 bytes, Kind kind)
{
    if (kind == Kind::Random) {
        qint64 i = 0;
        for (; i + 8 <= bytes; i += 8) {
            const uint64_t value = random();
            std::memcpy(data + i, &value, 8);
        }
        for (; i < bytes; ++i) {
            data[i] = static_cast<char>(random());
        }
        return;
    }
    // Words from a small vocabulary: compresses about as well as configuration files and scripts.
    qint64 i = 0;
    while (i < bytes) {
        const uint64_t value = random();
        const QByteArray word = words[static_cast<int>(value % words.size())].toLatin1();
        const char separator = (value >> 32) % 12 == 0 ? '\n' : ' ';
        for (qsizetype c = 0; c < word.size() && i < bytes; ++c) {
            data[i++] = word[c];
        }
        if (i < bytes) {
            data[i++] = separator;
        }
    }
}

bool SyntheticVersion::writeFile(const QString& path, qint64 bytes, Kind kind)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    QByteArray block(blockSize, Qt::Uninitialized);
    for (qint64 written = 0, stripe = 0; written < bytes; ++stripe) {
        const qint64 now = std::min(blockSize, bytes - written);
        const Kind blockKind = kind == Kind::Mixed ? (stripe % 2 == 0 ? Kind::Random : Kind::Text) : kind;
        fill(block.data(), now, blockKind);
        if (file.write(block.constData(), now) != now) {
            return false;
        }
        written += now;
    }
    return true;
}

bool SyntheticVersion::writeSingleFile(const QString& path, qint64 bytes)
{
    return writeFile(path, bytes, Kind::Mixed);
}

bool SyntheticVersion::write(const QString& dir, qint64 totalBytes, int fileCount, Summary& summary)
{
    // Three large archives take 15%; the rest spreads over log-uniform sizes from a few hundred bytes up.
    const int largeFiles = 3;
    const qint64 largeBytes = totalBytes * 5 / 100;
    std::vector<double> weights;
    std::uniform_real_distribution<double> exponent(0.0, std::log(20000.0));
    double sum = 0;
    for (int i = largeFiles; i < fileCount; ++i) {
        weights.push_back(std::exp(exponent(random)));
        sum += weights.back();
    }
    const double scale = static_cast<double>(totalBytes - largeFiles * largeBytes) / sum;
    summary = Summary();
    for (int i = 0; i < largeFiles; ++i) {
        const QString relative = QStringLiteral("data/archives/pack%1.pak").arg(i);
        if (!writeFile(dir + QLatin1Char('/') + relative, largeBytes, Kind::Mixed)) {
            return false;
        }
        summary.largestFile = i == 0 ? relative : summary.largestFile;
        summary.bytes += largeBytes;
        ++summary.files;
    }
    for (size_t i = 0; i < weights.size(); ++i) {
        const qint64 bytes = std::max<qint64>(1, static_cast<qint64>(weights[i] * scale));
        const Kind kind = static_cast<Kind>(i % 3);
        const QString relative = QStringLiteral("data/set%1/file%2.%3")
                                     .arg(i % 40, 2, 10, QLatin1Char('0'))
                                     .arg(i, 4, 10, QLatin1Char('0'))
                                     .arg(kind == Kind::Text ? QStringLiteral("cfg") : QStringLiteral("bin"));
        if (!writeFile(dir + QLatin1Char('/') + relative, bytes, kind)) {
            return false;
        }
        summary.bytes += bytes;
        ++summary.files;
    }
    return writeFile(dir + QStringLiteral("/bin/korvane-sim"), 4096, Kind::Random) && ++summary.files > 0;
}

bool SyntheticVersion::writeUpdate(const QString& from, const QString& to, const Summary& base, double fraction,
                                   qint64& changed)
{
    std::error_code ec;
    std::filesystem::create_directories(fsPath(to), ec);
    std::filesystem::copy(fsPath(from), fsPath(to),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::create_hard_links,
                          ec);
    if (ec) {
        return false;
    }
    QStringList candidates;
    QDirIterator it(to + QStringLiteral("/data"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.contains(QStringLiteral("/archives/"))) {
            candidates.append(path);
        }
    }
    std::sort(candidates.begin(), candidates.end());
    std::shuffle(candidates.begin(), candidates.end(), random);
    changed = 0;
    const qint64 target = static_cast<qint64>(static_cast<double>(base.bytes) * fraction);
    for (const QString& path : candidates) {
        if (changed >= target) {
            break;
        }
        const qint64 size = QFileInfo(path).size();
        // A new file (not an edit in place): the hard link to the old version stays untouched.
        if (!QFile::remove(path) || !writeFile(path, size, Kind::Mixed)) {
            return false;
        }
        changed += size;
    }
    // Bytes inserted in the middle of the largest file: only the chunks around the insertion change.
    const QString largest = to + QLatin1Char('/') + base.largestFile;
    QFile original(largest);
    if (!original.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QString edited = largest + QStringLiteral(".new");
    QFile out(edited);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    const qint64 middle = original.size() / 2;
    QByteArray insert(4096, Qt::Uninitialized);
    fill(insert.data(), insert.size(), Kind::Random);
    for (qint64 copied = 0; copied < original.size();) {
        if (copied == middle) {
            out.write(insert);
        }
        const QByteArray block
            = original.read(std::min(blockSize, (copied < middle ? middle : original.size()) - copied));
        if (block.isEmpty() || out.write(block) != block.size()) {
            return false;
        }
        copied += block.size();
    }
    original.close();
    out.close();
    changed += insert.size();
    return QFile::remove(largest) && QFile::rename(edited, largest);
}
