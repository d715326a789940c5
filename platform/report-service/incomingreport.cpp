#include "incomingreport.h"

#include <kvsys/file.h>
#include <kvsys/randomhex.h>
#include <kvsys/utf8path.h>

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString reportFileName = QStringLiteral("report.json");

QString randomName(int digits)
{
    return QString::fromStdString(kvsys::randomHex(static_cast<std::size_t>(digits)));
}

std::filesystem::path nativePath(const QString& path)
{
    const QByteArray utf8 = path.toUtf8();
    return kvsys::pathFromUtf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

} // namespace

std::unique_ptr<IncomingReport> IncomingReport::create(const QDir& spool, ReportStatus* status)
{
    const QString name = QLatin1String(folderPrefix) + randomName(randomDigits);
    if (!spool.mkdir(name)) {
        *status = ReportStatus::failure(QStringLiteral("cannot create a folder in the spool %1").arg(spool.path()));
        return nullptr;
    }
    *status = {};
    return std::unique_ptr<IncomingReport>(new IncomingReport(spool, name));
}

IncomingReport::IncomingReport(const QDir& spoolDir, const QString& folderName)
    : spool(spoolDir)
    , name(folderName)
    , names({reportFileName})
{ }

IncomingReport::~IncomingReport()
{
    if (!committed) {
        file.close();
        QDir(path()).removeRecursively();
    }
}

ReportStatus IncomingReport::beginAttachment(const QString& attachmentName)
{
    sentName = attachmentName;
    written = 0;
    return openFile(names.take(attachmentName));
}

ReportStatus IncomingReport::writeAttachment(QByteArrayView bytes)
{
    if (file.write(bytes.data(), bytes.size()) != bytes.size()) {
        return ReportStatus::failure(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
    }
    written += bytes.size();
    return {};
}

ReportStatus IncomingReport::endAttachment()
{
    if (const ReportStatus closed = closeFile(); !closed) {
        return closed;
    }
    attachments.append(QJsonObject{{QStringLiteral("name"), sentName},
                                   {QStringLiteral("file"), QFileInfo(file.fileName()).fileName()},
                                   {QStringLiteral("size"), written}});
    return {};
}

ReportStatus IncomingReport::commit(const ReportHeader& header, const QDateTime& received, QString* folder)
{
    const QJsonObject report{
        {QStringLiteral("title"), header.title},
        {QStringLiteral("description"), header.description},
        {QStringLiteral("os"), header.os},
        {QStringLiteral("arch"), header.arch},
        {QStringLiteral("machine_id"),
         header.machineId.isEmpty() ? QJsonValue(QJsonValue::Null)
                                    : QJsonValue(QString::fromLatin1(header.machineId.toHex()))},
        {QStringLiteral("received"), received.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("attachments"), attachments},
    };
    if (const ReportStatus wrote = writeFile(reportFileName, QJsonDocument(report).toJson(QJsonDocument::Indented));
        !wrote) {
        return wrote;
    }
    if (!kvsys::syncDirectory(nativePath(path()))) {
        return ReportStatus::failure(QStringLiteral("cannot write %1 to disk").arg(path()));
    }
    if (const ReportStatus moved = moveIntoPlace(received, folder); !moved) {
        return moved;
    }
    // The report is in place either way; this makes the rename itself last.
    kvsys::syncDirectory(nativePath(spool.path()));
    return {};
}

ReportStatus IncomingReport::writeFile(const QString& fileName, QByteArrayView content)
{
    if (const ReportStatus opened = openFile(fileName); !opened) {
        return opened;
    }
    if (const ReportStatus wrote = writeAttachment(content); !wrote) {
        return wrote;
    }
    return closeFile();
}

ReportStatus IncomingReport::openFile(const QString& fileName)
{
    file.setFileName(QDir(path()).filePath(fileName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        return ReportStatus::failure(QStringLiteral("cannot create %1: %2").arg(file.fileName(), file.errorString()));
    }
    return {};
}

// Closes the file and waits until its bytes are on disk.
ReportStatus IncomingReport::closeFile()
{
    file.close();
    if (file.error() != QFileDevice::NoError) {
        return ReportStatus::failure(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
    }
    if (!kvsys::syncFile(nativePath(file.fileName()))) {
        return ReportStatus::failure(QStringLiteral("cannot write %1 to disk").arg(file.fileName()));
    }
    return {};
}

ReportStatus IncomingReport::moveIntoPlace(const QDateTime& received, QString* folder)
{
    const QString stamp = received.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString candidate = stamp + QLatin1Char('-') + randomName(12);
        if (spool.exists(candidate)) {
            continue;
        }
        if (spool.rename(name, candidate)) {
            committed = true;
            *folder = candidate;
            return {};
        }
    }
    return ReportStatus::failure(QStringLiteral("cannot rename %1 in the spool %2").arg(name, spool.path()));
}
