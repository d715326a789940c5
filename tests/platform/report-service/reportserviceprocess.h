#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QStringList>

class QTcpSocket;

// The real kv-report-service, started on a free loopback port with its spool in a folder the test owns.
class ReportServiceProcess
{
public:
    ReportServiceProcess() = default;
    ~ReportServiceProcess();
    ReportServiceProcess(const ReportServiceProcess&) = delete;
    ReportServiceProcess& operator=(const ReportServiceProcess&) = delete;

    // Starts it and waits until it listens.
    bool start(const QString& spoolDir, const QStringList& extraArguments = {});
    quint16 port() const { return listenPort; }

    // The lines it printed after it started listening, waiting until there are at least `count` of them.
    QStringList waitForLines(int count, int timeoutMs = 20000);

    // Ends it (SIGTERM; on Windows it is killed) and returns its exit status (-1 when it did not exit normally).
    int stop();
#if defined(Q_OS_UNIX)
    // Sends a signal and returns the exit status as stop() does.
    int signalAndWait(int signalNumber);
#endif

    QString standardError() const
    {
        return QString::fromUtf8(errors);
    }

private:
    void readOutput();
    int waitForExit();

    QProcess process;
    quint16 listenPort = 0;
    QByteArray pending;
    QByteArray errors;
    QStringList lines;
};

struct StoredReport
{
    QString folder; // absolute path of the report's folder
    QJsonObject json;
};

// The reports in a spool, ordered by their folder names; folders that are still being written are not reports.
QList<StoredReport> storedReports(const QString& spoolDir);

// Every entry of the spool folder, hidden ones included, recursively, relative to the spool.
QStringList spoolEntries(const QString& spoolDir);

// Writes bytes and waits until the socket has handed all of them over.
bool writeFully(QTcpSocket& socket, const QByteArray& bytes);

// Connects to the service on 127.0.0.1, sends the bytes, and closes the connection when asked to.
bool sendBytes(QTcpSocket& socket, quint16 port, const QByteArray& bytes, bool close);
