#include "fullfilesystem.h"

#include <QFile>
#include <QProcess>

#include <csignal>

namespace {

bool runQuietly(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        if (output) {
            *output = program + " did not finish: " + process.errorString();
        }
        return false;
    }
    if (output) {
        *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool writeUntilFull(QFile& file, qint64 chunkSize)
{
    const QByteArray chunk(chunkSize, 'f');
    for (int round = 0; round < 1 << 20; ++round) {
        if (file.write(chunk) != chunk.size()) {
            return true;
        }
    }
    return false;
}

} // namespace

FullFileSystem::FullFileSystem(const QString& mountOptions)
{
#ifdef Q_OS_LINUX
    if (!mountPoint.isValid()) {
        reason = "cannot create a mount point: " + mountPoint.errorString();
        return;
    }
    QString output;
    mounted = runQuietly("mount", {"-t", "tmpfs", "-o", mountOptions, "tmpfs", mountPoint.path()}, &output);
    if (!mounted) {
        reason = "a small tmpfs cannot be mounted here (needs root): " + output;
    }
#else
    reason = "a full file system is made with a Linux tmpfs";
#endif
}

FullFileSystem::~FullFileSystem()
{
    if (mounted) {
        runQuietly("umount", {mountPoint.path()});
    }
}

bool FullFileSystem::fill(qint64 spare)
{
    QFile filler(filePath("filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        return false;
    }
    // Pages first, then single bytes for whatever a page did not take.
    if (!writeUntilFull(filler, 4096) || !writeUntilFull(filler, 1)) {
        return false;
    }
    if (filler.write("f", 1) == 1) {
        return false;
    }
    return spare == 0 || filler.resize(filler.size() - spare);
}

void FullFileSystem::release()
{
    QFile::remove(filePath("filler"));
}

bool FullFileSystem::useUpFileEntries()
{
    for (int entry = 0; entry < 1 << 16; ++entry) {
        QFile file(filePath(QString("entry-%1").arg(entry)));
        if (!file.open(QIODevice::WriteOnly)) {
            return entry > 0;
        }
    }
    return false;
}

bool FullFileSystem::makeReadOnly()
{
    return mounted && runQuietly("mount", {"-o", "remount,ro", mountPoint.path()});
}

#ifdef Q_OS_LINUX
FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    if (getrlimit(RLIMIT_FSIZE, &saved) != 0) {
        return;
    }
    // Without this the kernel ends the process with SIGXFSZ instead of failing the write.
    savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    limit.rlim_cur = bytes;
    active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (active) {
        setrlimit(RLIMIT_FSIZE, &saved);
    }
    std::signal(SIGXFSZ, savedHandler == SIG_ERR ? SIG_DFL : savedHandler);
}
#endif
