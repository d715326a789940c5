#include "app/verifiedsettings.h"

#include "app/filesystemutility.h"

#include <QDateTime>
#include <QDebug>
#include <QEvent>
#include <QFile>

namespace {

std::optional<QByteArray> fileContent(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// As the store reads it: the file's text converted to the type held in memory.
bool sameValue(const QVariant& held, QVariant stored)
{
    if (!held.isValid())
        return !stored.isValid();
    if (stored.metaType() != held.metaType())
        stored.convert(held.metaType());
    return stored == held;
}

bool sameValues(const QVariantMap& held, const QVariantMap& stored)
{
    if (held.keys() != stored.keys())
        return false;
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        if (!sameValue(it.value(), stored.value(it.key())))
            return false;
    }
    return true;
}

bool restoreFile(const QString& path, const std::optional<QByteArray>& previous)
{
    if (!previous)
        return QFile::remove(path) || !QFile::exists(path);
    return FileSystemUtility::instance().writeBytesToFile(*previous, path);
}

} // namespace

VerifiedSettings::VerifiedSettings(const QString& fileName)
    : QSettings(fileName, QSettings::IniFormat)
{ }

VerifiedSettings::~VerifiedSettings()
{
    syncKeepingGoodFile(AfterFailure::Drop);
}

bool VerifiedSettings::event(QEvent* event)
{
    if (event->type() != QEvent::UpdateRequest)
        return QSettings::event(event);
    // After a failed write the changes wait for the last write, at the end, instead of failing again at once.
    if (!writeFailed)
        writeFailed = !syncKeepingGoodFile(AfterFailure::KeepPending);
    return true;
}

QVariantMap VerifiedSettings::currentValues() const
{
    QVariantMap values;
    const QStringList keys = allKeys();
    for (const QString& key : keys)
        values.insert(key, value(key));
    return values;
}

void VerifiedSettings::rereadFile()
{
    // Qt parses the file again only when its size or modification time differ from what it recorded; the
    // time is set back afterwards (two seconds: coarse file systems keep the time in two-second steps).
    QFile file(fileName());
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        sync();
        return;
    }
    const QDateTime modified = file.fileTime(QFileDevice::FileModificationTime);
    file.setFileTime(modified.addSecs(-2), QFileDevice::FileModificationTime);
    sync();
    file.setFileTime(modified, QFileDevice::FileModificationTime);
}

bool VerifiedSettings::syncKeepingGoodFile(AfterFailure afterFailure)
{
    // After a restore that failed the file on disk is the damaged one: the good bytes are still held here.
    const std::optional<QByteArray> previous = restorePending ? goodContent : fileContent(fileName());
    const QVariantMap written = currentValues();
    sync();
    if (!restorePending && fileContent(fileName()) == previous)
        return true;

    rereadFile();
    if (sameValues(written, currentValues())) {
        restorePending = false;
        return true;
    }

    qDebug() << "Settings file was written incompletely, the previous one is kept:" << fileName();
    restorePending = !restoreFile(fileName(), previous);
    if (restorePending) {
        qDebug() << "Failed to restore the settings file" << fileName();
        goodContent = previous;
    }
    rereadFile();
    if (afterFailure == AfterFailure::KeepPending) {
        for (auto it = written.cbegin(); it != written.cend(); ++it)
            setValue(it.key(), it.value());
    }
    return false;
}
