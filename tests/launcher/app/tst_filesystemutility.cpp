/*
 * Exercises the launcher's file helpers on real temporary directories: size texts, directory
 * sizes, the data directory and file replacement. The helpers are reached through one shared
 * instance, whose directory override is reset after each test. The failure tests provoke a refused
 * write by a full disk or a file size limit, then share one helper that checks that the old
 * content survived.
 */
#include "app/filesystemutility.h"
#include "fullfilesystem.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestFileSystemUtility : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function, so an override naming a deleted temporary
    // directory does not reach the next test.
    void cleanup();
    void formatSize_data();
    void formatSize();
    void directorySizeOfMissingPath();
    void directorySizeOfNestedTree();
    void appDataDirCreatesMissingDirectory();
    void appDataDirFollowsTheSeamToAFreshDirectory();
    void writeToFileReplacesContent();
    void writeToFileIntoMissingDirectoryFails();
    void writeToFileOnFullDiskKeepsOldContent_data();
    void writeToFileOnFullDiskKeepsOldContent();
    void writeToFilePastFileSizeLimitKeepsOldContent_data();
    void writeToFilePastFileSizeLimitKeepsOldContent();

private:
    static void writeFile(const QString& path, const QByteArray& data);
    static QByteArray readFile(const QString& path);
    static void addSizeRows();
    static void verifyFailedWriteKeptOld(const QString& path, const QByteArray& data, const QByteArray& old);
};

void TestFileSystemUtility::cleanup()
{
    FileSystemUtility::setApplicationDirForTesting(QString());
}

void TestFileSystemUtility::writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

// Gives empty data for a file that cannot be opened, the same as for an empty file.
QByteArray TestFileSystemUtility::readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

void TestFileSystemUtility::addSizeRows()
{
    // Both sizes exceed the 1024-byte limit used below, so the two failure tests can share these
    // rows.
    QTest::addColumn<QByteArray>("data");
    // Below the device's buffer size the bytes reach the disk only when the file is committed.
    QTest::newRow("smaller than a write buffer") << QByteArray(2000, 'n');
    QTest::newRow("larger than a write buffer") << QByteArray(30000, 'n');
}

void TestFileSystemUtility::verifyFailedWriteKeptOld(const QString& path, const QByteArray& data, const QByteArray& old)
{
    // Must come before the write. Besides hiding the message, it makes the test fail if exactly
    // this text is not logged.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QString("Failed to write an output file \"%1\"").arg(path)));
    QVERIFY(!FileSystemUtility::instance().writeToFile(data, path));
    QCOMPARE(readFile(path), old);
    // The discarded temporary file is gone too.
    const QStringList left = QFileInfo(path).dir().entryList(QDir::Files | QDir::Hidden);
    // The temporary file is named after the target plus a dot and a suffix. Filtering for
    // "descriptions.json." therefore finds leftovers but not descriptions.json itself.
    QVERIFY2(left.filter(QFileInfo(path).fileName() + ".").isEmpty(), qPrintable(left.join(' ')));
}

// A unit is used only above its own size, not at it: 1024 stays in bytes, while 1025 / 1024 =
// 1.00098 shows as "1.0". Kibibytes have one decimal, the larger units two.
void TestFileSystemUtility::formatSize_data()
{
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<QString>("expected");
    constexpr qulonglong gib = 1073741824;
    QTest::newRow("nothing") << qulonglong(0) << QString("0 байт");
    QTest::newRow("one byte") << qulonglong(1) << QString("1 байт");
    QTest::newRow("a kibibyte is still bytes") << qulonglong(1024) << QString("1024 байт");
    QTest::newRow("one byte above a kibibyte") << qulonglong(1025) << QString("1.0 КБ");
    QTest::newRow("one and a half kibibytes") << qulonglong(1536) << QString("1.5 КБ");
    QTest::newRow("a mebibyte is still kibibytes") << qulonglong(1048576) << QString("1024.0 КБ");
    QTest::newRow("one byte above a mebibyte") << qulonglong(1048577) << QString("1.00 МБ");
    QTest::newRow("a gibibyte is still mebibytes") << gib << QString("1024.00 МБ");
    QTest::newRow("one byte above a gibibyte") << gib + 1 << QString("1.00 ГБ");
    QTest::newRow("three gibibytes") << 3 * gib << QString("3.00 ГБ");
    // The largest 64-bit count is 2^64 - 1. Divided by 2^30 it is just under 2^34 = 17179869184
    // and rounds up to it, with no larger unit to switch to.
    QTest::newRow("largest count") << ~qulonglong(0) << QString("17179869184.00 ГБ");
}

void TestFileSystemUtility::formatSize()
{
    QFETCH(qulonglong, bytes);
    QFETCH(QString, expected);
    QCOMPARE(FileSystemUtility::instance().formatSize(bytes), expected);
}

void TestFileSystemUtility::directorySizeOfMissingPath()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // -1 marks a missing path, which keeps it distinct from an existing empty directory with size
    // 0.
    QCOMPARE(FileSystemUtility::instance().directorySize(dir.filePath("missing")), qint64(-1));
    QCOMPARE(FileSystemUtility::instance().directorySize(dir.path()), qint64(0));
}

