#pragma once

// Raises this process's soft limit of open files to its hard limit (POSIX), so that a flood of connections does
// not stop accept for everyone at the default of 1,024. Does nothing where there is no such limit.
void raiseOpenFileLimit();
