#pragma once

#include <QJsonDocument>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

// descriptions.json in the data directory: the change lists of the ordinary versions of the catalogue.
class DescriptionsFile
{
public:
    DescriptionsFile();

    bool load();
    // Re-reads the file every time.
    std::optional<QStringList> versions();
    // Answers from the content loaded last; reads the file only when nothing was loaded yet.
    std::optional<QJsonValue> description(const QString& version);

    QString descriptionsFilePath;

private:
    friend void resetDescriptionsFileForTesting();

    bool loaded = false;
    QJsonDocument document;
};

DescriptionsFile& descriptionsFile();

// The file's content built from the catalogue without special versions; no value when there is nothing to store.
std::optional<QJsonDocument> requestDescriptions();

// Recomputes the path for the current data directory and forgets what was loaded. Only for tests.
void resetDescriptionsFileForTesting();
