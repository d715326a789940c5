/*
 * Starts external programs synchronously and turns each outcome into a Run that a test can check
 * and print. A program that cannot start, crashes or times out ends with exit code -1, so
 * comparing exitCode is enough.
 */
#include "installrun.h"

#include <QProcess>

namespace installtest {

Run run(const QString& program, const QStringList& arguments, int timeoutMs, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted()) {
        result.err = "cannot start " + program.toUtf8();
        return result;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // The killed process must be reaped before its exit status and remaining output are read
        // below.
        process.waitForFinished();
        result.err = "timed out: ";
    }
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = result.crashed ? -1 : process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err += process.readAllStandardError();
    return result;
}

QString describe(const Run& run)
{
    // The two-argument arg() fills %2 and %3 in one pass, so a "%3" inside the captured output is
    // left alone.
    return QStringLiteral("exit %1\nstdout: %2\nstderr: %3")
        .arg(run.exitCode)
        .arg(QString::fromUtf8(run.out.right(2000)), QString::fromUtf8(run.err.right(2000)));
}

// Stops at the first failing component and returns its run.
Run installComponents(const QString& prefix, const QStringList& components)
{
    Run all;
    for (const QString& component : components) {
        all = run(cmakePath(), {"--install", buildDir(), "--prefix", prefix, "--component", component});
        if (all.exitCode != 0) {
            break;
        }
    }
    return all;
}

QString cmakePath()
{
    return QStringLiteral(KORVANE_CMAKE);
}

QString cpackPath()
{
    return QStringLiteral(KORVANE_CPACK);
}

QString buildDir()
{
    return QStringLiteral(KORVANE_BUILD_DIR);
}

} // namespace installtest
