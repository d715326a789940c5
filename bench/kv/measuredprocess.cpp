#include "measuredprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>
#endif

#if defined(Q_OS_UNIX)
// fork and wait4 rather than QProcess: the rusage of exactly this child gives its peak resident memory.
Measurement runMeasured(const QString& program, const QStringList& arguments, const QString& workingDirectory,
                        const QString& standardOutputFile)
{
    Measurement result;
    QTemporaryFile errors;
    if (!errors.open()) {
        return result;
    }
    // Resolved here: the forked child may only make async-signal-safe calls.
    const QString resolved = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    std::vector<QByteArray> storage;
    storage.push_back(resolved.toLocal8Bit());
    for (const QString& argument : arguments) {
        storage.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> argv;
    for (QByteArray& item : storage) {
        argv.push_back(item.data());
    }
    argv.push_back(nullptr);
    const QByteArray directory = workingDirectory.toLocal8Bit();
    const QByteArray output = standardOutputFile.isEmpty() ? QByteArray("/dev/null") : standardOutputFile.toLocal8Bit();

    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || (!directory.isEmpty() && chdir(directory.constData()) != 0)) {
            _exit(127);
        }
        dup2(out, 1);
        dup2(errors.handle(), 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) {
        return result;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peakRssKiB = usage.ru_maxrss; // KiB on Linux
    QFile readBack(errors.fileName());
    if (readBack.open(QIODevice::ReadOnly)) {
        result.standardError = readBack.readAll();
    }
    return result;
}

Measurement runShell(const QString& command, const QString& workingDirectory)
{
    return runMeasured(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}, workingDirectory);
}
#else
Measurement runMeasured(const QString& program, const QStringList& arguments, const QString& workingDirectory,
                        const QString& standardOutputFile)
{
    Measurement result;
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    if (!standardOutputFile.isEmpty()) {
        process.setStandardOutputFile(standardOutputFile);
    }
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    process.waitForFinished(-1);
    result.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardError = process.readAllStandardError();
    return result;
}

Measurement runShell(const QString& command, const QString& workingDirectory)
{
    return runMeasured(QStringLiteral("cmd"), {QStringLiteral("/c"), command}, workingDirectory);
}
#endif
