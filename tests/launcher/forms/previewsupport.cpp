#include "previewsupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPixmap>
#include <QTextStream>
#include <QTimer>

namespace preview {

void settleFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool savePicture(const QPixmap& picture, const QString& path, const QString& detail)
{
    const bool saved = !picture.isNull() && picture.save(path, "PNG");
    QTextStream(stdout) << (saved ? "saved " : "could not save ") << path << detail << "\n";
    return saved;
}

QDir outputDirectory()
{
    const QStringList arguments = QCoreApplication::arguments();
    return QDir(arguments.size() > 1 ? arguments.at(1) : QDir::currentPath());
}

} // namespace preview
