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

    // Each line is handed to the system as it is logged, so a crash or a kill loses at most the line being
    // written. No fsync: the system keeps what it was handed even when the process dies.
    void write(const QString& line)
    {
        if (!file.isOpen() && !file.open(QIODevice::Append | QIODevice::Text)) {
            return;
        }
        if (!stream) {
            stream.emplace(&file);
            stream->setEncoding(QStringConverter::Utf8);
        }
        *stream << line << '\n';
        stream->flush();
        file.flush();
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
    if (logClosed) {
        return;
    }
    const QString line = qFormatLogMessage(type, context, message);
    QMutexLocker locker(&logMutex);
    logFile().write(line);
}

void installLogMessageHandler()
{
    qSetMessagePattern(QString::fromLatin1(logMessagePattern));
    qInstallMessageHandler(logMessageHandler);
}
