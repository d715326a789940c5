#pragma once

#include <QSettings>
#include <QVariantMap>

#include <optional>

// QSettings on an INI file that a failed write never damages. Qt 6.4 commits its save file even when the last
// write failed (disk full), replacing a good file with a truncated one; so after each write of Qt's the file is
// read back, and when it does not hold what was written, the previous file is put back. Only the keys this
// process set are checked and kept pending: a key someone else changed in the file (by hand, or another
// launcher) is left as they wrote it, unless this process sets it again later.
class VerifiedSettings : public QSettings
{
public:
    explicit VerifiedSettings(const QString& fileName);
    ~VerifiedSettings() override;

    // QSettings::setValue, remembered until the file is seen to hold it. Not virtual in QSettings: call it
    // through a VerifiedSettings.
    void setValue(const QString& key, const QVariant& value);

protected:
    bool event(QEvent* event) override;

private:
    enum class AfterFailure { KeepPending, Drop };

    // Writes the pending changes as Qt would at this point; false when the file had to be put back.
    bool syncKeepingGoodFile(AfterFailure afterFailure);
    // What the file must hold after the write besides this process's own keys; none when that cannot be told.
    std::optional<QVariantMap> othersExpected(const std::optional<QByteArray>& previous) const;
    bool fileHolds(const QVariantMap& others) const;
    QVariantMap currentValues() const;
    // Makes Qt parse the file on disk again instead of trusting what it believes it wrote.
    void rereadFile();

    // Keys this process set that the file has not been seen to hold yet, with their full names.
    QVariantMap ownWrites;
    // The file as this process last saw it; another content means someone else wrote it meanwhile.
    std::optional<QByteArray> lastSeenContent;
    bool writeFailed = false;
    bool restorePending = false;
    std::optional<QByteArray> goodContent;
};
