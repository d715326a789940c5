// The report service's packet parser, fed as a connection feeds it, and the file names it makes of attachment
// names. The input's first byte sets the size of the pieces the packet arrives in (1 to 256 bytes); the rest is a
// packet without its length field, which is declared to match.

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>

#include "attachmentnames.h"
#include "packetparser.h"

namespace {

// Keeps nothing of the contents; names each attachment as the store would.
class NamingSink : public PacketSink
{
public:
    ReportStatus beginAttachment(const QString& sentName) override
    {
        (void)names.take(sentName);
        return {};
    }
    ReportStatus writeAttachment(QByteArrayView) override { return {}; }
    ReportStatus endAttachment() override { return {}; }

private:
    AttachmentNames names{{QStringLiteral("report.json")}};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const qsizetype piece = data[0] + 1;
    QByteArrayView packet(data + 1, static_cast<qsizetype>(size - 1));
    const qint64 declared = packet.size() + reportlimits::lengthFieldSize;
    if (!checkDeclaredLength(declared)) {
        return 0;
    }
    NamingSink sink;
    PacketParser parser(declared, sink);
    while (!packet.isEmpty()) {
        const QByteArrayView next = packet.first(qMin(piece, packet.size()));
        if (!parser.feed(next)) {
            break;
        }
        packet = packet.sliced(next.size());
    }
    (void)parser.complete();
    return 0;
}
