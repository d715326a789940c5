#pragma once

#include "bugreport/bugreport.h"

#include <QtGlobal>

// Sends the report as one packet to the report service on 127.0.0.1:52800. True only once every byte of the
// packet has been handed to the connection; false when no connection could be made or the packet could not be
// written, both within 30 seconds.
bool sendBugReport(const BugReport& report);

// Points the sender at another port on 127.0.0.1; 0 restores the service's port. Only tests use it.
void setBugReportPortForTesting(quint16 port);