void TestFileSystemUtility::directorySizeOfNestedTree()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("a/b"));
    writeFile(dir.filePath("a/ten.bin"), QByteArray(10, 'x'));
    writeFile(dir.filePath("a/b/twenty.bin"), QByteArray(20, 'y'));
    // 10 bytes one level down plus 20 bytes two levels down: files in nested folders count, the
    // folders themselves add nothing.
    QCOMPARE(FileSystemUtility::instance().directorySize(dir.path()), qint64(30));
}

void TestFileSystemUtility::appDataDirCreatesMissingDirectory()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Both "data" and "dir" are missing, so the parents have to be created as well.
    const QString missing = root.filePath("data/dir");
    FileSystemUtility::setApplicationDirForTesting(missing);

    const QDir dir = FileSystemUtility::instance().appDataDir();
    QCOMPARE(dir.absolutePath(), QDir(missing).absolutePath());
    QVERIFY(QFileInfo(missing).isDir());
    // Created with the default permissions: a directory nobody could enter would hold no files.
    const QFileInfo info(missing);
    // permission() is true only if all three owner rights are present. Writing the probe file then
    // shows that the directory is usable.
    QVERIFY(info.permission(QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    writeFile(dir.filePath("probe.txt"), "probe");
}

void TestFileSystemUtility::appDataDirFollowsTheSeamToAFreshDirectory()
{
    QTemporaryDir first;
    QTemporaryDir second;
    QVERIFY(first.isValid() && second.isValid());
    writeFile(first.filePath("config.ini"), "[VCS]\n");

    FileSystemUtility::setApplicationDirForTesting(first.path());
    QCOMPARE(FileSystemUtility::instance().appDataDir().absolutePath(), QDir(first.path()).absolutePath());
    // Switching the override after a directory has already been resolved shows that the first
    // result is not kept for later calls.
    FileSystemUtility::setApplicationDirForTesting(second.path());
    QCOMPARE(FileSystemUtility::instance().appDataDir().absolutePath(), QDir(second.path()).absolutePath());
    // An empty directory is resolved again on every call, and resolves to the same place.
    QCOMPARE(FileSystemUtility::instance().appDataDir().absolutePath(), QDir(second.path()).absolutePath());
}

void TestFileSystemUtility::writeToFileReplacesContent()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("descriptions.json");
    // The old content is far longer than the new, so a write that failed to truncate would leave a
    // tail of 'o' bytes.
    writeFile(path, QByteArray(4096, 'o'));

    QVERIFY(FileSystemUtility::instance().writeToFile("{\n}\n", path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    // The Text flag turns Windows line endings into "\n" on reading, so the comparison holds on
    // each platform.
    QCOMPARE(file.readAll(), QByteArray("{\n}\n"));
    // Written through a temporary file that replaces the old one: nothing else is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"descriptions.json"});
}

void TestFileSystemUtility::writeToFileIntoMissingDirectoryFails()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("missing/descriptions.json");
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QString("Failed to open an output file \"%1\"").arg(path)));
    QVERIFY(!FileSystemUtility::instance().writeToFile("{}", path));
    // The write must not create the missing parent folder or the file.
    QVERIFY(!QFileInfo::exists(path));
}

void TestFileSystemUtility::writeToFileOnFullDiskKeepsOldContent_data()
{
    addSizeRows();
}

void TestFileSystemUtility::writeToFileOnFullDiskKeepsOldContent()
{
    QFETCH(QByteArray, data);
    FullFileSystem disk;
    // Mounting depends on what the machine allows, so a missing mount skips the test instead of
    // failing it.
    if (!disk.isMounted()) {
        QSKIP(qPrintable(disk.skipReason()));
    }
    const QString path = disk.filePath("descriptions.json");
    const QByteArray old = "{\n    \"1.0.0\": {\n    }\n}\n";
    // The old file has to be written before the disk is filled, while there is still room for it.
    writeFile(path, old);
    QVERIFY(disk.fill());

    verifyFailedWriteKeptOld(path, data, old);

    // With room again the same write goes through.
    disk.release();
    QVERIFY(FileSystemUtility::instance().writeToFile(data, path));
    QCOMPARE(readFile(path), data);
}

void TestFileSystemUtility::writeToFilePastFileSizeLimitKeepsOldContent_data()
{
    addSizeRows();
}

void TestFileSystemUtility::writeToFilePastFileSizeLimitKeepsOldContent()
{
#ifdef Q_OS_LINUX
    QFETCH(QByteArray, data);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("descriptions.json");
    // 600 bytes fit under the 1024-byte limit set next, while the new data of 2000 or 30000 bytes
    // does not.
    const QByteArray old(600, 'o');
    writeFile(path, old);

    FileSizeLimit limit(1024);
    QVERIFY(limit.isActive());
    verifyFailedWriteKeptOld(path, data, old);
    // A write that fits is not refused.
    QVERIFY(FileSystemUtility::instance().writeToFile("{}", path));
    // The limit is still in force here, so the earlier refusals came from the size of the data and
    // not from a target that could no longer be replaced.
    QCOMPARE(readFile(path), QByteArray("{}"));
#else
    QSKIP("the file size limit is a Linux resource limit");
#endif
}

QTEST_GUILESS_MAIN(TestFileSystemUtility)
#include "tst_filesystemutility.moc"
