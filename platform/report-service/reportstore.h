#pragma once

#include "incomingreport.h"

#include <QDir>

#include <memory>

// Keeps each report as a folder of the spool: report.json and the attachments. A report is written into a
// temporary folder inside the spool, flushed to disk and renamed into place, so a folder that carries a report's
// name is complete.
class ReportStore
{
public:
    explicit ReportStore(const QString& spoolPath);

    // Creates the spool when needed and proves that it can be written.
    ReportStatus prepare();

    // A report to receive, in a temporary folder of its own; null with *status saying why when there is none.
    std::unique_ptr<IncomingReport> begin(ReportStatus* status);

    // Removes the temporary folders that a run killed in the middle of a report left behind; how many.
    int removeUnfinished();

    QString spoolPath() const { return spool.absolutePath(); }

private:
    QDir spool;
};
