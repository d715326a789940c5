#pragma once

#include <QString>

namespace testsupport {

// A TCP port on 127.0.0.1 that nothing listens on right now.
quint16 freeLoopbackPort();

// Absolute path of one of our programs in build/bin (kvctl, kvpublish, korvane-sim-demo, ...).
QString programPath(const QString& name);

QString minisignPath();
QString nginxPath();

} // namespace testsupport
