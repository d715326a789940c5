#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

namespace testsupport {

// A signed release feed made by the real kvpublish in a directory the test owns: the feed in <directory>/feed,
// its key pair in <directory>/feed-key.key and .pub. Every call runs kvpublish and returns false (with a
// warning holding kvpublish's output) when it fails.
class TestFeed
{
public:
    explicit TestFeed(const QString& directory);

    // Makes the key pair; addVersion does it when it has not been done.
    bool create();

    // Publishes a version whose files are given as relative path to content. executables maps definition names
    // ("default_exec") to one of the paths; those files are marked executable. changelog may hold "features",
    // "changes" and "fixes" (lists of texts).
    bool addVersion(const QString& version, const QMap<QString, QByteArray>& files, const QString& name = QString(),
                    const QString& date = QStringLiteral("2024-01-01"), const QJsonObject& changelog = QJsonObject(),
                    const QMap<QString, QString>& executables = {});
    bool removeVersion(const QString& version);
    bool resign(); // the same catalogue with a raised serial

    // Sets "expires" (RFC 3339, may be in the past) for the following addVersion calls; empty: kvpublish's
    // default (now + 365 days), which remove and resign always use.
    void setExpires(const QString& rfc3339);

    // Runs kvpublish with any arguments; its exit code (-1 when it did not run). Output in lastOutput().
    int runKvpublish(const QStringList& arguments);

    QString directory() const { return root; }
    QString feedDirectory() const;
    QString url() const; // file:// URL of the feed
    QString publicKey() const; // the base64 line of the public key
    QString secretKeyPath() const;
    QString publicKeyPath() const;
    QString lastOutput() const { return output; }

    // Writes <dataDirectory>/kvupd.json with this feed's URL and public key; members of extra are added and
    // replace those two when they have the same name (for example "feed" for an HTTP address of the same feed).
    bool writeUpdaterConfig(const QString& dataDirectory, const QJsonObject& extra = QJsonObject()) const;

private:
    bool run(const QStringList& arguments);

    QString root;
    QString expires;
    QString output;
};

} // namespace testsupport
