#pragma once

#include <QString>
#include <QtGlobal>

// "[time] - type - message": ISO 8601 local time, the type as Qt spells it in lower case.
inline constexpr char logMessagePattern[] = "[%{time}] - %{type} - %{message}";

// Appends every message of the process, from any thread, to current.log in the data directory.
void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Sets the message pattern and installs logMessageHandler; call before the application object exists.
void installLogMessageHandler();
