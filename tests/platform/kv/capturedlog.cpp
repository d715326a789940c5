#include "capturedlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace kvtest {

std::vector<std::string> CapturedLog::messages() const
{
    std::lock_guard lock(mutex);
    return lines;
}

bool CapturedLog::contains(const std::string& part) const
{
    std::lock_guard lock(mutex);
    for (const auto& line : lines) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

QByteArray CapturedLog::joined() const
{
    std::lock_guard lock(mutex);
    QByteArray text;
    for (const auto& line : lines) {
        text += QByteArray::fromStdString(line) + '\n';
    }
    return text;
}

void CapturedLog::clear()
{
    std::lock_guard lock(mutex);
    lines.clear();
}

std::streamsize CapturedLog::xsputn(const char* text, std::streamsize count)
{
    std::lock_guard lock(mutex);
    lines.emplace_back(text, static_cast<size_t>(count));
    return count;
}

CapturedLog::int_type CapturedLog::overflow(int_type character)
{
    // Single characters would mean a message split over several calls; keep them visible as their own line.
    std::lock_guard lock(mutex);
    lines.emplace_back(1, traits_type::to_char_type(character));
    return traits_type::not_eof(character);
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QList<quint32> words(size / 4 + 1);
    QRandomGenerator(seed).fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.constData()), size);
}

QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeWholeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace kvtest
