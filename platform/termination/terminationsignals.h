#pragma once

#include <QString>

#include <functional>

// Ends the program in order when it is asked to from outside: on SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl+C,
// Ctrl+Break and the console's close, logoff and shutdown events). The signal handler only wakes the event loop,
// which calls action with the request's name, such as "SIGTERM"; a signal that comes before the event loop runs is
// acted on once it runs. action is called once: later requests come while the program ends and are ignored.
// Call once, after the application object exists, on its thread.
void endOnTerminationRequests(std::function<void(const QString& request)> action);

// Another request to end, such as the end of the desktop session, for the same action: calls it at once unless it
// was called already. On the application's thread only.
void requestTermination(const QString& request);
