#include "reportpacket.h"

#include <QtEndian>

namespace {

constexpr quint32 nullFieldLength = 0xFFFFFFFF;

class PacketReader
{
public:
    explicit PacketReader(const QByteArray& data)
        : data(data)
    { }

    qsizetype remaining() const { return data.size() - position; }

    std::optional<qint8> readInt8()
    {
        if (remaining() < 1) {
            error = QStringLiteral("the packet ends before the attachment count");
            return std::nullopt;
        }
        return static_cast<qint8>(data.at(position++));
    }

    std::optional<QByteArray> readField(const char* what, qint64 maxBytes)
    {
        if (remaining() < reportlimits::fieldHeaderSize) {
            error = QStringLiteral("the packet ends before the length of the %1").arg(QLatin1String(what));
            return std::nullopt;
        }
        const quint32 length = qFromBigEndian<quint32>(data.constData() + position);
        position += reportlimits::fieldHeaderSize;
        if (length == nullFieldLength) {
            return QByteArray();
        }
        if (length > maxBytes) {
            error = QStringLiteral("the %1 is %2 bytes long, more than %3")
                        .arg(QLatin1String(what))
                        .arg(length)
                        .arg(maxBytes);
            return std::nullopt;
        }
        if (length > remaining()) {
            error = QStringLiteral("the %1 runs past the end of the packet").arg(QLatin1String(what));
            return std::nullopt;
        }
        const QByteArray field = data.mid(position, length);
        position += length;
        return field;
    }

    std::optional<QString> readText(const char* what, qint64 maxBytes, qsizetype maxUnits = -1)
    {
        const std::optional<QByteArray> field = readField(what, maxBytes);
        if (!field) {
            return std::nullopt;
        }
        // Invalid UTF-8 decodes to replacement characters, which count like any other character.
        QString text = QString::fromUtf8(*field);
        if (maxUnits >= 0 && text.size() > maxUnits) {
            error = QStringLiteral("the %1 has %2 characters, more than %3")
                        .arg(QLatin1String(what))
                        .arg(text.size())
                        .arg(maxUnits);
            return std::nullopt;
        }
        return text;
    }

    QString error;

private:
    const QByteArray& data;
    qsizetype position = reportlimits::lengthFieldSize;
};

std::optional<ReportPacket> readPacket(PacketReader& reader)
{
    using namespace reportlimits;
    const std::optional<qint8> count = reader.readInt8();
    if (!count) {
        return std::nullopt;
    }
    if (*count < 0 || *count > maxAttachments) {
        reader.error = QStringLiteral("impossible attachment count %1").arg(*count);
        return std::nullopt;
    }
    const auto title = reader.readText("title", maxTitleBytes, maxTitleUnits);
    const auto description
        = title ? reader.readText("description", maxDescriptionBytes, maxDescriptionUnits) : std::nullopt;
    const auto os = description ? reader.readText("operating system", maxSystemTextBytes) : std::nullopt;
    const auto arch = os ? reader.readText("processor architecture", maxSystemTextBytes) : std::nullopt;
    const auto machineId = arch ? reader.readField("machine identifier", maxMachineIdBytes) : std::nullopt;
    if (!machineId) {
        return std::nullopt;
    }
    ReportPacket packet{*title, *description, *os, *arch, *machineId, {}};
    for (int i = 0; i < *count; ++i) {
        const auto name = reader.readText("attachment name", maxNameBytes);
        const auto content = name ? reader.readField("attachment content", maxAttachmentSize) : std::nullopt;
        if (!content) {
            return std::nullopt;
        }
        packet.attachments.append({*name, *content});
    }
    if (reader.remaining() != 0) {
        reader.error = QStringLiteral("%1 bytes follow the last field the packet announces").arg(reader.remaining());
        return std::nullopt;
    }
    return packet;
}

} // namespace

QString checkDeclaredLength(qint64 declared)
{
    if (declared < reportlimits::minPacketSize) {
        return QStringLiteral("the length field says %1 bytes, less than the smallest report (%2)")
            .arg(declared)
            .arg(reportlimits::minPacketSize);
    }
    if (declared > reportlimits::maxPacketSize) {
        return QStringLiteral("the length field says %1 bytes, more than the largest report (%2)")
            .arg(declared)
            .arg(reportlimits::maxPacketSize);
    }
    return {};
}

PacketParseResult parseReportPacket(const QByteArray& packet)
{
    if (packet.size() < reportlimits::lengthFieldSize) {
        return {std::nullopt, QStringLiteral("the packet is shorter than its length field")};
    }
    const auto declared = qFromBigEndian<qint64>(packet.constData());
    if (declared != packet.size()) {
        return {std::nullopt,
                QStringLiteral("the length field says %1 bytes, the packet has %2").arg(declared).arg(packet.size())};
    }
    if (const QString error = checkDeclaredLength(declared); !error.isEmpty()) {
        return {std::nullopt, error};
    }
    PacketReader reader(packet);
    std::optional<ReportPacket> parsed = readPacket(reader);
    return {std::move(parsed), reader.error};
}
