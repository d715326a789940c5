#include "terminationsignals.h"

#include <QCoreApplication>

#if defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

std::function<void(const QString&)>& terminationAction()
{
    static std::function<void(const QString&)> action;
    return action;
}

bool terminationRequested = false;

} // namespace

void requestTermination(const QString& request)
{
    if (terminationRequested || !terminationAction()) {
        return;
    }
    terminationRequested = true;
    terminationAction()(request);
}

#if defined(Q_OS_WIN)

namespace {

QString consoleEventName(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
        return QStringLiteral("Ctrl+C");
    case CTRL_BREAK_EVENT:
        return QStringLiteral("Ctrl+Break");
    case CTRL_CLOSE_EVENT:
        return QStringLiteral("the console's close");
    case CTRL_LOGOFF_EVENT:
        return QStringLiteral("the user's logoff");
    case CTRL_SHUTDOWN_EVENT:
        return QStringLiteral("the system's shutdown");
    default:
        return QStringLiteral("console event %1").arg(event);
    }
}

// Runs on a thread of its own: the request goes to the event loop.
BOOL WINAPI onConsoleControl(DWORD event)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [event] { requestTermination(consoleEventName(event)); }, Qt::QueuedConnection);
    // After these the system ends the process as soon as the handler returns: wait for the ordered end instead.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        Sleep(INFINITE);
    }
    return TRUE;
}

} // namespace

void endOnTerminationRequests(std::function<void(const QString& request)> action)
{
    terminationAction() = std::move(action);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

#else

namespace {

int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the byte names the signal, the event loop reads it.
void onSignal(int number)
{
    const int savedErrno = errno;
    const auto byte = static_cast<char>(number);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

QString signalName(int number)
{
    switch (number) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(number);
    }
}

void readSignals()
{
    char bytes[16];
    const auto got = ::read(signalPipe[0], bytes, sizeof bytes);
    if (got > 0) {
        requestTermination(signalName(bytes[0]));
    }
}

} // namespace

void endOnTerminationRequests(std::function<void(const QString& request)> action)
{
    terminationAction() = std::move(action);
    if (::pipe(signalPipe) != 0) {
        return;
    }
    for (const int fd : signalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), &readSignals);
    struct sigaction handler
    { };
    handler.sa_handler = onSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(number, &handler, nullptr);
    }
}

#endif
