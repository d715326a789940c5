#pragma once

#include <QString>

class QFile;

// Waits until what was written reaches the disk, so that a report renamed into place survives a power cut.
bool syncFileToDisk(QFile& file);
// A folder's entries (where the platform can: POSIX; NTFS keeps them with the files).
bool syncFolderToDisk(const QString& path);
