/*
 * Runs cpack with different generators and checks the resulting packages by listing, unpacking or
 * reading them, without installing any on the system. Each test writes to its own subdirectory of
 * one temporary directory, finds its package there by name pattern, and then looks at the
 * contents. The archive and Debian tests package the current build, while the installer test first
 * configures a separate fixture project.
 */
#include <QtTest>

#include "installrun.h"

using installtest::describe;
using installtest::run;

namespace {

// The one file of the given pattern that cpack wrote into directory.
QString packageIn(const QString& directory, const QString& pattern)
{
    // No match and several matches both give an empty string, so callers need only test isEmpty()
    // to reject a missing or ambiguous package.
    const QStringList found = QDir(directory).entryList({pattern}, QDir::Files);
    return found.size() == 1 ? QDir(directory).filePath(found.constFirst()) : QString();
}

} // namespace

// The packages cpack builds from this build's install rules, and what each holds.
class TestPackages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(scratch.isValid()); }
    void launcherArchiveIsOnePortableFolder();
    void debianPackagesHoldTheServerPrograms();
    void windowsInstallerIsPerUser();

private:
    installtest::Run cpack(const QString& generator, const QString& output);

    QTemporaryDir scratch;
};

installtest::Run TestPackages::cpack(const QString& generator, const QString& output)
{
    // Packaging gets 300000 ms, five minutes, instead of run()'s default of two. -B sends the
    // packages to the test's own directory rather than the build tree.
    return run(installtest::cpackPath(),
               {"-G", generator, "--config", installtest::buildDir() + "/CPackConfig.cmake", "-B", output}, 300000);
}

void TestPackages::launcherArchiveIsOnePortableFolder()
{
#if defined(Q_OS_WIN)
    QSKIP("the Windows packages are a ZIP and an NSIS installer");
#else
    const QString output = scratch.filePath("tgz");
    const auto packed = cpack("TGZ", output);
    QVERIFY2(packed.exitCode == 0, qPrintable(describe(packed)));
    const QString archive = packageIn(output, "korvane-launcher-*-linux-x86_64.tar.gz");
    QVERIFY2(!archive.isEmpty(), qPrintable(QDir(output).entryList().join(' ')));

    const auto listing = run("tar", {"-tzf", archive});
    QVERIFY2(listing.exitCode == 0, qPrintable(describe(listing)));
    const QStringList entries = QString::fromUtf8(listing.out).split('\n', Qt::SkipEmptyParts);
    // The archive's single top folder is named after the file:
    // "korvane-launcher-X-linux-x86_64.tar.gz" without its 7-character suffix gives
    // "korvane-launcher-X-linux-x86_64/".
    const QString top = QFileInfo(archive).fileName().chopped(int(qstrlen(".tar.gz"))) + '/';
    for (const char* file : {"korvane-launcher", "libkv.so", "kvctl"}) {
        QVERIFY2(entries.contains(top + file), qPrintable(entries.join('\n')));
    }
    // An entry outside top would scatter files where the user unpacks the archive. A bin or lib
    // folder would break the side-by-side layout, and the server programs have packages of their
    // own.
    for (const QString& entry : entries) {
        QVERIFY2(entry.startsWith(top), qPrintable(entry));
        QVERIFY2(!entry.contains("/bin/") && !entry.contains("/lib/"), qPrintable(entry));
        QVERIFY2(!entry.contains("kvpublish") && !entry.contains("kv-report-service"), qPrintable(entry));
    }
    // The demo belongs to the archive only when the build asks for it.
    QCOMPARE(entries.contains(top + "kvupd.json"), bool(KORVANE_INSTALL_DEMO));
    QCOMPARE(entries.contains(top + "demo-feed/catalog.json"), bool(KORVANE_INSTALL_DEMO));
#endif
}

