#pragma once

#include <QtGlobal>

// What one bug report may hold: the report page refuses more, the report service refuses a packet with more.
// Plain constants with Qt's integer types only, so that the service includes this header as it is.
namespace bugreportlimits {

constexpr int maxAttachments = 5;
constexpr qint64 maxAttachmentSize = 10 * 1024 * 1024;
// Text lengths in UTF-16 code units, as QString::size() counts them.
constexpr qsizetype minTitleUnits = 10;
constexpr qsizetype maxTitleUnits = 100;
constexpr qsizetype minDescriptionUnits = 50;
constexpr qsizetype maxDescriptionUnits = 1000;

} // namespace bugreportlimits
