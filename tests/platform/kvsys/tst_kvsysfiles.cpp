// The base's file jobs: atomic writes leave the old file or the new one and never a temporary file, small files are
// read with their limit, the OS lock refuses a second holder and never follows a link, and a link is told from what
// it points to.

#include <kvsys/atomicwrite.h>
#include <kvsys/file.h>
#include <kvsys/filelock.h>
#include <kvsys/links.h>
#include <kvsys/utf8path.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

class TestKvsysFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void atomicWriteReplacesAndCreatesParents();
    void atomicWriteFailureKeepsOldFile_data();
    void atomicWriteFailureKeepsOldFile();
    void ownerOnlyFileIsPrivate();
    void temporaryFileIsRemovedUnlessCommitted();
    void severalFilesAreRenamedOnlyWhenAllAreWritten();
    void readsSmallFilesWithinTheLimit_data();
    void readsSmallFilesWithinTheLimit();
    void lockRefusesASecondHolder();
    void lockNeverFollowsALink();
    void tellsLinksFromWhatTheyPointTo_data();
    void tellsLinksFromWhatTheyPointTo();

private:
    fs::path path(const QString& relative) const { return kvsys::pathFromUtf8(dir->filePath(relative).toStdString()); }
    QStringList entries(const QString& relative = ".") const
    {
        return QDir(dir->filePath(relative)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    QByteArray contents(const QString& relative) const
    {
        QFile file(dir->filePath(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::unique_ptr<QTemporaryDir> dir;
};

void TestKvsysFiles::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestKvsysFiles::atomicWriteReplacesAndCreatesParents()
{
    QVERIFY(kvsys::writeFileAtomically(path("a/b/state.json"), "old"));
    QVERIFY(kvsys::writeFileAtomically(path("a/b/state.json"), "new"));
    QCOMPARE(contents("a/b/state.json"), QByteArray("new"));
    QCOMPARE(entries("a/b"), QStringList{"state.json"});
}

void TestKvsysFiles::atomicWriteFailureKeepsOldFile_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("obstacle");

    // A directory cannot be replaced by a file: the rename fails after the temporary file was written.
    QTest::newRow("rename fails") << "taken"
                                  << "taken/inside";
    // A file where the parent directory should be: the temporary file cannot be created.
    QTest::newRow("create fails") << "plain/state.json"
                                  << "";
}

void TestKvsysFiles::atomicWriteFailureKeepsOldFile()
{
    QFETCH(QString, target);
    QFETCH(QString, obstacle);

    QVERIFY(kvsys::writeFileAtomically(path("kept.json"), "old"));
    if (!obstacle.isEmpty()) {
        QVERIFY(QDir(dir->path()).mkpath(obstacle));
    } else {
        QVERIFY(kvsys::writeFileAtomically(path("plain"), "a file"));
    }
    const QStringList before = entries();

    const kvsys::Status status = kvsys::writeFileAtomically(path(target), "new");
    QVERIFY(!status);
    QVERIFY(!status.message.empty());
    QCOMPARE(entries(), before);
    QCOMPARE(contents("kept.json"), QByteArray("old"));
}

void TestKvsysFiles::ownerOnlyFileIsPrivate()
{
#if defined(Q_OS_UNIX)
    const mode_t previous = ::umask(0);
    QVERIFY(kvsys::writeFileAtomically(path("secret.key"), "k", kvsys::FileMode::OwnerOnly));
    QVERIFY(kvsys::writeFileAtomically(path("public.pub"), "p"));
    ::umask(previous);
    QCOMPARE(fs::status(path("secret.key")).permissions() & fs::perms::all,
             fs::perms::owner_read | fs::perms::owner_write);
    QVERIFY((fs::status(path("public.pub")).permissions() & fs::perms::others_read) != fs::perms::none);
#else
    QSKIP("permission bits are POSIX");
#endif
}

void TestKvsysFiles::temporaryFileIsRemovedUnlessCommitted()
{
    {
        kvsys::Result<kvsys::TemporaryFile> file = kvsys::TemporaryFile::create(path("a.json"));
        QVERIFY(file);
        QVERIFY(file->write("half"));
        QVERIFY(fs::exists(file->path()));
        QVERIFY(QString::fromStdString(kvsys::pathToUtf8(file->path().filename())).contains(".tmp-"));
    }
    QCOMPARE(entries(), QStringList());

    {
        kvsys::Result<kvsys::TemporaryFile> file = kvsys::TemporaryFile::create(path("a.json"));
        QVERIFY(file && file->write("whole") && file->commit());
    }
    QCOMPARE(entries(), QStringList{"a.json"});
    QCOMPARE(contents("a.json"), QByteArray("whole"));
}

void TestKvsysFiles::severalFilesAreRenamedOnlyWhenAllAreWritten()
{
    QVERIFY(kvsys::writeFileAtomically(path("catalog.json"), "old catalogue"));
    QVERIFY(kvsys::writeFileAtomically(path("blocked"), "a file where a directory should be"));

    const kvsys::Status failed = kvsys::writeFilesAtomically(
        {{path("catalog.json"), "new catalogue"}, {path("blocked/catalog.json.minisig"), "signature"}});
    QVERIFY(!failed);
    QCOMPARE(contents("catalog.json"), QByteArray("old catalogue"));
    QCOMPARE(entries(), (QStringList{"blocked", "catalog.json"}));

    QVERIFY(
        kvsys::writeFilesAtomically({{path("catalog.json"), "new catalogue"}, {path("catalog.json.minisig"), "sig"}}));
    QCOMPARE(contents("catalog.json"), QByteArray("new catalogue"));
    QCOMPARE(contents("catalog.json.minisig"), QByteArray("sig"));
    QCOMPARE(entries().size(), 3);
}

void TestKvsysFiles::readsSmallFilesWithinTheLimit_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("expected"); // kvsys::Errc

    QTest::newRow("empty") << 0 << 0 << int(kvsys::Errc::Ok);
    QTest::newRow("exactly the limit") << 70000 << 70000 << int(kvsys::Errc::Ok);
    QTest::newRow("one byte over, past the first buffer") << 70001 << 70000 << int(kvsys::Errc::TooLarge);
    QTest::newRow("missing") << -1 << 100 << int(kvsys::Errc::NotFound);
    QTest::newRow("a directory") << -2 << 100 << int(kvsys::Errc::IoError);
#if defined(Q_OS_UNIX)
    QTest::newRow("a link to nothing") << -3 << 100 << int(kvsys::Errc::IoError);
#endif
}

void TestKvsysFiles::readsSmallFilesWithinTheLimit()
{
    QFETCH(int, size);
    QFETCH(int, limit);
    QFETCH(int, expected);

    const QByteArray data(qMax(size, 0), 'x');
    if (size >= 0) {
        QVERIFY(kvsys::writeFileAtomically(path("small"), std::string_view(data.constData(), data.size())));
    } else if (size == -2) {
        QVERIFY(QDir(dir->path()).mkdir("small"));
    } else if (size == -3) {
        QVERIFY(QFile::link(dir->filePath("nothing"), dir->filePath("small")));
    }
    const kvsys::Result<std::string> read = kvsys::readSmallFile(path("small"), uintmax_t(limit));
    QCOMPARE(int(read.status().code), expected);
    QCOMPARE(read.status().message.empty(), expected == int(kvsys::Errc::Ok));
    if (read) {
        QCOMPARE(QByteArray::fromStdString(*read), data);
    }
}

void TestKvsysFiles::lockRefusesASecondHolder()
{
    kvsys::FileLock first(path("kvupd/lock"));
    kvsys::FileLock second(path("kvupd/lock"));
    QVERIFY(first.tryLock());
    const kvsys::Status refused = second.tryLock();
    QCOMPARE(refused.code, kvsys::Errc::Busy);
    QVERIFY(!second.locked());
    first.unlock();
    QVERIFY(second.tryLock());
}

void TestKvsysFiles::lockNeverFollowsALink()
{
#if defined(Q_OS_UNIX)
    QVERIFY(QDir(dir->path()).mkpath("kvupd"));
    QVERIFY(QFile::link(dir->filePath("elsewhere"), dir->filePath("kvupd/lock")));
    kvsys::FileLock lock(path("kvupd/lock"));
    const kvsys::Status refused = lock.tryLock();
    QCOMPARE(refused.code, kvsys::Errc::Invalid);
    QVERIFY(!QFile::exists(dir->filePath("elsewhere")));
#else
    QSKIP("links are made with POSIX calls here");
#endif
}

void TestKvsysFiles::tellsLinksFromWhatTheyPointTo_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("link");
    QTest::newRow("file") << "file" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("missing") << "missing" << false;
    QTest::newRow("link to a file") << "file-link" << true;
    QTest::newRow("link to a folder") << "folder-link" << true;
    QTest::newRow("link to nothing") << "dangling-link" << true;
    QTest::newRow("file in a linked folder") << "folder-link/inner" << false;
}

void TestKvsysFiles::tellsLinksFromWhatTheyPointTo()
{
#if defined(Q_OS_UNIX)
    QFETCH(QString, entry);
    QFETCH(bool, link);
    QVERIFY(QDir(dir->path()).mkpath("folder"));
    QFile file(dir->filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QFile inner(dir->filePath("folder/inner"));
    QVERIFY(inner.open(QIODevice::WriteOnly));
    inner.close();
    QVERIFY(QFile::link(dir->filePath("file"), dir->filePath("file-link")));
    QVERIFY(QFile::link(dir->filePath("folder"), dir->filePath("folder-link")));
    QVERIFY(QFile::link(dir->filePath("missing"), dir->filePath("dangling-link")));
    QCOMPARE(kvsys::isLink(path(entry)), link);
#else
    QSKIP("links are made with POSIX calls here");
#endif
}

QTEST_GUILESS_MAIN(TestKvsysFiles)
#include "tst_kvsysfiles.moc"
