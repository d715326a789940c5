#pragma once

// On Windows the service is a GUI-subsystem program, so that starting it at logon opens no console window; started
// from a console (with --help, or by hand to watch its lines), it writes to that console. Elsewhere nothing to do.
void useParentConsole();
