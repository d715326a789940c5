#include "pseudoterminal.h"

#include <QElapsedTimer>
#include <QProcess>

#if !defined(_WIN32)
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace testsupport {

#if defined(_WIN32)

PseudoTerminal::PseudoTerminal(int)
    : failure(QStringLiteral("no pseudo-terminals on Windows"))
{ }

PseudoTerminal::~PseudoTerminal() = default;

QByteArray PseudoTerminal::readAvailable()
{
    return {};
}

PseudoTerminal::Run PseudoTerminal::run(const QString&, const QStringList&, int)
{
    return {};
}

#else

PseudoTerminal::PseudoTerminal(int columns)
{
    termios mode{};
    cfmakeraw(&mode);
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    if (openpty(&master, &slave, nullptr, &mode, &size) != 0) {
        failure = QStringLiteral("openpty: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        master = slave = -1;
        return;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    slavePath = QString::fromLocal8Bit(ttyname(slave));
}

PseudoTerminal::~PseudoTerminal()
{
    if (master >= 0) {
        close(master);
        close(slave);
    }
}

QByteArray PseudoTerminal::readAvailable()
{
    QByteArray data;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) {
            return data;
        }
        data.append(buffer, static_cast<qsizetype>(got));
    }
}

PseudoTerminal::Run PseudoTerminal::run(const QString& program, const QStringList& arguments, int timeoutMs)
{
    Run result;
    if (!isOpen()) {
        return result;
    }
    QProcess process;
    process.setStandardErrorFile(slavePath);
    process.start(program, arguments);
    process.closeWriteChannel();
    QElapsedTimer clock;
    clock.start();
    // Read while it runs: a full terminal buffer would stop the program.
    while (!process.waitForFinished(10) && clock.elapsed() < timeoutMs) {
        result.terminal += readAvailable();
        result.out += process.readAllStandardOutput();
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    } else if (process.exitStatus() == QProcess::NormalExit) {
        result.exitCode = process.exitCode();
    }
    result.terminal += readAvailable();
    result.out += process.readAllStandardOutput();
    return result;
}

#endif

QStringList PseudoTerminal::screenLines(const QByteArray& written)
{
    QStringList lines;
    QString line;
    qsizetype column = 0;
    for (const QChar c : QString::fromUtf8(written)) {
        if (c == QLatin1Char('\n')) {
            lines << line;
            line.clear();
            column = 0;
        } else if (c == QLatin1Char('\r')) {
            column = 0;
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return {};
        } else {
            if (column < line.size()) {
                line[column] = c;
            } else {
                line += c;
            }
            ++column;
        }
    }
    lines << line;
    return lines;
}

} // namespace testsupport
