// The report service's packet parser and the file names it makes of attachment names. The input is a packet
// without its length field, which is put in front so that the parser reads on.

#include <QtEndian>

#include <cstddef>
#include <cstdint>

#include "attachmentnames.h"
#include "reportpacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray packet(reportlimits::lengthFieldSize, '\0');
    qToBigEndian<qint64>(static_cast<qint64>(size) + reportlimits::lengthFieldSize, packet.data());
    packet.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const PacketParseResult parsed = parseReportPacket(packet);
    if (parsed.packet) {
        AttachmentNames names({QStringLiteral("report.json")});
        for (const ReportAttachment& attachment : parsed.packet->attachments) {
            (void)names.take(attachment.name);
        }
    }
    return 0;
}
