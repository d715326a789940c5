#pragma once

#include "transfer.h"

#include <QByteArray>
#include <QString>

#include <filesystem>

// Small file helpers shared by the transfer tests.
namespace transfertest {

QByteArray randomBytes(qint64 size, unsigned seed);
bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
std::filesystem::path fsPath(const QString& path);
QString qtPath(const std::filesystem::path& path);
// One retry and a one-second stall limit, so that failures show quickly.
kvtransfer::Settings quickSettings();

} // namespace transfertest
