#pragma once

#include "attachmentnames.h"
#include "packetsink.h"
#include "reportpacket.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <memory>

// One report being received: a temporary folder of the spool that takes the attachments as they arrive and
// becomes the report's folder only once the whole report is written and on disk. Until then the destructor
// removes the folder, so a report refused, cut or failed at any point leaves nothing.
class IncomingReport : public PacketSink
{
public:
    static constexpr const char* folderPrefix = ".incoming-";
    static constexpr int randomDigits = 16;

    // Creates the temporary folder.
    static std::unique_ptr<IncomingReport> create(const QDir& spool, ReportStatus* status);
    ~IncomingReport() override;
    IncomingReport(const IncomingReport&) = delete;
    IncomingReport& operator=(const IncomingReport&) = delete;

    ReportStatus beginAttachment(const QString& sentName) override;
    ReportStatus writeAttachment(QByteArrayView bytes) override;
    ReportStatus endAttachment() override;

    // Writes report.json and renames the folder into place; the report's folder name in *folder.
    ReportStatus commit(const ReportHeader& header, const QDateTime& received, QString* folder);

private:
    IncomingReport(const QDir& spool, const QString& name);
    ReportStatus writeFile(const QString& name, QByteArrayView content);
    ReportStatus openFile(const QString& fileName);
    ReportStatus closeFile();
    ReportStatus moveIntoPlace(const QDateTime& received, QString* folder);
    QString path() const { return spool.filePath(name); }

    QDir spool;
    QString name;
    AttachmentNames names;
    QJsonArray attachments;
    QFile file;
    QString sentName;
    qint64 written = 0;
    bool committed = false;
};
