#pragma once

#include <QString>

// One line on standard output, flushed at once so that whoever watches the service sees it.
void printLine(const QString& line);
