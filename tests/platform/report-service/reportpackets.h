#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// Bug report packets encoded by hand, field by field, so tests do not trust the code they check.
namespace reportpackets {

struct Fields
{
    int count = -1; // -1: the number of pairs
    QByteArray title;
    QByteArray description;
    QByteArray os = "linux 6.1";
    QByteArray arch = "x86_64";
    QByteArray machineId; // a null array is written as 0xFFFFFFFF
    QList<QPair<QByteArray, QByteArray>> pairs;
};

QByteArray bigEndian32(quint32 value);
QByteArray bigEndian64(qint64 value);
QByteArray field(const QByteArray& bytes);

// Everything after the length field.
QByteArray body(const Fields& fields);
// The whole packet; lengthDelta is added to the true length in the length field.
QByteArray packet(const Fields& fields, qint64 lengthDelta = 0);
// A packet whose every text is valid and within the report page's limits.
Fields validFields();

} // namespace reportpackets
