#pragma once

#include <QByteArray>
#include <QString>

#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

namespace kvtest {

// Collects the library's log messages, one per sputn call, from any thread.
class CapturedLog : public std::streambuf
{
public:
    std::vector<std::string> messages() const;
    bool contains(const std::string& part) const;
    QByteArray joined() const;
    void clear();

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int_type overflow(int_type character) override;

private:
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

QByteArray randomBytes(qsizetype size, quint32 seed);
QByteArray readWholeFile(const QString& path);
bool writeWholeFile(const QString& path, const QByteArray& content);

} // namespace kvtest
