#pragma once

#include <QSet>
#include <QString>

// Turns the names a packet gives its attachments into file names that stay inside the report's folder on any
// system: no separators, no "..", no device names, nothing empty, and no two alike (compared without case).
class AttachmentNames
{
public:
    // Names that attachments may not take, such as the report's own file.
    explicit AttachmentNames(const QStringList& reserved = {});

    QString take(const QString& sentName);

private:
    QSet<QString> used;
};

// The name alone made safe, before duplicates are considered.
QString safeFileName(const QString& sentName);
