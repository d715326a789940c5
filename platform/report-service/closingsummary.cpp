#include "closingsummary.h"

#include "serviceoutput.h"

#include <QStringList>

ClosingSummary::ClosingSummary(int maxConnections, std::chrono::milliseconds lengthTimeout, QObject* parent)
    : QObject(parent)
    , connectionLimit(maxConnections)
    , lengthWait(lengthTimeout)
{
    period.setSingleShot(true);
    period.setInterval(1000);
    connect(&period, &QTimer::timeout, this, &ClosingSummary::print);
}

ClosingSummary::~ClosingSummary()
{
    print();
}

void ClosingSummary::countClosedForRoom()
{
    ++closedForRoom;
    startPeriod();
}

void ClosingSummary::countClosedWithoutLength()
{
    ++closedWithoutLength;
    startPeriod();
}

void ClosingSummary::startPeriod()
{
    if (!period.isActive()) {
        period.start();
    }
}

void ClosingSummary::print()
{
    if (closedForRoom == 0 && closedWithoutLength == 0) {
        return;
    }
    QStringList parts;
    if (closedForRoom > 0) {
        parts.append(QStringLiteral("%1 to stay within %2 connections").arg(closedForRoom).arg(connectionLimit));
    }
    if (closedWithoutLength > 0) {
        parts.append(
            QStringLiteral("%1 without a length field within %2 ms").arg(closedWithoutLength).arg(lengthWait.count()));
    }
    printLine(QStringLiteral("closed %1 connection(s): %2")
                  .arg(closedForRoom + closedWithoutLength)
                  .arg(parts.join(QStringLiteral(", "))));
    closedForRoom = 0;
    closedWithoutLength = 0;
}