void TestPackages::debianPackagesHoldTheServerPrograms()
{
#if defined(Q_OS_WIN)
    QSKIP("Debian packages are built on Linux");
#else
    const QString output = scratch.filePath("deb");
    const auto packed = cpack("DEB", output);
    QVERIFY2(packed.exitCode == 0, qPrintable(describe(packed)));
    const QString publisher = packageIn(output, "korvane-publisher_*.deb");
    const QString service = packageIn(output, "korvane-report-service_*.deb");
    QVERIFY2(!publisher.isEmpty() && !service.isEmpty(), qPrintable(QDir(output).entryList().join(' ')));

    // Both packages are unpacked into the same tree, so the checks below see them as they would
    // lie together on one system. They do not show which package a file came from.
    const QString unpacked = scratch.filePath("unpacked");
    for (const QString& package : {publisher, service}) {
        const auto extracted = run("dpkg-deb", {"-x", package, unpacked});
        QVERIFY2(extracted.exitCode == 0, qPrintable(describe(extracted)));
    }
    QVERIFY(QFileInfo(unpacked + "/usr/bin/kvpublish").isExecutable());
    QVERIFY(QFileInfo::exists(unpacked + "/usr/lib/korvane/libkv.so"));
    QVERIFY(QFileInfo(unpacked + "/usr/bin/kv-report-service").isExecutable());
    // The launcher component installs its programs directly under the prefix, so with /usr as
    // prefix a launcher packaged by mistake would appear here.
    QVERIFY(!QFileInfo::exists(unpacked + "/usr/korvane-launcher"));
    QFile unit(unpacked + "/usr/lib/systemd/user/kv-report-service.service");
    QVERIFY(unit.open(QIODevice::ReadOnly));
    // The match stops after the listen address; the rest of the command line is not compared. The
    // path must be the final /usr/bin one, not the staging path used during packaging.
    QVERIFY(unit.readAll().contains("\nExecStart=/usr/bin/kv-report-service --listen 127.0.0.1:52800 "));

    // Looks for the Qt network library among the declared dependencies, without which the package
    // could be installed on a system that lacks it.
    const auto depends = run("dpkg-deb", {"--field", service, "Depends"});
    QVERIFY2(depends.out.contains("libqt6network6"), qPrintable(describe(depends)));
#endif
}

void TestPackages::windowsInstallerIsPerUser()
{
#if defined(Q_OS_WIN)
    QSKIP("cpack --preset windows makes the real installer there");
#else
    // The project's Windows packaging over stand-in programs (tests/install/nsis), compiled by makensis.
    const QString build = scratch.filePath("nsis");
    // The fixture is only configured here, which is enough to write the CPackConfig.cmake that the
    // next step reads.
    const auto configured = run(installtest::cmakePath(), {"-S", QStringLiteral(KORVANE_NSIS_FIXTURE), "-B", build});
    QVERIFY2(configured.exitCode == 0, qPrintable(describe(configured)));
    const QString output = scratch.filePath("nsis-out");
    const auto packed
        = run(installtest::cpackPath(), {"-G", "NSIS", "--config", build + "/CPackConfig.cmake", "-B", output}, 300000);
    QVERIFY2(packed.exitCode == 0, qPrintable(describe(packed)));
    QVERIFY(!packageIn(output, "korvane-launcher-*-windows-x64-setup.exe").isEmpty());

    // cpack leaves the script it generated in its staging tree below the output directory. The
    // installer's behaviour is checked in that text, as the setup program is not run.
    QFile script(output + "/_CPack_Packages/Linux/NSIS/project.nsi");
    QVERIFY(script.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(script.readAll());
    // A per-user installer must not ask for elevation, so the user level has to be present and the
    // admin level and the all-users shell context absent. The install directory and the registry
    // keys below are per-user too.
    QVERIFY(text.contains("RequestExecutionLevel user\n"));
    QVERIFY(!text.contains("RequestExecutionLevel admin"));
    QVERIFY(!text.contains("SetShellVarContext all"));
    QVERIFY(text.contains(R"(InstallDir "$LOCALAPPDATA\Programs\Korvane Launcher")"));
    // Both programs, but not the publisher; the report service starts at logon and is stopped before removal.
    QVERIFY(text.contains(R"(Delete "$INSTDIR\korvane-launcher.exe")"));
    QVERIFY(text.contains(R"(Delete "$INSTDIR\kv-report-service.exe")"));
    QVERIFY(!text.contains("kvpublish"));
    QVERIFY(
        text.contains(R"(WriteRegStr HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "KorvaneReportService")"));
    QVERIFY(text.contains(R"(DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run")"));
    // Versions are added after installation and are unknown to the installer's file list, so the
    // folder has to be removed recursively.
    QVERIFY(text.contains(R"(RMDir /r "$INSTDIR\versions")"));
#endif
}

QTEST_GUILESS_MAIN(TestPackages)
#include "tst_packages.moc"
