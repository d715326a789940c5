#include "packetparser.h"

#include <QtEndian>

#include <utility>

PacketParser::PacketParser(qint64 declaredLength, PacketSink& attachmentSink)
    : sink(attachmentSink)
    , declared(declaredLength)
{ }

ReportStatus PacketParser::feed(QByteArrayView bytes)
{
    if (bytes.size() > remaining()) {
        fail(QStringLiteral("more bytes arrived than the length field declares (%1)").arg(declared));
    }
    while (!bytes.isEmpty() && part != Part::Done && part != Part::Failed) {
        bytes = bytes.sliced(take(bytes));
    }
    return part == Part::Failed ? ReportStatus::failure(error) : ReportStatus();
}

qsizetype PacketParser::take(QByteArrayView bytes)
{
    switch (part) {
    case Part::Count:
        return readCount(bytes);
    case Part::FieldLength:
    case Part::FieldBody:
        return gather(bytes);
    case Part::Content:
        return readContent(bytes);
    case Part::Trailing:
        return skipTrailing(bytes);
    case Part::Done:
    case Part::Failed:
        break;
    }
    return bytes.size();
}

qsizetype PacketParser::readCount(QByteArrayView bytes)
{
    received += 1;
    count = static_cast<qint8>(bytes.front());
    if (count < 0 || count > reportlimits::maxAttachments) {
        fail(QStringLiteral("impossible attachment count %1").arg(count));
    } else {
        startField();
    }
    return 1;
}

qsizetype PacketParser::gather(QByteArrayView bytes)
{
    const qint64 wanted = (part == Part::FieldLength ? reportlimits::fieldHeaderSize : fieldLength) - pending.size();
    const qsizetype used = qMin<qint64>(wanted, bytes.size());
    pending.append(bytes.first(used));
    received += used;
    if (used == wanted) {
        if (part == Part::FieldLength) {
            onFieldLength();
        } else {
            finishField(std::exchange(pending, {}));
        }
    }
    return used;
}

qsizetype PacketParser::readContent(QByteArrayView bytes)
{
    const qsizetype used = qMin<qint64>(contentLeft, bytes.size());
    received += used;
    contentLeft -= used;
    if (const ReportStatus written = sink.writeAttachment(bytes.first(used)); !written) {
        fail(written.message());
    } else if (contentLeft == 0) {
        endContent();
    }
    return used;
}

qsizetype PacketParser::skipTrailing(QByteArrayView bytes)
{
    // Read to the end first, so that a packet cut short is refused as truncated rather than as too long.
    const qsizetype used = qMin<qint64>(remaining(), bytes.size());
    received += used;
    if (remaining() == 0) {
        fail(QStringLiteral("%1 bytes follow the last field the packet announces").arg(trailing));
    }
    return used;
}

void PacketParser::startField()
{
    if (field == firstAttachmentField + 2 * count) {
        trailing = remaining();
        part = trailing == 0 ? Part::Done : Part::Trailing;
        return;
    }
    if (remaining() < reportlimits::fieldHeaderSize) {
        fail(QStringLiteral("the packet ends before the length of the %1").arg(QLatin1String(rule().what)));
        return;
    }
    pending.clear();
    part = Part::FieldLength;
}

void PacketParser::onFieldLength()
{
    const quint32 length = qFromBigEndian<quint32>(pending.constData());
    pending.clear();
    const Rule current = rule();
    if (length != nullFieldLength && length > current.maxBytes) {
        fail(QStringLiteral("the %1 is %2 bytes long, more than %3")
                 .arg(QLatin1String(current.what))
                 .arg(length)
                 .arg(current.maxBytes));
        return;
    }
    fieldLength = length == nullFieldLength ? 0 : length;
    if (fieldLength > remaining()) {
        fail(QStringLiteral("the %1 runs past the end of the packet").arg(QLatin1String(current.what)));
        return;
    }
    if (current.kind == Kind::Content) {
        if (const ReportStatus begun = sink.beginAttachment(attachmentName); !begun) {
            fail(begun.message());
            return;
        }
        contentLeft = fieldLength;
        part = Part::Content;
        if (contentLeft == 0) {
            endContent();
        }
    } else if (fieldLength == 0) {
        finishField({});
    } else {
        part = Part::FieldBody;
    }
}

void PacketParser::finishField(const QByteArray& bytes)
{
    const Rule current = rule();
    // Invalid UTF-8 decodes to replacement characters, which count like any other character.
    const QString text = current.kind == Kind::Text ? QString::fromUtf8(bytes) : QString();
    if (current.maxUnits >= 0 && text.size() > current.maxUnits) {
        fail(QStringLiteral("the %1 has %2 characters, more than %3")
                 .arg(QLatin1String(current.what))
                 .arg(text.size())
                 .arg(current.maxUnits));
        return;
    }
    switch (field) {
    case 0:
        fields.title = text;
        break;
    case 1:
        fields.description = text;
        break;
    case 2:
        fields.os = text;
        break;
    case 3:
        fields.arch = text;
        break;
    case 4:
        fields.machineId = bytes;
        break;
    default:
        attachmentName = text;
        break;
    }
    ++field;
    startField();
}

void PacketParser::endContent()
{
    if (const ReportStatus ended = sink.endAttachment(); !ended) {
        fail(ended.message());
        return;
    }
    ++field;
    startField();
}

void PacketParser::fail(const QString& why)
{
    part = Part::Failed;
    error = why;
}

PacketParser::Rule PacketParser::rule() const
{
    using namespace reportlimits;
    switch (field) {
    case 0:
        return {"title", maxTitleBytes, Kind::Text, maxTitleUnits};
    case 1:
        return {"description", maxDescriptionBytes, Kind::Text, maxDescriptionUnits};
    case 2:
        return {"operating system", maxSystemTextBytes, Kind::Text};
    case 3:
        return {"processor architecture", maxSystemTextBytes, Kind::Text};
    case 4:
        return {"machine identifier", maxMachineIdBytes, Kind::Bytes};
    default:
        return isContent() ? Rule{"attachment content", maxAttachmentSize, Kind::Content}
                           : Rule{"attachment name", maxNameBytes, Kind::Text};
    }
}
