#pragma once

#include "reportpacket.h"

#include <QDateTime>
#include <QDir>

struct StoreResult
{
    bool stored = false;
    QString folder; // the report's folder name inside the spool
    QString error;
};

// Keeps each report as a folder of the spool: report.json and the attachments. A report is written into a
// temporary folder inside the spool, flushed to disk and renamed into place, so a folder that carries a report's
// name is complete.
class ReportStore
{
public:
    explicit ReportStore(const QString& spoolPath);

    // Creates the spool when needed and proves that it can be written.
    bool prepare(QString* error);

    StoreResult store(const ReportPacket& packet, const QDateTime& received);

    // Removes the temporary folders that a run killed in the middle of a report left behind; how many.
    int removeUnfinished();

    QString spoolPath() const { return spool.absolutePath(); }

private:
    QString writeIncoming(const QString& incoming, const ReportPacket& packet, const QDateTime& received);
    bool moveIntoPlace(const QString& incoming, const QDateTime& received, QString* folder);

    QDir spool;
};
