#include "app/windowbuf.h"

// A default QMessageLogger carries no file, line or function: the text is the library's alone.

#include <QDebug>
#include <QMessageLogger>
#include <QString>

windowbuf::int_type windowbuf::overflow(int_type c)
{
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        const char character = traits_type::to_char_type(c);
        QMessageLogger().debug().noquote() << QString::fromUtf8(&character, 1);
    }
    return 0;
}

std::streamsize windowbuf::xsputn(const char_type* s, std::streamsize n)
{
    QMessageLogger().debug().noquote() << QString::fromUtf8(s, static_cast<qsizetype>(n));
    return n;
}

int windowbuf::sync()
{
    return 0;
}
