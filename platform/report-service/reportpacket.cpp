#include "reportpacket.h"

ReportStatus checkDeclaredLength(qint64 declared)
{
    if (declared < reportlimits::minPacketSize) {
        return ReportStatus::failure(
            QStringLiteral("the length field says %1 bytes, less than the smallest report (%2)")
                .arg(declared)
                .arg(reportlimits::minPacketSize));
    }
    if (declared > reportlimits::maxPacketSize) {
        return ReportStatus::failure(QStringLiteral("the length field says %1 bytes, more than the largest report (%2)")
                                         .arg(declared)
                                         .arg(reportlimits::maxPacketSize));
    }
    return {};
}
