#include "app/filesystemutility.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDirIterator>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QTemporaryFile>

#include <iterator>
#include <optional>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

QBasicMutex dataDirMutex;
std::optional<QDir> cachedDataDir;
QString applicationDirOverride;

// Without an application object Qt cannot name the executable's directory (it warns on the console and gives
// nothing), so ask the system: a message logged before the application exists still lands next to the executable.
QString executableDirWithoutApplication()
{
#if defined(Q_OS_WIN)
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    if (length > 0 && length < std::size(buffer)) {
        return QFileInfo(QString::fromWCharArray(buffer, int(length))).absolutePath();
    }
#elif defined(Q_OS_LINUX)
    const QString target = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!target.isEmpty()) {
        return QFileInfo(target).absolutePath();
    }
#endif
    return QDir::currentPath();
}

QString applicationDir()
{
    {
        QMutexLocker locker(&dataDirMutex);
        if (!applicationDirOverride.isEmpty()) {
            return applicationDirOverride;
        }
    }
    if (QCoreApplication::instance()) {
        return QCoreApplication::applicationDirPath();
    }
    return executableDirWithoutApplication();
}

} // namespace

FileSystemUtility& FileSystemUtility::instance()
{
    static FileSystemUtility utility;
    return utility;
}

QDir FileSystemUtility::appDataDir() const
{
    std::optional<QDir> cached;
    {
        QMutexLocker locker(&dataDirMutex);
        cached = cachedDataDir;
    }
    if (cached && !cached->isEmpty()) {
        return *cached;
    }

    const QDir dir(applicationDir());
    QDir().mkpath(dir.absolutePath());
    QMutexLocker locker(&dataDirMutex);
    cachedDataDir = dir;
    return dir;
}

void FileSystemUtility::setApplicationDirForTesting(const QString& dir)
{
    QMutexLocker locker(&dataDirMutex);
    applicationDirOverride = dir;
    cachedDataDir.reset();
}

qint64 FileSystemUtility::directorySize(const QString& path) const
{
    if (!QDir(path).exists()) {
        return -1;
    }
    qint64 total = 0;
    QDirIterator it(path, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isFile()) {
            total += info.size();
        }
    }
    return total;
}

QString FileSystemUtility::formatSize(qulonglong bytes) const
{
    constexpr qulonglong kibibyte = 1024;
    constexpr qulonglong mebibyte = 1024 * kibibyte;
    constexpr qulonglong gibibyte = 1024 * mebibyte;
    const double value = double(bytes);
    if (bytes > gibibyte) {
        return QString::number(value / double(gibibyte), 'f', 2) + " ГБ";
    }
    if (bytes > mebibyte) {
        return QString::number(value / double(mebibyte), 'f', 2) + " МБ";
    }
    if (bytes <= kibibyte) {
        return QString::number(bytes) + " байт";
    }
    return QString::number(value / double(kibibyte), 'f', 1) + " КБ";
}

bool FileSystemUtility::writeToFile(const QByteArray& data, const QString& path) const
{
    return replaceFile(data, path, QIODevice::Text);
}

bool FileSystemUtility::canCreateFilesIn(const QDir& directory) const
{
    QTemporaryFile probe(directory.absoluteFilePath(".write-probe-XXXXXX"));
    return probe.open();
}

bool FileSystemUtility::writeBytesToFile(const QByteArray& data, const QString& path) const
{
    return replaceFile(data, path, {});
}

bool FileSystemUtility::replaceFile(const QByteArray& data, const QString& path, QIODevice::OpenMode mode) const
{
    QSaveFile file(path);
    // Unbuffered, and every step checked: a buffered QSaveFile whose last flush fails (disk full) still
    // commits, replacing the old file with a truncated one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered | mode)) {
        qDebug() << "Failed to open an output file" << path;
        return false;
    }
    const bool written = file.write(data) == data.size() && file.flush() && file.error() == QFileDevice::NoError;
    if (!written) {
        file.cancelWriting();
    }
    if (!file.commit() || !written) {
        qDebug() << "Failed to write an output file" << path;
        return false;
    }
    return true;
}
