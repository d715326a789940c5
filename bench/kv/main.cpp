#include "kvbenchmark.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Measures kvctl against zstd|tar, curl and sha256sum."));
    parser.addHelpOption();
    const QCommandLineOption work(
        QStringLiteral("work"), QStringLiteral("Scratch directory (default: a temporary one)."), QStringLiteral("dir"));
    const QCommandLineOption size(QStringLiteral("size-mib"), QStringLiteral("Size of the synthetic version (1024)."),
                                  QStringLiteral("MiB"), QStringLiteral("1024"));
    const QCommandLineOption files(QStringLiteral("files"), QStringLiteral("Number of files (2000)."),
                                   QStringLiteral("count"), QStringLiteral("2000"));
    const QCommandLineOption single(QStringLiteral("single-mib"),
                                    QStringLiteral("Size of the one-file version for the memory figure (2048)."),
                                    QStringLiteral("MiB"), QStringLiteral("2048"));
    const QCommandLineOption bin(QStringLiteral("bin"), QStringLiteral("Directory holding kvctl and kvpublish."),
                                 QStringLiteral("dir"), QStringLiteral(KORVANE_BIN_DIR));
    const QCommandLineOption repeats(QStringLiteral("repeats"), QStringLiteral("Runs per timing, median taken (3)."),
                                     QStringLiteral("count"), QStringLiteral("3"));
    parser.addOptions({work, size, files, single, bin, repeats});
    parser.process(app);

    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/bench-kv-XXXXXX"));
    KvBenchmark::Options options;
    options.workDir = parser.isSet(work) ? parser.value(work) : scratch.path();
    options.binDir = parser.value(bin);
    options.versionBytes = parser.value(size).toLongLong() << 20;
    options.files = parser.value(files).toInt();
    options.singleFileBytes = parser.value(single).toLongLong() << 20;
    options.repeats = parser.value(repeats).toInt();
    if (options.versionBytes <= 0 || options.files <= 3 || options.singleFileBytes <= 0 || options.repeats < 1) {
        std::fprintf(stderr, "bench-kv: sizes and repeats must be positive and files more than 3\n");
        return 64;
    }
    KvBenchmark benchmark(options);
    return benchmark.run() ? 0 : 1;
}
