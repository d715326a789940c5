#include "testfeed.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QUrl>
#include <QtDebug>

namespace testsupport {

namespace {

bool writeWholeFile(const QString& path, const QByteArray& content)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return false;
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size()
        && file.flush();
}

} // namespace

TestFeed::TestFeed(const QString& directory)
    : root(QDir(directory).absolutePath())
{ }

bool TestFeed::create()
{
    QDir().mkpath(root);
    return run({QStringLiteral("keygen"), QDir(root).filePath(QStringLiteral("feed-key"))});
}

bool TestFeed::addVersion(const QString& version, const QMap<QString, QByteArray>& files, const QString& name,
                          const QString& date, const QJsonObject& changelog, const QMap<QString, QString>& executables)
{
    if (!QFileInfo::exists(secretKeyPath()) && !create()) {
        return false;
    }
    QDir source(QDir(root).filePath(QStringLiteral("source-") + version));
    source.removeRecursively();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!writeWholeFile(source.filePath(it.key()), it.value())) {
            qWarning() << "cannot write the test feed's source file" << it.key();
            return false;
        }
    }
    QStringList arguments{QStringLiteral("add"),       feedDirectory(),
                          QStringLiteral("--version"), version,
                          QStringLiteral("--key"),     secretKeyPath(),
                          QStringLiteral("--name"),    name,
                          QStringLiteral("--date"),    date};
    if (!changelog.isEmpty()) {
        const QString changelogFile = QDir(root).filePath(QStringLiteral("changelog-") + version + ".json");
        if (!writeWholeFile(changelogFile, QJsonDocument(changelog).toJson())) {
            return false;
        }
        arguments << QStringLiteral("--changelog") << changelogFile;
    }
    for (auto it = executables.cbegin(); it != executables.cend(); ++it) {
        arguments << QStringLiteral("--exec") << it.key() + '=' + it.value();
    }
    arguments << source.absolutePath();
    const bool published = run(arguments);
    source.removeRecursively();
    return published;
}

bool TestFeed::removeVersion(const QString& version)
{
    return run({QStringLiteral("remove"), feedDirectory(), QStringLiteral("--version"), version,
                QStringLiteral("--key"), secretKeyPath()});
}

bool TestFeed::resign()
{
    return run({QStringLiteral("sign"), feedDirectory(), QStringLiteral("--key"), secretKeyPath()});
}

void TestFeed::setExpires(const QString& rfc3339)
{
    expires = rfc3339;
}

int TestFeed::runKvpublish(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(programPath(QStringLiteral("kvpublish")), arguments);
    if (!process.waitForStarted() || !process.waitForFinished(10 * 60 * 1000)) {
        output = QStringLiteral("kvpublish did not run: ") + process.errorString();
        process.kill();
        process.waitForFinished();
        return -1;
    }
    output = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool TestFeed::run(const QStringList& arguments)
{
    QStringList withExpiry = arguments;
    if (!expires.isEmpty() && arguments.value(0) == QLatin1String("add")) {
        withExpiry.insert(2, QStringLiteral("--expires"));
        withExpiry.insert(3, expires);
    }
    const int code = runKvpublish(withExpiry);
    if (code != 0) {
        qWarning().noquote() << "kvpublish" << withExpiry.join(' ') << "failed with" << code << ":" << output;
        return false;
    }
    return true;
}

QString TestFeed::feedDirectory() const
{
    return QDir(root).filePath(QStringLiteral("feed"));
}

QString TestFeed::url() const
{
    return QUrl::fromLocalFile(feedDirectory()).toString(QUrl::FullyEncoded);
}

QString TestFeed::publicKey() const
{
    QFile file(publicKeyPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    return lines.size() > 1 ? QString::fromLatin1(lines.at(1).trimmed()) : QString();
}

QString TestFeed::secretKeyPath() const
{
    return QDir(root).filePath(QStringLiteral("feed-key.key"));
}

QString TestFeed::publicKeyPath() const
{
    return QDir(root).filePath(QStringLiteral("feed-key.pub"));
}

bool TestFeed::writeUpdaterConfig(const QString& dataDirectory, const QJsonObject& extra) const
{
    QJsonObject config{{QStringLiteral("feed"), url()}, {QStringLiteral("public_key"), publicKey()}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        config.insert(it.key(), it.value());
    }
    return writeWholeFile(QDir(dataDirectory).filePath(QStringLiteral("kvupd.json")), QJsonDocument(config).toJson());
}

} // namespace testsupport
