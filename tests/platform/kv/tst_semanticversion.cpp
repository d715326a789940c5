/*
 * Checks how SemanticVersion reads, prints and compares version texts, and which names
 * kvupd::resultName gives. Tables of texts drive the two main tests: one compares each text with
 * its canonical form, the other takes pairs whose order must be strict. An invalid text prints as
 * an empty string and counts as lower than any valid version, and both the tables and the sorting
 * test build on that.
 */
#include <QtTest>

#include "kvupd.h"

class TestSemanticVersion : public QObject
{
    Q_OBJECT

private slots:
    void canonicalText_data();
    void canonicalText();
    void ordering_data();
    void ordering();
    void sortsLikeTheLauncherNeeds();
    void resultNames();
};

void TestSemanticVersion::canonicalText_data()
{
    // An empty canonical text marks the row as invalid; canonicalText derives the expected isValid
    // from it, so there is no column for that.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical");
    QTest::newRow("full") << "1.2.3"
                          << "1.2.3";
    QTest::newRow("missing patch") << "1.2"
                                   << "1.2.0";
    QTest::newRow("major only") << "7"
                                << "7.0.0";
    QTest::newRow("pre-release") << "1.0.0-rc.1"
                                 << "1.0.0-rc.1";
    // The missing parts are filled in before the suffix: "2-beta" becomes 2.0.0-beta.
    QTest::newRow("short with pre-release") << "2-beta"
                                            << "2.0.0-beta";
    QTest::newRow("build metadata kept") << "1.2.3+build.5"
                                         << "1.2.3+build.5";
    QTest::newRow("both") << "1.2-alpha.1+sha.abc"
                          << "1.2.0-alpha.1+sha.abc";
    // The largest number that fits in 64 bits without a sign. The row "overflow" is one higher and
    // must be refused, not wrapped round to 0.
    QTest::newRow("large number") << "18446744073709551615.0.1"
                                  << "18446744073709551615.0.1";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("letters") << "abc"
                             << "";
    QTest::newRow("four parts") << "1.2.3.4"
                                << "";
    // A part left out at the end counts as zero, but an empty one between or after dots makes the
    // text invalid.
    QTest::newRow("empty part") << "1..2"
                                << "";
    QTest::newRow("trailing dot") << "1.2."
                                  << "";
    QTest::newRow("leading zero") << "01.2.3"
                                  << "";
    // The ban on leading zeros holds for numeric identifiers in the pre-release as well as for the
    // three main numbers.
    QTest::newRow("leading zero in numeric pre-release") << "1.2.3-01"
                                                         << "";
    QTest::newRow("empty pre-release") << "1.2.3-"
                                       << "";
    QTest::newRow("empty build") << "1.2.3+"
                                 << "";
    // An underscore is outside the letters, digits and hyphens that an identifier may have.
    QTest::newRow("bad character in pre-release") << "1.2.3-a_b"
                                                  << "";
    QTest::newRow("overflow") << "18446744073709551616.0.0"
                              << "";
    // Blanks are not trimmed; a caller with padded text has to do that first.
    QTest::newRow("space") << " 1.2.3"
                           << "";
    QTest::newRow("negative") << "-1.2.3"
                              << "";
}

void TestSemanticVersion::canonicalText()
{
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    const SemanticVersion version(text.toStdString());
    QCOMPARE(QString::fromStdString(version.String()), canonical);
    QCOMPARE(version.isValid(), !canonical.isEmpty());
}

// Each row names the lower version first, and the two must differ in rank; equal pairs belong in
// sortsLikeTheLauncherNeeds.
void TestSemanticVersion::ordering_data()
{
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("higher");
    QTest::newRow("patch") << "1.2.3"
                           << "1.2.4";
    // As text "1.10.0" would come before "1.2.0", because '1' is less than '2'; as numbers 10 is
    // more than 2.
    QTest::newRow("numeric, not text") << "1.2.0"
                                       << "1.10.0";
    QTest::newRow("major over minor") << "1.99.99"
                                      << "2.0.0";
    QTest::newRow("pre-release before release") << "1.0.0-rc.1"
                                                << "1.0.0";
    QTest::newRow("alpha before beta") << "1.0.0-alpha"
                                       << "1.0.0-beta";
    QTest::newRow("fewer identifiers first") << "1.0.0-alpha"
                                             << "1.0.0-alpha.1";
    // The same trap inside the pre-release: 2 is less than 11, while as text "11" would come
    // first.
    QTest::newRow("numeric identifiers numerically") << "1.0.0-beta.2"
                                                     << "1.0.0-beta.11";
    // Both share "alpha", so the second identifier decides, and a number ranks below a word.
    QTest::newRow("numeric before alphanumeric") << "1.0.0-alpha.1"
                                                 << "1.0.0-alpha.beta";
    // The valid side is a pre-release of 0.0.0, close to the bottom of the order, and still ranks
    // above an invalid text.
    QTest::newRow("invalid before any valid") << "garbage"
                                              << "0.0.0-a";
    QTest::newRow("missing parts are zero") << "1.1"
                                            << "1.1.1";
}

void TestSemanticVersion::ordering()
{
    QFETCH(QString, lower);
    QFETCH(QString, higher);
    const SemanticVersion a(lower.toStdString());
    const SemanticVersion b(higher.toStdString());
    // Both directions and equality are checked, because std::sort needs a strict order: if a < b
    // holds, b < a must not.
    QVERIFY(a < b);
    QVERIFY(!(b < a));
    QVERIFY(!(a == b));
}

void TestSemanticVersion::sortsLikeTheLauncherNeeds()
{
    // Build metadata does not order; "1.2" equals "1.2.0"; two invalid texts are equal.
    QVERIFY(SemanticVersion("1.2.3+a") == SemanticVersion("1.2.3+b"));
    QVERIFY(SemanticVersion("1.2") == SemanticVersion("1.2.0"));
    QVERIFY(SemanticVersion("x") == SemanticVersion(""));
    std::vector<SemanticVersion> versions;
    // Given out of order, with one invalid text and one short one. Printed back, "bad" comes first
    // as an empty string and "0.9" appears as 0.9.0.
    for (const char* text : {"1.10.0", "bad", "1.2.0", "1.2.0-rc.1", "0.9"}) {
        versions.emplace_back(text);
    }
    std::sort(versions.begin(), versions.end());
    QStringList sorted;
    for (const auto& version : versions) {
        sorted << QString::fromStdString(version.String());
    }
    QCOMPARE(sorted, QStringList({"", "0.9.0", "1.2.0-rc.1", "1.2.0", "1.10.0"}));
}

void TestSemanticVersion::resultNames()
{
    QCOMPARE(kvupd::resultName(kvupd::OK), std::string("OK"));
    QCOMPARE(kvupd::resultName(kvupd::UPDATER_DATA_ERROR), std::string("UPDATER_DATA_ERROR"));
    // A value without a name gives its number as text. 12 is also the status with which kvctl
    // check reports damaged files.
    QCOMPARE(kvupd::resultName(static_cast<kvupd::UPD_RESULT>(12)), std::string("12"));
}

QTEST_GUILESS_MAIN(TestSemanticVersion)
#include "tst_semanticversion.moc"
