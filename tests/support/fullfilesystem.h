#pragma once

#include <QString>
#include <QTemporaryDir>

// A tiny tmpfs mounted for one test, which fill() takes to its last byte so that writes fail for lack of
// space, as on a full disk. Mounting needs root on Linux (tests run as root in CI); elsewhere isMounted() is
// false and skipReason() says why.
class FullFileSystem
{
public:
    // Options for mount's -o, such as a limit on the number of files ("nr_inodes=").
    explicit FullFileSystem(const QString& mountOptions = QStringLiteral("size=64k"));
    ~FullFileSystem();
    FullFileSystem(const FullFileSystem&) = delete;
    FullFileSystem& operator=(const FullFileSystem&) = delete;

    bool isMounted() const { return mounted; }
    QString skipReason() const { return reason; }
    QString path() const { return mountPoint.path(); }
    QString filePath(const QString& name) const { return mountPoint.filePath(name); }

    // Takes all the free space with a filler file, then gives spare bytes back (a page holds one small file).
    bool fill(qint64 spare = 0);
    // Deletes the filler file, so there is room again.
    void release();
    // Makes empty files until no new one can be made (the mount's file limit); what exists can still grow.
    bool useUpFileEntries();
    // Mounts the file system again read-only.
    bool makeReadOnly();

private:
    QTemporaryDir mountPoint;
    bool mounted = false;
    QString reason;
};

#ifdef Q_OS_LINUX
#include <sys/resource.h>

// While it lives, a write that would make a regular file of this process longer than the limit fails
// (EFBIG), as a write on a full disk does; needs no privileges.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool isActive() const { return active; }

private:
    rlimit saved{};
    bool active = false;
    void (*savedHandler)(int) = nullptr;
};
#endif
