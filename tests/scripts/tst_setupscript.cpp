// scripts/setup.sh's install step, run against a temporary system root with stand-ins for the package tools that
// record what the script asks of them.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString setupScript = QStringLiteral(KORVANE_SOURCE_DIR "/scripts/setup.sh");

// apt-get installing nginx asks policy-rc.d, as the package's scripts do, and lays down the program and the
// default site; STUB_APT_STATUS makes that install fail.
const QByteArray aptGet = R"(#!/bin/sh
echo "apt-get $*" >> "$STUB_LOG"
case "$*" in
*" nginx")
    policy="$KORVANE_SETUP_SYSROOT/usr/sbin/policy-rc.d"
    if [ -x "$policy" ]; then
        "$policy" nginx start
        echo "policy-rc.d answers $?" >> "$STUB_LOG"
    else
        echo "no policy-rc.d" >> "$STUB_LOG"
    fi
    mkdir -p "$KORVANE_SETUP_SYSROOT/etc/nginx/sites-enabled" "$KORVANE_SETUP_SYSROOT/usr/sbin"
    : > "$KORVANE_SETUP_SYSROOT/etc/nginx/sites-enabled/default"
    printf '#!/bin/sh\n' > "$KORVANE_SETUP_SYSROOT/usr/sbin/nginx"
    chmod 755 "$KORVANE_SETUP_SYSROOT/usr/sbin/nginx"
    exit "${STUB_APT_STATUS:-0}"
    ;;
esac
)";

const QByteArray recorder = R"(#!/bin/sh
echo "$(basename "$0") $*" >> "$STUB_LOG"
)";

// Every package of packages.txt is installed.
const QByteArray dpkgQuery = R"(#!/bin/sh
printf 'install ok installed'
)";

const QByteArray rootId = R"(#!/bin/sh
echo 0
)";

bool writeExecutable(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size()
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QByteArray fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

} // namespace

class TestSetupScript : public QObject
{
    Q_OBJECT

private slots:
    void nginxInstall_data();
    void nginxInstall();
    void noScriptKillsByName();
};

void TestSetupScript::nginxInstall_data()
{
    QTest::addColumn<bool>("nginxThere");
    QTest::addColumn<bool>("systemd");
    QTest::addColumn<QByteArray>("policyThere");
    QTest::addColumn<int>("aptStatus");
    QTest::addColumn<QStringList>("expectedCalls");
    const QString install = "apt-get install -y -q --no-install-recommends nginx";
    QTest::newRow("missing, no systemd") << false << false << QByteArray() << 0
                                         << QStringList{"apt-get update -q", install, "policy-rc.d answers 101"};
    QTest::newRow("missing, under systemd")
        << false << true << QByteArray() << 0
        << QStringList{"apt-get update -q", install, "policy-rc.d answers 101", "systemctl disable nginx.service"};
    // Someone else's policy is theirs: it stays, and it is what the package asks.
    QTest::newRow("missing, a policy there already")
        << false << false << QByteArray("#!/bin/sh\nexit 0\n") << 0
        << QStringList{"apt-get update -q", install, "policy-rc.d answers 0"};
    QTest::newRow("missing, the install fails")
        << false << true << QByteArray() << 100 << QStringList{"apt-get update -q", install, "policy-rc.d answers 101"};
    // A server that was there before is never touched.
    QTest::newRow("there already, under systemd") << true << true << QByteArray() << 0 << QStringList();
}

void TestSetupScript::nginxInstall()
{
    QFETCH(bool, nginxThere);
    QFETCH(bool, systemd);
    QFETCH(QByteArray, policyThere);
    QFETCH(int, aptStatus);
    QFETCH(QStringList, expectedCalls);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString sysroot = work.filePath("root");
    const QString stubs = work.filePath("bin");
    const QString log = work.filePath("calls.log");
    QVERIFY(writeExecutable(stubs + "/apt-get", aptGet));
    QVERIFY(writeExecutable(stubs + "/systemctl", recorder));
    QVERIFY(writeExecutable(stubs + "/service", recorder));
    QVERIFY(writeExecutable(stubs + "/dpkg-query", dpkgQuery));
    QVERIFY(writeExecutable(stubs + "/id", rootId));
    const QString policy = sysroot + "/usr/sbin/policy-rc.d";
    const QString defaultSite = sysroot + "/etc/nginx/sites-enabled/default";
    if (nginxThere) {
        QVERIFY(writeExecutable(sysroot + "/usr/sbin/nginx", "#!/bin/sh\n"));
        QVERIFY(writeExecutable(defaultSite, "server {}\n"));
    }
    if (!policyThere.isEmpty()) {
        QVERIFY(writeExecutable(policy, policyThere));
    }
    if (systemd) {
        QVERIFY(QDir().mkpath(sysroot + "/run/systemd/system"));
    }

    QProcess script;
    QProcessEnvironment environment;
    // No /usr/sbin: the nginx of this machine is not found, only the one in the temporary root.
    environment.insert("PATH", stubs + ":/usr/bin:/bin");
    environment.insert("KORVANE_SETUP_SYSROOT", sysroot);
    environment.insert("STUB_LOG", log);
    environment.insert("STUB_APT_STATUS", QString::number(aptStatus));
    script.setProcessEnvironment(environment);
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start("/bin/bash", {setupScript, "--packages-only"});
    QVERIFY(script.waitForFinished(30000));
    const QByteArray output = script.readAll();
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QVERIFY2((script.exitCode() == 0) == (aptStatus == 0), output.constData());

    const QByteArray calls = QFile::exists(log) ? fileText(log) : QByteArray();
    QCOMPARE(QString::fromUtf8(calls).split('\n', Qt::SkipEmptyParts), expectedCalls);
    // The policy is placed for the install only, on every way out; one that was there stays as it was.
    QCOMPARE(QFile::exists(policy), !policyThere.isEmpty());
    if (!policyThere.isEmpty()) {
        QCOMPARE(fileText(policy), policyThere);
    }
    // The default site of an nginx this script installed goes; that of one that was there stays.
    if (aptStatus == 0) {
        QCOMPARE(QFile::exists(defaultSite), nginxThere);
    }
}

void TestSetupScript::noScriptKillsByName()
{
    const QRegularExpression byName(R"(\b(pkill|killall|kill\s+-\w+\s+\$\(pgrep|pgrep)\b)");
    for (const QString& folder : {QString("scripts"), QString("tests"), QString("bench")}) {
        QDirIterator files(QStringLiteral(KORVANE_SOURCE_DIR "/") + folder, {"*.sh", "*.cmake", "*.txt", "*.cpp"},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.endsWith("tst_setupscript.cpp")) {
                continue;
            }
            const QString text = QString::fromUtf8(fileText(path));
            QVERIFY2(!byName.match(text).hasMatch(), qPrintable(path));
        }
    }
}

QTEST_GUILESS_MAIN(TestSetupScript)
#include "tst_setupscript.moc"
