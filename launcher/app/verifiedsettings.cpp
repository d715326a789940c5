#include "app/verifiedsettings.h"

#include "app/filesystemutility.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QTemporaryFile>

namespace {

std::optional<QByteArray> fileContent(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

// As the store reads it: the file's text converted to the type held in memory.
bool sameValue(const QVariant& held, QVariant stored)
{
    if (!held.isValid()) {
        return !stored.isValid();
    }
    if (stored.metaType() != held.metaType()) {
        stored.convert(held.metaType());
    }
    return stored == held;
}

QVariantMap allValues(const QSettings& settings)
{
    QVariantMap values;
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys) {
        values.insert(key, settings.value(key));
    }
    return values;
}

// The keys of an INI text as Qt reads them, from a copy under another name: the objects of one process share
// Qt's reading of a path.
std::optional<QVariantMap> iniValues(const QByteArray& text)
{
    QTemporaryFile copy(QDir::tempPath() + "/korvane-settings-XXXXXX.ini");
    if (!copy.open() || copy.write(text) != text.size() || !copy.flush()) {
        return std::nullopt;
    }
    copy.close();
    const QSettings parsed(copy.fileName(), QSettings::IniFormat);
    if (parsed.status() != QSettings::NoError) {
        return std::nullopt;
    }
    return allValues(parsed);
}

bool restoreFile(const QString& path, const std::optional<QByteArray>& previous)
{
    if (!previous) {
        return QFile::remove(path) || !QFile::exists(path);
    }
    return FileSystemUtility::instance().writeBytesToFile(*previous, path);
}

} // namespace

VerifiedSettings::VerifiedSettings(const QString& fileName)
    : QSettings(fileName, QSettings::IniFormat)
    , lastSeenContent(fileContent(fileName))
{ }

VerifiedSettings::~VerifiedSettings()
{
    syncKeepingGoodFile(AfterFailure::Drop);
}

void VerifiedSettings::setValue(const QString& key, const QVariant& value)
{
    QSettings::setValue(key, value);
    ownWrites.insert(group().isEmpty() ? key : group() + '/' + key, value);
    // A new value is worth another try, also after a failed write.
    writeFailed = false;
}

bool VerifiedSettings::event(QEvent* event)
{
    if (event->type() != QEvent::UpdateRequest) {
        return QSettings::event(event);
    }
    // After a failed write the changes wait for the next change or the end, instead of failing again at once.
    if (!writeFailed) {
        writeFailed = !syncKeepingGoodFile(AfterFailure::KeepPending);
    }
    return true;
}

QVariantMap VerifiedSettings::currentValues() const
{
    return allValues(*this);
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

std::optional<QVariantMap> VerifiedSettings::othersExpected(const std::optional<QByteArray>& previous) const
{
    std::optional<QVariantMap> values;
    if (previous == lastSeenContent) {
        values = currentValues();
    } else if (previous) {
        values = iniValues(*previous);
    } else {
        values = QVariantMap();
    }
    if (values) {
        for (auto it = ownWrites.cbegin(); it != ownWrites.cend(); ++it) {
            values->remove(it.key());
        }
    }
    return values;
}

bool VerifiedSettings::fileHolds(const QVariantMap& expected) const
{
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (!sameValue(it.value(), value(it.key()))) {
            return false;
        }
    }
    return true;
}

bool VerifiedSettings::syncKeepingGoodFile(AfterFailure afterFailure)
{
    // After a restore that failed the file on disk is the damaged one: the good bytes are still held here.
    const std::optional<QByteArray> previous = restorePending ? goodContent : fileContent(fileName());
    // What someone else wrote since this process last saw the file stays, and must survive the write.
    const std::optional<QVariantMap> others = othersExpected(previous);
    if (previous != lastSeenContent) {
        rereadFile(); // Qt merges into the file on disk only when it notices the change.
    } else {
        sync();
    }
    const std::optional<QByteArray> written = fileContent(fileName());
    if (!restorePending && written == previous) {
        lastSeenContent = written;
        ownWrites.clear();
        return true;
    }

    rereadFile();
    if (fileHolds(ownWrites) && (!others || fileHolds(*others))) {
        restorePending = false;
        lastSeenContent = fileContent(fileName());
        ownWrites.clear();
        return true;
    }

    qDebug() << "Settings file was written incompletely, the previous one is kept:" << fileName();
    restorePending = !restoreFile(fileName(), previous);
    if (restorePending) {
        qDebug() << "Failed to restore the settings file" << fileName();
        goodContent = previous;
    }
    rereadFile();
    lastSeenContent = fileContent(fileName());
    if (afterFailure == AfterFailure::KeepPending) {
        for (auto it = ownWrites.cbegin(); it != ownWrites.cend(); ++it) {
            QSettings::setValue(it.key(), it.value());
        }
    }
    return false;
}
