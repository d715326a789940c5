#pragma once

#include <QSettings>
#include <QVariantMap>

#include <optional>

// QSettings on an INI file that a failed write never damages. Qt 6.4 commits its save file even when the last
// write failed (disk full), replacing a good file with a truncated one; so after each write of Qt's the file is
// read back, and when it does not hold the values written, the previous file is put back. The values stay
// pending in memory and are written again at the end.
class VerifiedSettings : public QSettings
{
public:
    explicit VerifiedSettings(const QString& fileName);
    ~VerifiedSettings() override;

protected:
    bool event(QEvent* event) override;

private:
    enum class AfterFailure { KeepPending, Drop };

    // Writes the pending changes as Qt would at this point; false when the file had to be put back.
    bool syncKeepingGoodFile(AfterFailure afterFailure);
    QVariantMap currentValues() const;
    // Makes Qt parse the file on disk again instead of trusting what it believes it wrote.
    void rereadFile();

    bool writeFailed = false;
    bool restorePending = false;
    std::optional<QByteArray> goodContent;
};
