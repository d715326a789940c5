#pragma once

#include "reportstatus.h"

#include <QByteArrayView>
#include <QString>

// Where a packet's attachments go while they arrive.
class PacketSink
{
public:
    virtual ~PacketSink() = default;

    virtual ReportStatus beginAttachment(const QString& sentName) = 0;
    virtual ReportStatus writeAttachment(QByteArrayView bytes) = 0;
    virtual ReportStatus endAttachment() = 0;
};
