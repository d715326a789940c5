#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace installtest {

struct Run
{
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end (at most timeoutMs); the output is kept for the failure message.
Run run(const QString& program, const QStringList& arguments, int timeoutMs = 120000,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
QString describe(const Run& run);

// cmake --install of this build's components into prefix.
Run installComponents(const QString& prefix, const QStringList& components);
QString cmakePath();
QString cpackPath();
QString buildDir();

} // namespace installtest
