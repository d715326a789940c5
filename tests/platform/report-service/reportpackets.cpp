#include "reportpackets.h"

namespace reportpackets {

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.append(static_cast<char>((value >> shift) & 0xFF));
    }
    return bytes;
}

QByteArray bigEndian64(qint64 value)
{
    const auto bits = static_cast<quint64>(value);
    return bigEndian32(static_cast<quint32>(bits >> 32)) + bigEndian32(static_cast<quint32>(bits & 0xFFFFFFFF));
}

QByteArray field(const QByteArray& bytes)
{
    if (bytes.isNull()) {
        return bigEndian32(0xFFFFFFFF);
    }
    return bigEndian32(static_cast<quint32>(bytes.size())) + bytes;
}

QByteArray body(const Fields& fields)
{
    const int count = fields.count >= 0 ? fields.count : static_cast<int>(fields.pairs.size());
    QByteArray bytes(1, static_cast<char>(count & 0xFF));
    bytes += field(fields.title) + field(fields.description) + field(fields.os) + field(fields.arch)
        + field(fields.machineId);
    for (const auto& [name, content] : fields.pairs) {
        bytes += field(name) + field(content);
    }
    return bytes;
}

QByteArray packet(const Fields& fields, qint64 lengthDelta)
{
    const QByteArray rest = body(fields);
    return bigEndian64(8 + rest.size() + lengthDelta) + rest;
}

Fields validFields()
{
    Fields fields;
    fields.title = QStringLiteral("Не запускается симулятор").toUtf8();
    fields.description = QByteArray(60, 'd');
    return fields;
}

} // namespace reportpackets
