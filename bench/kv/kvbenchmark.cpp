#include "kvbenchmark.h"

#include "nginxserver.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace {

QString mib(qint64 bytes)
{
    return QStringLiteral("%1 MiB").arg(static_cast<double>(bytes) / (1 << 20), 0, 'f', 1);
}

QString seconds(double value)
{
    return QStringLiteral("%1 s").arg(value, 0, 'f', 2);
}

qint64 treeBytes(const QString& dir, int* count = nullptr)
{
    qint64 total = 0;
    int files = 0;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
        ++files;
    }
    if (count != nullptr) {
        *count = files;
    }
    return total;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0.0 : values[values.size() / 2];
}

void say(const QString& text)
{
    std::printf("%s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

} // namespace

KvBenchmark::KvBenchmark(Options chosen)
    : options(std::move(chosen))
{ }

QString KvBenchmark::path(const QString& relative) const
{
    return QDir(options.workDir).filePath(relative);
}

bool KvBenchmark::fail(const QString& step, const Measurement& measurement)
{
    say(QStringLiteral("FAILED: %1 (exit %2)\n%3")
            .arg(step)
            .arg(measurement.exitCode)
            .arg(QString::fromLocal8Bit(measurement.standardError.right(4000))));
    return false;
}

bool KvBenchmark::prepare()
{
    kvctlProgram = QDir(options.binDir).filePath(QStringLiteral("kvctl"));
    kvpublishProgram = QDir(options.binDir).filePath(QStringLiteral("kvpublish"));
    for (const QString& tool :
         {QStringLiteral("zstd"), QStringLiteral("tar"), QStringLiteral("sha256sum"), QStringLiteral("curl")}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            say(QStringLiteral("missing tool: %1").arg(tool));
            return false;
        }
    }
    QDir().mkpath(options.workDir);
    const qint64 freeBytes = QStorageInfo(options.workDir).bytesAvailable();
    // Peak use: source, feed, archive, blob and two installations side by side; later the single large file
    // three times (source, feed, installation).
    const qint64 needed
        = std::max(6 * options.versionBytes, 3 * options.singleFileBytes + options.singleFileBytes / 4) + (512LL << 20);
    say(QStringLiteral("machine: %1 cores; %2 free in %3 (about %4 needed)")
            .arg(QThread::idealThreadCount())
            .arg(mib(freeBytes), options.workDir, mib(needed)));
    if (freeBytes < needed) {
        const double scale = std::max(0.02, static_cast<double>(freeBytes) * 0.9 / static_cast<double>(needed));
        options.versionBytes = static_cast<qint64>(static_cast<double>(options.versionBytes) * scale);
        options.singleFileBytes = static_cast<qint64>(static_cast<double>(options.singleFileBytes) * scale);
        options.files = std::max(50, static_cast<int>(options.files * scale));
        say(QStringLiteral("NOTE: not enough free disk, scaled down to %1 in %2 files and a single file of %3")
                .arg(mib(options.versionBytes))
                .arg(options.files)
                .arg(mib(options.singleFileBytes)));
    }
    const Measurement keygen = runMeasured(kvpublishProgram, {QStringLiteral("keygen"), path(QStringLiteral("key"))});
    if (!keygen) {
        return fail(QStringLiteral("kvpublish keygen"), keygen);
    }
    QFile keyFile(path(QStringLiteral("key.pub")));
    if (!keyFile.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QStringList lines = QString::fromUtf8(keyFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    publicKey = lines.value(lines.size() - 1).trimmed();
    return true;
}

bool KvBenchmark::publish(const QString& feed, const QString& version, const QString& source)
{
    const Measurement published
        = runMeasured(kvpublishProgram,
                      {QStringLiteral("add"), feed, QStringLiteral("--version"), version, QStringLiteral("--key"),
                       path(QStringLiteral("key.key")), QStringLiteral("--exec"),
                       QStringLiteral("default_exec=bin/korvane-sim"), source});
    if (!published) {
        return fail(QStringLiteral("kvpublish add %1").arg(version), published);
    }
    say(QStringLiteral("published %1 in %2").arg(version, seconds(published.seconds)));
    return true;
}

Measurement KvBenchmark::kvctl(const QString& root, const QString& feedUrl, const QStringList& command)
{
    return runMeasured(kvctlProgram, kvctlArguments(root, {feedUrl}, command));
}

QStringList KvBenchmark::kvctlArguments(const QString& root, const QStringList& feedUrls,
                                        const QStringList& command) const
{
    QStringList arguments{QStringLiteral("--root"), root, QStringLiteral("--public-key"), publicKey};
    for (const QString& url : feedUrls) {
        arguments << QStringLiteral("--feed") << url;
    }
    return arguments + command;
}

QString KvBenchmark::installationDirectory(const QString& root)
{
    const QString listing = path(QStringLiteral("installed.txt"));
    runMeasured(kvctlProgram,
                {QStringLiteral("--root"), root, QStringLiteral("--offline"), QStringLiteral("installed")}, QString(),
                listing);
    QFile file(listing);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')).value(0).section(QLatin1Char('\t'), 1);
}

void KvBenchmark::addRow(const Row& row)
{
    rows.append(row);
    say(QStringLiteral("  %1: ours %2, theirs %3, ratio %4 (target %5) %6")
            .arg(row.name, row.ours, row.theirs)
            .arg(row.ratio, 0, 'f', 2)
            .arg(row.target, row.met ? QStringLiteral("met") : QStringLiteral("MISSED")));
}

bool KvBenchmark::measureFileInstall()
{
    const QString feedUrl = QUrl::fromLocalFile(path(QStringLiteral("feed"))).toString();
    const QString archive = path(QStringLiteral("archive.tar.zst"));
    const QString untarred = path(QStringLiteral("untarred"));
    const Measurement packed = runShell(
        QStringLiteral("tar -C '%1' -cf - . | zstd -q -T0 -3 -o '%2'").arg(path(QStringLiteral("source-1")), archive));
    if (!packed) {
        return fail(QStringLiteral("making the tar.zst archive"), packed);
    }
    QList<double> ours;
    QList<double> theirs;
    for (int run = 0; run < options.repeats; ++run) {
        QDir(path(QStringLiteral("data-file"))).removeRecursively();
        const Measurement install
            = kvctl(path(QStringLiteral("data-file")), feedUrl, {QStringLiteral("install"), QStringLiteral("1.0.0")});
        if (!install) {
            return fail(QStringLiteral("kvctl install from file://"), install);
        }
        ours.append(install.seconds);
        QDir(untarred).removeRecursively();
        QDir().mkpath(untarred);
        const Measurement untar = runShell(QStringLiteral("zstd -dc -q '%1' | tar -x -C '%2'").arg(archive, untarred));
        if (!untar) {
            return fail(QStringLiteral("zstd -dc | tar -x"), untar);
        }
        theirs.append(untar.seconds);
    }
    const double ratio = median(ours) / median(theirs);
    addRow({QStringLiteral("installation from file:// vs zstd -dc piped to tar -x"), seconds(median(ours)),
            seconds(median(theirs)), ratio, QStringLiteral("<= 1.0 of the time"), ratio <= 1.0});
    QDir(untarred).removeRecursively();
    QFile::remove(archive);
    return true;
}

bool KvBenchmark::measureCheck()
{
    const QString root = path(QStringLiteral("data-file"));
    const QString installed = installationDirectory(root);
    if (installed.isEmpty()) {
        say(QStringLiteral("FAILED: no installation directory from kvctl installed"));
        return false;
    }
    QList<double> ours;
    QList<double> theirs;
    for (int run = 0; run < options.repeats; ++run) {
        const Measurement check = runMeasured(kvctlProgram,
                                              {QStringLiteral("--root"), root, QStringLiteral("--offline"),
                                               QStringLiteral("check"), QStringLiteral("1.0.0")});
        if (!check) {
            return fail(QStringLiteral("kvctl check"), check);
        }
        ours.append(check.seconds);
        const Measurement sums
            = runShell(QStringLiteral("find . -type f -print0 | xargs -0 sha256sum > /dev/null"), installed);
        if (!sums) {
            return fail(QStringLiteral("sha256sum"), sums);
        }
        theirs.append(sums.seconds);
    }
    const double speedup = median(theirs) / median(ours);
    addRow({QStringLiteral("checkFiles (kvctl check) vs sha256sum, speed-up"), seconds(median(ours)),
            seconds(median(theirs)), speedup, QStringLiteral(">= 2x faster"), speedup >= 2.0});
    QDir(root).removeRecursively();
    return true;
}

bool KvBenchmark::measureHttpAndUpdate()
{
    testsupport::NginxServer server(path(QStringLiteral("feed")));
    if (!server.start()) {
        say(QStringLiteral("FAILED: nginx: %1").arg(server.errorText()));
        return false;
    }
    // One file as large as all chunks together, for curl.
    const QString blob = path(QStringLiteral("feed/bench-blob.bin"));
    const Measurement concatenate
        = runShell(QStringLiteral("find chunks -type f -print0 | sort -z | xargs -0 cat > '%1'").arg(blob),
                   path(QStringLiteral("feed")));
    if (!concatenate) {
        return fail(QStringLiteral("making the single file"), concatenate);
    }
    const QString root = path(QStringLiteral("data-http"));
    QList<double> ours;
    QList<double> theirs;
    qint64 fullBytes = 0;
    for (int run = 0; run < options.repeats; ++run) {
        const Measurement download
            = runMeasured(QStringLiteral("curl"),
                          {QStringLiteral("-sS"), QStringLiteral("-o"), path(QStringLiteral("blob.out")),
                           server.baseUrl() + QStringLiteral("/bench-blob.bin")});
        if (!download) {
            return fail(QStringLiteral("curl"), download);
        }
        theirs.append(static_cast<double>(QFileInfo(blob).size()) / download.seconds);
        QFile::remove(path(QStringLiteral("blob.out")));
        QDir(root).removeRecursively();
        const qint64 sentBefore = server.bytesSent();
        const Measurement install = kvctl(root, server.baseUrl(), {QStringLiteral("install"), QStringLiteral("1.0.0")});
        if (!install) {
            return fail(QStringLiteral("kvctl install over HTTP"), install);
        }
        fullBytes = server.bytesSent() - sentBefore;
        fullInstallBytes = fullBytes;
        ours.append(static_cast<double>(chunkBytes) / install.seconds);
    }
    const double ratio = median(ours) / median(theirs);
    addRow({QStringLiteral("installation over HTTP vs curl of one file, throughput"),
            QStringLiteral("%1/s").arg(mib(static_cast<qint64>(median(ours)))),
            QStringLiteral("%1/s").arg(mib(static_cast<qint64>(median(theirs)))), ratio, QStringLiteral(">= 0.8"),
            ratio >= 0.8});
    QFile::remove(blob);
    if (!measureClosedMirror(server.baseUrl())) {
        return false;
    }

    qint64 changed = 0;
    if (!generator.writeUpdate(path(QStringLiteral("source-1")), path(QStringLiteral("source-2")), summary, 0.04,
                               changed)) {
        say(QStringLiteral("FAILED: writing the update"));
        return false;
    }
    say(QStringLiteral("update: %1 of %2 changed (files replaced, 4 KiB inserted in the middle of %3)")
            .arg(mib(changed), mib(summary.bytes), summary.largestFile));
    if (!publish(path(QStringLiteral("feed")), QStringLiteral("1.1.0"), path(QStringLiteral("source-2")))) {
        return false;
    }
    const qint64 sentBeforeUpdate = server.bytesSent();
    const Measurement update = kvctl(root, server.baseUrl(), {QStringLiteral("install"), QStringLiteral("1.1.0")});
    if (!update) {
        return fail(QStringLiteral("kvctl install of the update"), update);
    }
    const qint64 updateBytes = server.bytesSent() - sentBeforeUpdate;
    const double share = static_cast<double>(updateBytes) / static_cast<double>(fullBytes);
    addRow({QStringLiteral("bytes downloaded: update vs full installation"), mib(updateBytes), mib(fullBytes), share,
            QStringLiteral("<= 0.10"), share <= 0.10});
    QDir(root).removeRecursively();
    return true;
}

// The delay a first mirror at a closed port adds to an installation (catalogue, manifest and chunks).
bool KvBenchmark::measureClosedMirror(const QString& goodUrl)
{
    const QString closedUrl = QStringLiteral("http://127.0.0.1:%1").arg(testsupport::freeLoopbackPort());
    const QString root = path(QStringLiteral("data-mirrors"));
    QList<double> withClosed;
    QList<double> alone;
    for (int run = 0; run < options.repeats * 2; ++run) {
        const bool closedFirst = run % 2 == 0;
        QDir(root).removeRecursively();
        const QStringList feeds = closedFirst ? QStringList{closedUrl, goodUrl} : QStringList{goodUrl};
        const Measurement install = runMeasured(
            kvctlProgram, kvctlArguments(root, feeds, {QStringLiteral("install"), QStringLiteral("1.0.0")}));
        if (!install) {
            return fail(QStringLiteral("kvctl install with the first mirror at a closed port"), install);
        }
        (closedFirst ? withClosed : alone).append(install.seconds);
    }
    const double added = median(withClosed) - median(alone);
    addRow({QStringLiteral("installation over HTTP, first mirror at a closed port: delay added"), seconds(added),
            QStringLiteral("%1 (one mirror)").arg(seconds(median(alone))), median(withClosed) / median(alone),
            QStringLiteral("<= 0.5 s added"), added <= 0.5});
    QDir(root).removeRecursively();
    return true;
}

// The preferred mirror, slowed, is stopped about half way through an installation: the rest comes from the other.
bool KvBenchmark::measureStoppedMirror()
{
    // Slowed so that the half way point can be caught; a small send buffer makes the limit hold for small chunks.
    testsupport::NginxServer::Options slowed;
    slowed.limitRate = std::max<qint64>(256 * 1024, chunkBytes / 8);
    slowed.sendBuffer = 64 * 1024;
    testsupport::NginxServer preferred(path(QStringLiteral("feed")), slowed);
    testsupport::NginxServer other(path(QStringLiteral("feed")));
    if (!preferred.start() || !other.start()) {
        say(QStringLiteral("FAILED: nginx: %1%2").arg(preferred.errorText(), other.errorText()));
        return false;
    }
    const QString root = path(QStringLiteral("data-mirrors"));
    QDir(root).removeRecursively();
    QProcess install;
    install.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    install.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    install.start(kvctlProgram,
                  kvctlArguments(root, {preferred.baseUrl(), other.baseUrl()},
                                 {QStringLiteral("install"), QStringLiteral("1.0.0")}));
    // Stopped once about half the version has come from it (its log counts finished requests only).
    while (!install.waitForFinished(50) && preferred.bytesSent() < fullInstallBytes / 2 && timer.elapsed() < 60000) { }
    preferred.stop();
    const double stoppedAfter = static_cast<double>(timer.elapsed()) / 1000.0;
    install.waitForFinished(-1);
    if (install.exitStatus() != QProcess::NormalExit || install.exitCode() != 0) {
        say(QStringLiteral("FAILED: kvctl install with the preferred mirror stopped (exit %1)")
                .arg(install.exitCode()));
        return false;
    }
    const qint64 fetched = preferred.bytesSent() + other.bytesSent();
    const double ratio = static_cast<double>(fetched) / static_cast<double>(fullInstallBytes);
    addRow({QStringLiteral("bytes fetched, preferred mirror stopped after %1 (%2 had come from it)")
                .arg(seconds(stoppedAfter), mib(preferred.bytesSent())),
            mib(fetched), QStringLiteral("%1 (one mirror)").arg(mib(fullInstallBytes)), ratio,
            QStringLiteral("<= 1.3x"), ratio <= 1.3});
    QDir(root).removeRecursively();
    return true;
}

bool KvBenchmark::measureSingleFileMemory()
{
    const QString source = path(QStringLiteral("source-single"));
    if (!generator.writeSingleFile(source + QStringLiteral("/data/world.pak"), options.singleFileBytes)
        || !generator.writeSingleFile(source + QStringLiteral("/bin/korvane-sim"), 4096)) {
        say(QStringLiteral("FAILED: writing the single large file"));
        return false;
    }
    if (!publish(path(QStringLiteral("feed-single")), QStringLiteral("1.0.0"), source)) {
        return false;
    }
    QDir(source).removeRecursively();
    const Measurement install = kvctl(path(QStringLiteral("data-single")),
                                      QUrl::fromLocalFile(path(QStringLiteral("feed-single"))).toString(),
                                      {QStringLiteral("install"), QStringLiteral("1.0.0")});
    if (!install) {
        return fail(QStringLiteral("kvctl install of the single large file"), install);
    }
    const double peakMiB = static_cast<double>(install.peakRssKiB) / 1024.0;
    addRow({QStringLiteral("peak resident memory, one file of %1").arg(mib(options.singleFileBytes)),
            QStringLiteral("%1 MiB").arg(peakMiB, 0, 'f', 1), QStringLiteral("-"), peakMiB, QStringLiteral("< 100 MiB"),
            install.peakRssKiB >= 0 && peakMiB < 100.0});
    say(QStringLiteral("  (installed in %1)").arg(seconds(install.seconds)));
    return true;
}

bool KvBenchmark::run()
{
    if (!prepare()) {
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    if (!generator.write(path(QStringLiteral("source-1")), options.versionBytes, options.files, summary)) {
        say(QStringLiteral("FAILED: writing the synthetic version"));
        return false;
    }
    say(QStringLiteral("synthetic version: %1 files, %2, written in %3")
            .arg(summary.files)
            .arg(mib(summary.bytes), seconds(static_cast<double>(timer.elapsed()) / 1000.0)));
    if (!publish(path(QStringLiteral("feed")), QStringLiteral("1.0.0"), path(QStringLiteral("source-1")))) {
        return false;
    }
    int chunks = 0;
    chunkBytes = treeBytes(path(QStringLiteral("feed/chunks")), &chunks);
    say(QStringLiteral("feed: %1 chunks, %2 compressed").arg(chunks).arg(mib(chunkBytes)));
    const bool measured = measureFileInstall() && measureCheck() && measureHttpAndUpdate() && measureStoppedMirror();
    for (const QString& dir : {QStringLiteral("source-1"), QStringLiteral("source-2"), QStringLiteral("feed")}) {
        QDir(path(dir)).removeRecursively();
    }
    const bool memory = measured && measureSingleFileMemory();
    printTable();
    return measured && memory;
}

void KvBenchmark::printTable() const
{
    say(QStringLiteral("\n| Measurement | kv | standard tool | ratio | target | |\n|---|---|---|---|---|---|"));
    for (const Row& row : rows) {
        say(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |")
                .arg(row.name, row.ours, row.theirs)
                .arg(row.ratio, 0, 'f', 2)
                .arg(row.target, row.met ? QStringLiteral("met") : QStringLiteral("MISSED")));
    }
}
