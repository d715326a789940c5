#pragma once

#include "measuredprocess.h"
#include "syntheticversion.h"

#include <QList>
#include <QString>

// Measures the updater library through kvctl, each figure side by side with a standard tool on the same data.
class KvBenchmark
{
public:
    struct Options
    {
        QString workDir;
        QString binDir;
        qint64 versionBytes = 1024LL << 20;
        int files = 2000;
        qint64 singleFileBytes = 2048LL << 20;
        int repeats = 3; // each timing is the median of this many runs, ours and theirs alternating
    };

    explicit KvBenchmark(Options chosen);
    // Prints every figure; false when a step could not run.
    bool run();

private:
    struct Row
    {
        QString name;
        QString ours;
        QString theirs;
        double ratio = 0;
        QString target;
        bool met = false;
    };

    bool prepare();
    bool publish(const QString& feed, const QString& version, const QString& source);
    Measurement kvctl(const QString& root, const QString& feedUrl, const QStringList& command);
    bool measureFileInstall();
    bool measureCheck();
    bool measureHttpAndUpdate();
    bool measureSingleFileMemory();
    QString installationDirectory(const QString& root);
    void addRow(const Row& row);
    void printTable() const;
    QString path(const QString& relative) const;
    bool fail(const QString& step, const Measurement& measurement);

    Options options;
    QString kvctlProgram;
    QString kvpublishProgram;
    QString publicKey;
    SyntheticVersion generator{20261218};
    SyntheticVersion::Summary summary;
    qint64 chunkBytes = 0;
    QList<Row> rows;
};
