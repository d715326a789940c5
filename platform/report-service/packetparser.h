#pragma once

#include "packetsink.h"
#include "reportpacket.h"

// Reads one packet as its bytes arrive, after the length field: the small fields are gathered (each refused on its
// length before its bytes are read), the attachment contents are handed to the sink as they come, so memory does
// not grow with the packet. Refuses anything the report page could not have sent.
class PacketParser
{
public:
    PacketParser(qint64 declaredLength, PacketSink& attachmentSink);

    // Bytes of the packet not yet read.
    qint64 remaining() const { return declared - received; }
    qint64 receivedBytes() const { return received; }
    bool complete() const { return part == Part::Done; }
    const ReportHeader& header() const { return fields; }
    int attachmentCount() const { return count; }

    // Takes at most remaining() bytes; after a failure it takes nothing more.
    ReportStatus feed(QByteArrayView bytes);

private:
    enum class Part { Count, FieldLength, FieldBody, Content, Trailing, Done, Failed };
    enum class Kind { Text, Bytes, Content };
    struct Rule
    {
        const char* what;
        qint64 maxBytes;
        Kind kind;
        qsizetype maxUnits = -1; // for text: at most this many UTF-16 code units once decoded
    };

    qsizetype take(QByteArrayView bytes);
    qsizetype readCount(QByteArrayView bytes);
    qsizetype gather(QByteArrayView bytes);
    qsizetype readContent(QByteArrayView bytes);
    qsizetype skipTrailing(QByteArrayView bytes);
    void startField();
    void onFieldLength();
    void finishField(const QByteArray& bytes);
    void endContent();
    void fail(const QString& why);
    Rule rule() const;
    bool isContent() const { return field >= firstAttachmentField && (field - firstAttachmentField) % 2 == 1; }

    static constexpr int firstAttachmentField = 5;
    static constexpr quint32 nullFieldLength = 0xFFFFFFFF;

    PacketSink& sink;
    qint64 declared;
    qint64 received = reportlimits::lengthFieldSize;
    Part part = Part::Count;
    int count = 0;
    int field = 0;
    qint64 fieldLength = 0;
    qint64 contentLeft = 0;
    qint64 trailing = 0;
    QByteArray pending;
    QString error;
    ReportHeader fields;
    QString attachmentName;
};
