#include "reportstore.h"

#include <QRegularExpression>

ReportStore::ReportStore(const QString& spoolPath)
    : spool(QDir(spoolPath).absolutePath())
{ }

ReportStatus ReportStore::prepare()
{
    if (!spool.mkpath(QStringLiteral("."))) {
        return ReportStatus::failure(QStringLiteral("cannot create the spool %1").arg(spool.absolutePath()));
    }
    ReportStatus status;
    // Removed again when it goes out of scope.
    const std::unique_ptr<IncomingReport> probe = begin(&status);
    if (probe) {
        status = probe->beginAttachment(QStringLiteral("probe"));
    }
    if (status) {
        status = probe->writeAttachment("probe");
    }
    if (status) {
        status = probe->endAttachment();
    }
    return status;
}

std::unique_ptr<IncomingReport> ReportStore::begin(ReportStatus* status)
{
    return IncomingReport::create(spool, status);
}

int ReportStore::removeUnfinished()
{
    // Only names this service makes; a symbolic link is never one of them.
    static const QRegularExpression unfinished(
        QStringLiteral("^%1[0-9a-f]{%2}$")
            .arg(QRegularExpression::escape(QLatin1String(IncomingReport::folderPrefix)))
            .arg(IncomingReport::randomDigits));
    int removed = 0;
    const QStringList names = spool.entryList(QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (unfinished.match(name).hasMatch() && QDir(spool.filePath(name)).removeRecursively()) {
            ++removed;
        }
    }
    return removed;
}
