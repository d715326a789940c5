#pragma once

#include <QString>

// An outcome of the service's own work: true on success; on failure, one sentence saying why.
class ReportStatus
{
public:
    ReportStatus() = default;
    static ReportStatus failure(const QString& why)
    {
        ReportStatus status;
        status.failed = true;
        status.why = why;
        return status;
    }

    bool ok() const { return !failed; }
    explicit operator bool() const { return ok(); }
    const QString& message() const { return why; }

private:
    bool failed = false;
    QString why;
};
