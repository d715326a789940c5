#pragma once

#include "bugreportlimits.h"
#include "reportstatus.h"

#include <QByteArray>
#include <QString>

// What the launcher's report page can send, and the bytes that allows on the wire.
namespace reportlimits {
using bugreportlimits::maxAttachments;
using bugreportlimits::maxAttachmentSize;
using bugreportlimits::maxDescriptionUnits;
using bugreportlimits::maxTitleUnits;
// Valid UTF-8 takes at most three bytes per UTF-16 code unit; anything longer cannot decode within the limit.
constexpr qint64 maxTitleBytes = 3 * maxTitleUnits;
constexpr qint64 maxDescriptionBytes = 3 * maxDescriptionUnits;
constexpr qint64 maxSystemTextBytes = 1024;
constexpr qint64 maxMachineIdBytes = 1024;
constexpr qint64 maxNameBytes = 1024;

constexpr qint64 lengthFieldSize = 8;
constexpr qint64 fieldHeaderSize = 4;
constexpr qint64 minPacketSize = lengthFieldSize + 1 + 5 * fieldHeaderSize;
constexpr qint64 maxPacketSize = lengthFieldSize + 1 + (fieldHeaderSize + maxTitleBytes)
    + (fieldHeaderSize + maxDescriptionBytes) + 2 * (fieldHeaderSize + maxSystemTextBytes)
    + (fieldHeaderSize + maxMachineIdBytes) + maxAttachments * (2 * fieldHeaderSize + maxNameBytes + maxAttachmentSize);
} // namespace reportlimits

// The fields of a packet before its attachments; the attachments go to disk as they arrive.
struct ReportHeader
{
    QString title;
    QString description;
    QString os;
    QString arch;
    QByteArray machineId; // empty when the sender had none
};

// Whether a packet announcing this total length can be a report.
ReportStatus checkDeclaredLength(qint64 declared);
