#pragma once

// Makes SIGINT and SIGTERM (on Windows: Ctrl+C, Ctrl+Break and closing the console) end the event loop, so the
// program exits normally with status 0.
void quitOnTerminationSignals();
