#include "app/logging.h"

#include "app/filesystemutility.h"

#include <QFile>
#include <QMutex>
#include <QStringConverter>
#include <QTextStream>

#include <atomic>
#include <optional>

namespace {

QBasicMutex logMutex;

// Set when the process-wide log is destroyed at exit; messages after that are dropped.
std::atomic_bool logClosed = false;

class LogFile
{
public:
    LogFile()
        : file(FileSystemUtility::instance().appDataDir().absolutePath() + QDir::separator() + "current.log")
    { }

    ~LogFile()
    {
        logClosed = true;
        stream.reset();
        file.close();
    }

    void write(const QString& line, bool flushNow)
    {
        if (!file.isOpen() && !file.open(QIODevice::Append | QIODevice::Text))
            return;
        if (!stream) {
            stream.emplace(&file);
            stream->setEncoding(QStringConverter::Utf8);
        }
        *stream << line << '\n';
        if (flushNow) {
            stream->flush();
            file.flush();
        }
    }

private:
    QFile file;
    std::optional<QTextStream> stream;
};

LogFile& logFile()
{
    static LogFile log;
    return log;
}

} // namespace

void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (logClosed)
        return;
    const QString line = qFormatLogMessage(type, context, message);
    QMutexLocker locker(&logMutex);
    // The process aborts right after a fatal message, without running the destructor that flushes.
    logFile().write(line, type == QtFatalMsg);
}

void installLogMessageHandler()
{
    qSetMessagePattern(QString::fromLatin1(logMessagePattern));
    qInstallMessageHandler(logMessageHandler);
}
