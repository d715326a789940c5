#include "attachmentnames.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

constexpr qsizetype maxNameUtf8Bytes = 200;
constexpr qsizetype maxExtensionLength = 16;

bool isForbidden(char32_t c)
{
    if (c < 0x80) {
        return c < 0x20 || c == 0x7F || QStringLiteral("/\\:*?\"<>|").contains(QChar(static_cast<char16_t>(c)));
    }
    // C1 controls, line and paragraph separators, and format characters such as the bidirectional controls, which
    // could make "report\u202Egnp.exe" display as "reportexe.png".
    return c <= 0x9F || c == 0x2028 || c == 0x2029 || QChar::category(c) == QChar::Other_Format;
}

QString withoutForbidden(const QString& sentName)
{
    QString name;
    name.reserve(sentName.size());
    for (const char32_t c : QStringView(sentName).toUcs4()) {
        if (isForbidden(c)) {
            name.append(QLatin1Char('_'));
        } else {
            name.append(QString::fromUcs4(&c, 1));
        }
    }
    return name;
}

bool isDeviceName(const QString& name)
{
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9]|CONIN\\$|CONOUT\\$)$"),
                                           QRegularExpression::CaseInsensitiveOption);
    // Windows treats "CON.txt" and "con .png" as the device too.
    return device.match(name.section(QLatin1Char('.'), 0, 0).trimmed()).hasMatch();
}

void trimDotsAndBlanks(QString& name)
{
    const auto isTrimmed = [](QChar c) { return c == QLatin1Char('.') || c.isSpace(); };
    while (!name.isEmpty() && isTrimmed(name.front())) {
        name.remove(0, 1);
    }
    while (!name.isEmpty() && isTrimmed(name.back())) {
        name.chop(1);
    }
}

QString extensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || name.size() - dot > maxExtensionLength) {
        return {};
    }
    return name.mid(dot);
}

// Shortens the stem, never the extension, until the UTF-8 form fits what every file system allows.
QString fitLength(const QString& name, qsizetype maxBytes)
{
    if (name.toUtf8().size() <= maxBytes) {
        return name;
    }
    const QString extension = extensionOf(name);
    QString stem = name.left(name.size() - extension.size());
    while (!stem.isEmpty() && (stem + extension).toUtf8().size() > maxBytes) {
        stem.chop(stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1);
    }
    return stem + extension;
}

QString withNumber(const QString& name, int number)
{
    const QString extension = extensionOf(name);
    const QString suffix = QStringLiteral(" (%1)").arg(number);
    const QString stem = fitLength(name.left(name.size() - extension.size()),
                                   maxNameUtf8Bytes - suffix.size() - extension.toUtf8().size());
    return stem + suffix + extension;
}

} // namespace

QString safeFileName(const QString& sentName)
{
    QString name = withoutForbidden(sentName);
    static const QRegularExpression dotRun(QStringLiteral("\\.{2,}"));
    name.replace(dotRun, QStringLiteral("."));
    trimDotsAndBlanks(name);
    if (name.isEmpty()) {
        name = QStringLiteral("attachment");
    }
    if (isDeviceName(name)) {
        name.prepend(QLatin1Char('_'));
    }
    name = fitLength(name, maxNameUtf8Bytes);
    trimDotsAndBlanks(name);
    return name.isEmpty() ? QStringLiteral("attachment") : name;
}

AttachmentNames::AttachmentNames(const QStringList& reserved)
{
    for (const QString& name : reserved) {
        used.insert(name.toLower());
    }
}

QString AttachmentNames::take(const QString& sentName)
{
    const QString safe = safeFileName(sentName);
    QString candidate = safe;
    for (int number = 2; used.contains(candidate.toLower()); ++number) {
        candidate = withNumber(safe, number);
    }
    used.insert(candidate.toLower());
    return candidate;
}
