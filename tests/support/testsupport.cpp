#include "testsupport.h"

#include <QDir>
#include <QTcpServer>

namespace testsupport {

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    return probe.serverPort();
}

QString programPath(const QString& name)
{
#if defined(Q_OS_WIN)
    const QString suffix = QStringLiteral(".exe");
#else
    const QString suffix;
#endif
    return QDir(QStringLiteral(KORVANE_BIN_DIR)).absoluteFilePath(name + suffix);
}

QString minisignPath()
{
    return QStringLiteral(MINISIGN_EXECUTABLE);
}

QString nginxPath()
{
    return QStringLiteral(NGINX_EXECUTABLE);
}

} // namespace testsupport
