#pragma once

#include <QByteArray>
#include <QDir>
#include <QIODevice>
#include <QString>

// File-system helpers shared by the launcher; holds no data of its own.
class FileSystemUtility
{
public:
    static FileSystemUtility& instance();

    FileSystemUtility(const FileSystemUtility&) = delete;
    FileSystemUtility& operator=(const FileSystemUtility&) = delete;

    // The launcher's data directory (the executable's directory), created when missing.
    QDir appDataDir() const;

    // Total size of the files under path, or -1 when the directory does not exist.
    qint64 directorySize(const QString& path) const;

    // A byte count as Russian text with its unit, such as "1.5 КБ".
    QString formatSize(qulonglong bytes) const;

    // Replaces the file's content with data; the old content stays whole when anything fails.
    // Opens the file in text mode: on Windows each "\n" becomes "\r\n".
    bool writeToFile(const QByteArray& data, const QString& path) const;
    // The same, byte for byte.
    bool writeBytesToFile(const QByteArray& data, const QString& path) const;

    // Whether a new file can be made in the directory, tried with a file that is removed at once: permission
    // bits and QFileInfo::isWritable do not tell on Windows.
    bool canCreateFilesIn(const QDir& directory) const;

    // Tests only: where appDataDir looks instead of the executable's directory; an empty string restores it.
    static void setApplicationDirForTesting(const QString& dir);

private:
    FileSystemUtility() = default;
    bool replaceFile(const QByteArray& data, const QString& path, QIODevice::OpenMode mode) const;
};
