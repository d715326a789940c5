#include "reportserviceprocess.h"

#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QTcpSocket>

#if defined(Q_OS_UNIX)
#include <csignal>
#endif

ReportServiceProcess::~ReportServiceProcess()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool ReportServiceProcess::start(const QString& spoolDir, const QStringList& extraArguments)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        listenPort = testsupport::freeLoopbackPort();
        process.start(testsupport::programPath(QStringLiteral("kv-report-service")),
                      QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(listenPort),
                                  QStringLiteral("--spool"), spoolDir}
                          + extraArguments);
        const QDeadlineTimer deadline(10000);
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            process.waitForReadyRead(100);
            pending += process.readAllStandardOutput();
            const qsizetype end = pending.indexOf('\n');
            if (end >= 0 && pending.startsWith("listening on ")) {
                pending.remove(0, end + 1);
                return true;
            }
        }
        errors += process.readAllStandardError();
        process.kill();
        process.waitForFinished(5000);
        pending.clear();
    }
    return false;
}

void ReportServiceProcess::readOutput()
{
    pending += process.readAllStandardOutput();
    errors += process.readAllStandardError();
    for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
        lines.append(QString::fromUtf8(pending.left(end)));
        pending.remove(0, end + 1);
    }
}

QStringList ReportServiceProcess::waitForLines(int count, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    readOutput();
    while (lines.size() < count && process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        process.waitForReadyRead(50);
        readOutput();
    }
    return lines;
}

int ReportServiceProcess::stop()
{
#if defined(Q_OS_WIN)
    // A console program gets no close message to end on.
    process.kill();
#else
    process.terminate();
#endif
    return waitForExit();
}

#if defined(Q_OS_UNIX)
int ReportServiceProcess::signalAndWait(int signalNumber)
{
    ::kill(static_cast<pid_t>(process.processId()), signalNumber);
    return waitForExit();
}
#endif

int ReportServiceProcess::waitForExit()
{
    if (process.state() == QProcess::NotRunning) {
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    readOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QList<StoredReport> storedReports(const QString& spoolDir)
{
    QList<StoredReport> reports;
    const QDir spool(spoolDir);
    for (const QString& name : spool.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        QFile file(spool.filePath(name + QStringLiteral("/report.json")));
        file.open(QIODevice::ReadOnly);
        reports.append({spool.filePath(name), QJsonDocument::fromJson(file.readAll()).object()});
    }
    return reports;
}

QStringList spoolEntries(const QString& spoolDir)
{
    QStringList entries;
    const QDir spool(spoolDir);
    QDirIterator it(spoolDir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        entries.append(spool.relativeFilePath(it.next()));
    }
    entries.sort();
    return entries;
}

bool writeFully(QTcpSocket& socket, const QByteArray& bytes)
{
    socket.write(bytes);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(10000)) {
            return false;
        }
    }
    return true;
}

bool sendBytes(QTcpSocket& socket, quint16 port, const QByteArray& bytes, bool close)
{
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10000) || !writeFully(socket, bytes)) {
        return false;
    }
    if (close) {
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState && !socket.waitForDisconnected(10000)) {
            return false;
        }
    }
    return true;
}
