// The gateway's special-version filter, its catalogue conversion and its greatest-installed rule, on inputs
// that the real library and a real feed cannot be made to produce.

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include "updater/updatergateway.h"

using nlohmann::json;
using InstalledMap = std::map<std::string, kvupd::UpdaterData_InstalledVersion>;

Q_DECLARE_METATYPE(json)
Q_DECLARE_METATYPE(InstalledMap)

class TestGatewayRules : public QObject
{
    Q_OBJECT

private slots:
    void filterKeepsOrdinaryVersions_data();
    void filterKeepsOrdinaryVersions();
    void filteredDocumentKeepsValues();
    void catalogueWithInvalidUtf8GivesNoDocument();
    void nonAsciiTextSurvivesConversion();
    void fetchDoesNotThrowOnInvalidUtf8();
    void greatestInstalledVersion_data();
    void greatestInstalledVersion();
};

void TestGatewayRules::filterKeepsOrdinaryVersions_data()
{
    QTest::addColumn<json>("catalogue");
    QTest::addColumn<QStringList>("kept");

    QTest::newRow("named, empty name and no name") << json::parse(R"({"2.0.0": {"name": "Demo"},
        "1.0.0": {"name": ""}, "1.5.0": {"date": "2024-01-01"}})")
                                                   << QStringList{"1.0.0", "1.5.0"};
    QTest::newRow("special version between ordinary ones")
        << json::parse(R"({"1.0.0": {}, "1.1.0": {"name": "X"}, "1.2.0": {}})") << QStringList{"1.0.0", "1.2.0"};
    QTest::newRow("name that is not a string stays")
        << json::parse(R"({"1.0.0": {"name": 5}, "1.1.0": {"name": null}, "1.2.0": {"name": ["a"]}})")
        << QStringList{"1.0.0", "1.1.0", "1.2.0"};
    QTest::newRow("values that are not objects stay")
        << json::parse(R"({"1.0.0": "Demo", "1.1.0": ["name"], "1.2.0": 3})") << QStringList{"1.0.0", "1.1.0", "1.2.0"};
    QTest::newRow("every version special")
        << json::parse(R"({"1.0.0": {"name": "A"}, "2.0.0": {"name": "B"}})") << QStringList{};
    QTest::newRow("empty catalogue") << json::object() << QStringList{};
}

void TestGatewayRules::filterKeepsOrdinaryVersions()
{
    QFETCH(json, catalogue);
    QFETCH(QStringList, kept);

    const json filtered = updatergateway::withoutSpecialVersions(catalogue);
    QStringList keys;
    for (auto member = filtered.begin(); member != filtered.end(); ++member) {
        keys.append(QString::fromStdString(member.key()));
        QVERIFY(member.value() == catalogue.at(member.key()));
    }
    QCOMPARE(keys, kept);
}

void TestGatewayRules::filteredDocumentKeepsValues()
{
    const json catalogue = json::parse(R"({"1.0.0": {"name": "", "date": "2024-03-05"},
        "1.1.0": {"name": "X", "date": "2024-04-01"}, "1.2.0": {"date": "2024-05-06", "changelog": {"fixes": ["f"]}}})");
    const std::optional<QJsonDocument> document
        = updatergateway::toJsonDocument(updatergateway::withoutSpecialVersions(catalogue));
    QVERIFY(document);
    const QJsonObject object = document->object();
    QCOMPARE(object.keys(), (QStringList{"1.0.0", "1.2.0"}));
    QCOMPARE(object["1.0.0"].toObject().value("date").toString(), QString("2024-03-05"));
    QCOMPARE(object["1.2.0"].toObject().value("changelog").toObject().value("fixes").toArray().at(0).toString(),
             QString("f"));
}

void TestGatewayRules::catalogueWithInvalidUtf8GivesNoDocument()
{
    json catalogue = json::object();
    catalogue["1.0.0"] = {{"name", std::string("bad \xff\xfe text")}};
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^The version catalogue could not be read"));
    QVERIFY(!updatergateway::toJsonDocument(catalogue));
}

void TestGatewayRules::nonAsciiTextSurvivesConversion()
{
    const json catalogue = json::parse(R"({"1.0.0": {"name": "Демо-версия"}})");
    const std::optional<QJsonDocument> document = updatergateway::toJsonDocument(catalogue);
    QVERIFY(document);
    QCOMPARE(document->object()["1.0.0"].toObject().value("name").toString(), QString("Демо-версия"));
}

void TestGatewayRules::fetchDoesNotThrowOnInvalidUtf8()
{
    availableVersionsCache = json::object();
    availableVersionsCache["1.0.0"] = {{"name", std::string("\xc3\x28")}};
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^The version catalogue could not be read"));
    QVERIFY(!fetchAvailableVersions(true, true));
    availableVersionsCache = json();
}

void TestGatewayRules::greatestInstalledVersion_data()
{
    QTest::addColumn<InstalledMap>("installed");
    QTest::addColumn<QString>("expectedVersion");
    QTest::addColumn<QString>("expectedDirectory");

    QTest::newRow("nothing installed") << InstalledMap{} << QString() << QString();
    QTest::newRow("one version") << InstalledMap{{"1.2.0", {"/v/1.2.0"}}} << "1.2.0"
                                 << "/v/1.2.0";
    QTest::newRow("numeric, not string order")
        << InstalledMap{{"1.2.0", {"/a"}}, {"1.10.0", {"/b"}}, {"1.9.0", {"/c"}}} << "1.10.0"
        << "/b";
    QTest::newRow("pre-release above an older release")
        << InstalledMap{{"2.0.0-rc.1", {"/rc"}}, {"1.9.0", {"/old"}}} << "2.0.0-rc.1"
        << "/rc";
    QTest::newRow("release above its pre-release")
        << InstalledMap{{"2.0.0", {"/release"}}, {"2.0.0-rc.1", {"/rc"}}} << "2.0.0"
        << "/release";
    QTest::newRow("greatest key not canonical") << InstalledMap{{"1.2", {"/short"}}} << QString() << QString();
    QTest::newRow("greatest not canonical, smaller one is")
        << InstalledMap{{"1.0.0", {"/one"}}, {"2.0", {"/two"}}} << QString() << QString();
}

void TestGatewayRules::greatestInstalledVersion()
{
    QFETCH(InstalledMap, installed);
    QFETCH(QString, expectedVersion);
    QFETCH(QString, expectedDirectory);

    const auto greatest = updatergateway::greatestInstalledVersion(installed);
    QCOMPARE(greatest.has_value(), !expectedVersion.isEmpty());
    if (greatest) {
        QCOMPARE(QString::fromStdString(greatest->first), expectedVersion);
        QCOMPARE(QString::fromStdString(greatest->second), expectedDirectory);
    }
}

QTEST_GUILESS_MAIN(TestGatewayRules)
#include "tst_gatewayrules.moc"
