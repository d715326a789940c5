// Child process of tst_log: logs as the launcher does, in a data directory given on the command line.
//   logchild <data directory> <scenario> [argument]
// A data directory of "-" leaves the directory to the launcher: the one that holds this executable.

#include "app/filesystemutility.h"
#include "app/logging.h"
#include "app/startup.h"
#include "app/windowbuf.h"

#include <QDebug>
#include <QDir>
#include <QStyle>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <thread>

namespace {

// Both threads log at the same time. Each line carries its thread's letter, a running number and
// 200 copies of that letter, so mixed or lost lines can be recognised in the log.
void logFromTwoThreads(int linesEach)
{
    const auto writeLines = [linesEach](char tag) {
        const QString filler(200, QChar::fromLatin1(tag));
        for (int i = 0; i < linesEach; ++i) {
            qDebug().noquote() << QString::fromLatin1(&tag, 1) << i << filler;
        }
    };
    std::thread first(writeLines, 'A');
    std::thread second(writeLines, 'B');
    // Both joins are required: destroying a joinable std::thread terminates the process.
    first.join();
    second.join();
}

int runScenario(const QString& dataDir, const QString& scenario, const QString& argument)
{
    if (scenario == "message") {
        qDebug().noquote() << argument;
    } else if (scenario == "types") {
        qDebug("a debug line");
        qInfo("an info line");
        qWarning("a warning line");
        qCritical("a critical line");
    } else if (scenario == "threads") {
        logFromTwoThreads(argument.toInt());
    } else if (scenario == "windowbuf") {
        windowbuf buffer;
        std::ostream stream(&buffer);
        // std::endl ends the line and also flushes the stream into the buffer.
        stream << "abc" << std::endl;
    } else if (scenario == "fatal") {
        qDebug("before the fatal message");
        // qFatal ends the process abnormally, so this scenario does not reach the return below.
        qFatal("the fatal message");
    } else if (scenario == "then-wait") {
        // Logs, says so on standard output, then waits to be killed.
        for (int i = 0; i < argument.toInt(); ++i) {
            qDebug("line %d before the kill", i);
        }
        std::puts("logged");
        // Standard output to a pipe is block-buffered; without the flush a waiting parent would
        // not see the word until exit.
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(60));
    } else if (scenario == "retry") {
        qDebug("lost while the file cannot be opened");
        // Works when current.log is an empty directory, which blocks opening a file of that name;
        // rmdir removes it between the two messages.
        QDir(dataDir).rmdir("current.log");
        qDebug("written once the file can be opened");
    } else {
        return 2;
    }
    return 0;
}

} // namespace

// Exit codes tell the parent what happened: 0 for a finished scenario, 2 for missing arguments or
// an unknown scenario, 3 for an unexpected widget style.
int main(int argc, char** argv)
{
    if (argc < 3) {
        return 2;
    }
    const QString dataDir = QString::fromLocal8Bit(argv[1]);
    const QString scenario = QString::fromLocal8Bit(argv[2]);
    // The directory must be chosen before the first message is logged.
    if (dataDir != "-") {
        FileSystemUtility::setApplicationDirForTesting(dataDir);
    }

    // Handled apart from runScenario because it has to log before the application object exists.
    if (scenario == "before-application") {
        installLogMessageHandler();
        qDebug("before the application exists");
    }
    // Held until main returns, so the application outlives the scenario.
    const auto application = startLauncherApplication(argc, argv);
    if (QApplication::style()->name().compare("windows", Qt::CaseInsensitive) != 0) {
        return 3;
    }
    if (scenario == "before-application") {
        qDebug("after the application exists");
        return 0;
    }
    return runScenario(dataDir, scenario, argc > 3 ? QApplication::arguments().at(3) : QString());
}
