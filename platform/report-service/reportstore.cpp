#include "reportstore.h"

#include "attachmentnames.h"
#include "disksync.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

const QString reportFileName = QStringLiteral("report.json");
const QString incomingPrefix = QStringLiteral(".incoming-");
constexpr int incomingRandomBytes = 8;

QString randomHex(int bytes)
{
    QByteArray random(bytes, Qt::Uninitialized);
    for (char& byte : random) {
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    }
    return QString::fromLatin1(random.toHex());
}

QString writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return QStringLiteral("cannot create %1: %2").arg(path, file.errorString());
    }
    if (file.write(content) != content.size() || !syncFileToDisk(file)) {
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    }
    file.close();
    return file.error() == QFileDevice::NoError ? QString()
                                                : QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
}

} // namespace

ReportStore::ReportStore(const QString& spoolPath)
    : spool(QDir(spoolPath).absolutePath())
{ }

bool ReportStore::prepare(QString* error)
{
    if (!spool.mkpath(QStringLiteral("."))) {
        *error = QStringLiteral("cannot create the spool %1").arg(spool.absolutePath());
        return false;
    }
    const QString probe = incomingPrefix + randomHex(incomingRandomBytes);
    const QString problem = spool.mkdir(probe)
        ? writeFile(spool.filePath(probe + QStringLiteral("/probe")), "probe")
        : QStringLiteral("cannot create a folder in the spool %1").arg(spool.absolutePath());
    QDir(spool.filePath(probe)).removeRecursively();
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    return true;
}

StoreResult ReportStore::store(const ReportPacket& packet, const QDateTime& received)
{
    const QString incoming = incomingPrefix + randomHex(incomingRandomBytes);
    if (!spool.mkdir(incoming)) {
        return {false, {}, QStringLiteral("cannot create a folder in the spool %1").arg(spool.absolutePath())};
    }
    StoreResult result;
    result.error = writeIncoming(spool.filePath(incoming), packet, received);
    if (result.error.isEmpty() && !syncFolderToDisk(spool.filePath(incoming))) {
        result.error = QStringLiteral("cannot write %1 to disk").arg(spool.filePath(incoming));
    }
    if (result.error.isEmpty() && !moveIntoPlace(incoming, received, &result.folder)) {
        result.error = QStringLiteral("cannot rename %1 in the spool %2").arg(incoming, spool.absolutePath());
    }
    if (!result.error.isEmpty()) {
        QDir(spool.filePath(incoming)).removeRecursively();
        return result;
    }
    // The report is in place either way; this makes the rename itself last.
    syncFolderToDisk(spool.absolutePath());
    result.stored = true;
    return result;
}

int ReportStore::removeUnfinished()
{
    // Only names this service makes; a symbolic link is never one of them.
    static const QRegularExpression unfinished(QStringLiteral("^%1[0-9a-f]{%2}$")
                                                   .arg(QRegularExpression::escape(incomingPrefix))
                                                   .arg(incomingRandomBytes * 2));
    int removed = 0;
    const QStringList names = spool.entryList(QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (unfinished.match(name).hasMatch() && QDir(spool.filePath(name)).removeRecursively()) {
            ++removed;
        }
    }
    return removed;
}

QString ReportStore::writeIncoming(const QString& incoming, const ReportPacket& packet, const QDateTime& received)
{
    const QDir folder(incoming);
    AttachmentNames names({reportFileName});
    QJsonArray attachments;
    for (const ReportAttachment& attachment : packet.attachments) {
        const QString file = names.take(attachment.name);
        if (const QString error = writeFile(folder.filePath(file), attachment.content); !error.isEmpty()) {
            return error;
        }
        attachments.append(QJsonObject{{QStringLiteral("name"), attachment.name},
                                       {QStringLiteral("file"), file},
                                       {QStringLiteral("size"), static_cast<qint64>(attachment.content.size())}});
    }
    const QJsonObject report{
        {QStringLiteral("title"), packet.title},
        {QStringLiteral("description"), packet.description},
        {QStringLiteral("os"), packet.os},
        {QStringLiteral("arch"), packet.arch},
        {QStringLiteral("machine_id"),
         packet.machineId.isEmpty() ? QJsonValue(QJsonValue::Null)
                                    : QJsonValue(QString::fromLatin1(packet.machineId.toHex()))},
        {QStringLiteral("received"), received.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("attachments"), attachments},
    };
    return writeFile(folder.filePath(reportFileName), QJsonDocument(report).toJson(QJsonDocument::Indented));
}

bool ReportStore::moveIntoPlace(const QString& incoming, const QDateTime& received, QString* folder)
{
    const QString stamp = received.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString name = stamp + QLatin1Char('-') + randomHex(6);
        if (spool.exists(name)) {
            continue;
        }
        if (spool.rename(incoming, name)) {
            *folder = name;
            return true;
        }
    }
    return false;
}
