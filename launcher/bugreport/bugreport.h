#pragma once

#include <QString>
#include <QStringList>

// One bug report as the report page hands it to the sender.
struct BugReport
{
    QString header;
    QString body;
    QStringList attachments;
};
