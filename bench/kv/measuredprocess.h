#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// One run of a program, timed, with the peak resident memory of the process itself (where the platform tells).
struct Measurement
{
    int exitCode = -1;
    double seconds = 0;
    qint64 peakRssKiB = -1; // -1: not known
    QByteArray standardError;
    explicit operator bool() const { return exitCode == 0; }
};

Measurement runMeasured(const QString& program, const QStringList& arguments, const QString& workingDirectory = {},
                        const QString& standardOutputFile = {});

// A shell pipeline (zstd -dc ... | tar -x), timed as a whole.
Measurement runShell(const QString& command, const QString& workingDirectory = {});
