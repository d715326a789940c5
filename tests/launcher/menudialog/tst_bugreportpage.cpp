#include "app/filesystemutility.h"
#include "bugreport/attachmentchooser.h"
#include "bugreport/bugreportsender.h"
#include "menudialog/menudialog.h"
#include "updater/updatergateway.h"

#include "reportserviceprocess.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

const QString titleEmpty = QStringLiteral("Заголовок ошибки не может быть пустым!");
const QString titleLength
    = QStringLiteral("Длина заголовка не может быть меньше 10 символов и не может превышать 100 символов!");
const QString bodyEmpty = QStringLiteral(
    "Описание ошибки не может быть пустым! Постарайтесь описать её настолько подробно, насколько возможно.");
const QString bodyLength
    = QStringLiteral("Описание не может быть меньше, чем 50 символов, а также не должно превышать 1000 символов!");
const QString sent = QStringLiteral(
    "Ваше сообщение было успешно отправлено команде разработчиков. Мы постараемся решить проблему как можно скорее.");
const QString notSent = QStringLiteral(
    "Не удалось отправить сообщение об ошибке. Проверьте подключение к интернету или повторите попытку позже.");
const QString tooManyFiles = QStringLiteral("Возможно прикрепить не более 5 файлов.");

QString attachedText(int count)
{
    return QStringLiteral("Было прикреплено %1 файла (-ов).").arg(count);
}

QString droppedText(int count)
{
    return QStringLiteral("Максимальный размер файла 10 МБ. %1 файлов было откреплено.").arg(count);
}

const QString validTitle = QStringLiteral("Не запускается симулятор");
const QString validBody = QString(60, QChar(0x0436));

QString astral(int count)
{
    QString text;
    for (int i = 0; i < count; ++i) {
        text += QString::fromUcs4(U"\U0001F41B", 1);
    }
    return text;
}

// Types text key by key as a keyboard would; QTest::keyClicks takes Latin-1 only.
void typeText(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestBugReportPage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void validatesTextsBeforeSending_data();
    void validatesTextsBeforeSending();
    void attachesFiles_data();
    void attachesFiles();
    void typedReportLandsInSpoolAndClearsPage();
    void failedSendKeepsPage();

private:
    template<typename T> T* widget(const char* name) const
    {
        T* found = dialog->findChild<T*>(QLatin1String(name));
        if (!found) {
            qFatal("no widget %s", name);
        }
        return found;
    }
    QString path(const QString& name) const { return tempDir->filePath(QStringLiteral("files/") + name); }
    QStringList paths(const QStringList& names) const;
    void choose(const QStringList& answer);
    void pressSend();
    void startService();
    // The reports stored since the last call.
    QList<StoredReport> newReports();

    std::unique_ptr<QTemporaryDir> tempDir;
    std::unique_ptr<MenuDialog> dialog;
    std::unique_ptr<QSignalSpy> warnings;
    std::unique_ptr<ReportServiceProcess> service;
    std::optional<QStringList> nextAnswer;
    QWidget* chooserParent = nullptr;
    QStringList seenReports;
};

void TestBugReportPage::init()
{
    tempDir = std::make_unique<QTemporaryDir>();
    QVERIFY(tempDir->isValid());
    const QDir root(tempDir->path());
    QVERIFY(root.mkdir(QStringLiteral("data")) && root.mkdir(QStringLiteral("files")));
    FileSystemUtility::setApplicationDirForTesting(root.filePath(QStringLiteral("data")));

    const QStringList small{"a.png", "b.jpg", "c.bmp", "d.png", "e.py", "f.jpeg"};
    for (const QString& name : small) {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("content of " + name.toUtf8());
    }
    const QList<QPair<QString, qint64>> large{
        {"exact.png", 10485760}, {"big1.png", 10485761}, {"big2.bmp", 10485761}, {"big3.jpeg", 20000000}};
    for (const auto& [name, size] : large) {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
    }

    setAttachmentChooserForTesting([this](QWidget* parent) {
        chooserParent = parent;
        const QStringList answer = nextAnswer.value_or(QStringList{});
        nextAnswer.reset();
        return answer;
    });
    // Nothing listens here until a test starts the service.
    setBugReportPortForTesting(testsupport::freeLoopbackPort());

    dialog = std::make_unique<MenuDialog>();
    warnings = std::make_unique<QSignalSpy>(dialog.get(), &MenuDialog::warningWindowRequested);
    dialog->show();
    QVERIFY(dialog->openPage(MenuDialog::bugReportPage));
    service = std::make_unique<ReportServiceProcess>();
    seenReports.clear();
}

void TestBugReportPage::cleanup()
{
    service.reset();
    warnings.reset();
    dialog.reset();
    setAttachmentChooserForTesting({});
    setBugReportPortForTesting(0);
    resetUpdaterForTesting();
    FileSystemUtility::setApplicationDirForTesting(QString());
    tempDir.reset();
    QCOMPARE(updaterSemaphore.available(), updaterPermitCount);
}

QStringList TestBugReportPage::paths(const QStringList& names) const
{
    QStringList result;
    for (const QString& name : names) {
        result.append(path(name));
    }
    return result;
}

void TestBugReportPage::choose(const QStringList& answer)
{
    nextAnswer = answer;
    chooserParent = nullptr;
    QTest::mouseClick(widget<QPushButton>("attachFileButton"), Qt::LeftButton);
    QCOMPARE(chooserParent, dialog.get());
}

void TestBugReportPage::pressSend()
{
    QTest::mouseClick(widget<QPushButton>("sendReportButton"), Qt::LeftButton);
}

void TestBugReportPage::startService()
{
    QVERIFY(service->start(tempDir->filePath(QStringLiteral("spool"))));
    setBugReportPortForTesting(service->port());
}

QList<StoredReport> TestBugReportPage::newReports()
{
    QList<StoredReport> fresh;
    for (const StoredReport& report : storedReports(tempDir->filePath(QStringLiteral("spool")))) {
        if (!seenReports.contains(report.folder)) {
            seenReports.append(report.folder);
            fresh.append(report);
        }
    }
    return fresh;
}

void TestBugReportPage::validatesTextsBeforeSending_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("warning");

    // Texts that pass reach the sender, which finds nothing listening.
    QTest::newRow("both empty: the title first") << QString() << QString() << titleEmpty;
    QTest::newRow("title empty") << QString() << validBody << titleEmpty;
    QTest::newRow("title of 9") << QString(9, 't') << validBody << titleLength;
    QTest::newRow("title of 10") << QString(10, 't') << validBody << notSent;
    QTest::newRow("title of 100 Cyrillic letters") << QString(100, QChar(0x0416)) << validBody << notSent;
    QTest::newRow("title of 101") << QString(101, 't') << validBody << titleLength;
    QTest::newRow("title of ten blanks") << QString(10, ' ') << validBody << notSent;
    QTest::newRow("title with a line break") << QStringLiteral("12345\n6789") << validBody << notSent;
    QTest::newRow("title of 5 characters outside the BMP") << astral(5) << validBody << notSent;
    QTest::newRow("title of 4 characters outside the BMP and one inside")
        << astral(4) + 'a' << validBody << titleLength;
    QTest::newRow("title too short, description empty") << QString(9, 't') << QString() << titleLength;
    QTest::newRow("description empty") << validTitle << QString() << bodyEmpty;
    QTest::newRow("description of 49") << validTitle << QString(49, 'd') << bodyLength;
    QTest::newRow("description of 50") << validTitle << QString(50, 'd') << notSent;
    QTest::newRow("description of 1000") << validTitle << QString(1000, 'd') << notSent;
    QTest::newRow("description of 1001") << validTitle << QString(1001, 'd') << bodyLength;
    QTest::newRow("description of 50 blanks") << validTitle << QString(50, ' ') << notSent;
}

void TestBugReportPage::validatesTextsBeforeSending()
{
    QFETCH(QString, header);
    QFETCH(QString, body);
    QFETCH(QString, warning);

    widget<QTextEdit>("reportHeaderTextEdit")->setPlainText(header);
    widget<QTextEdit>("reportBodyTextEdit")->setPlainText(body);
    pressSend();
    QCOMPARE(warnings->size(), 1);
    QCOMPARE(warnings->first().first().toString(), warning);
    // Nothing is cleared unless the report went out.
    QCOMPARE(widget<QTextEdit>("reportHeaderTextEdit")->toPlainText(), header);
    QCOMPARE(widget<QTextEdit>("reportBodyTextEdit")->toPlainText(), body);
}

void TestBugReportPage::attachesFiles_data()
{
    QTest::addColumn<QStringList>("first"); // empty: no earlier selection
    QTest::addColumn<QStringList>("second"); // empty: the chooser is cancelled
    QTest::addColumn<QString>("status"); // empty: the status label is hidden
    QTest::addColumn<QStringList>("stored"); // what the service receives when the report is sent afterwards

    QTest::newRow("two small files") << QStringList{} << QStringList{"a.png", "e.py"} << attachedText(2)
                                     << QStringList{"a.png", "e.py"};
    QTest::newRow("five files") << QStringList{} << QStringList{"a.png", "b.jpg", "c.bmp", "d.png", "e.py"}
                                << attachedText(5) << QStringList{"a.png", "b.jpg", "c.bmp", "d.png", "e.py"};
    QTest::newRow("a file of exactly 10 MB stays")
        << QStringList{} << QStringList{"exact.png"} << attachedText(1) << QStringList{"exact.png"};
    QTest::newRow("one of two too large")
        << QStringList{} << QStringList{"a.png", "big1.png"} << droppedText(1) << QStringList{"a.png"};
    QTest::newRow("all three too large") << QStringList{} << QStringList{"big1.png", "big2.bmp", "big3.jpeg"}
                                         << droppedText(3) << QStringList{};
    QTest::newRow("six files keep the earlier ones")
        << QStringList{"f.jpeg"} << QStringList{"a.png", "b.jpg", "c.bmp", "d.png", "e.py", "f.jpeg"} << tooManyFiles
        << QStringList{"f.jpeg"};
    QTest::newRow("a new selection replaces the old one")
        << QStringList{"a.png", "b.jpg", "c.bmp"} << QStringList{"d.png", "e.py"} << attachedText(2)
        << QStringList{"d.png", "e.py"};
    QTest::newRow("a selection of only large files empties the old one")
        << QStringList{"a.png"} << QStringList{"big1.png"} << droppedText(1) << QStringList{};
    QTest::newRow("cancelling keeps the attachments and their status")
        << QStringList{"a.png", "b.jpg"} << QStringList{} << attachedText(2) << QStringList{"a.png", "b.jpg"};
    QTest::newRow("cancelling with nothing attached hides the status")
        << QStringList{"big1.png"} << QStringList{} << QString() << QStringList{};
    QTest::newRow("a file that vanished is attached, then left out by the sender")
        << QStringList{} << QStringList{"gone.png", "a.png"} << attachedText(2) << QStringList{"a.png"};
}

void TestBugReportPage::attachesFiles()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(QString, status);
    QFETCH(QStringList, stored);

    QLabel* label = widget<QLabel>("reportStatusLabel");
    QVERIFY(label->isHidden());
    if (!first.isEmpty()) {
        choose(paths(first));
        QVERIFY(!label->isHidden());
    }
    choose(paths(second));
    QCOMPARE(label->isHidden(), status.isEmpty());
    if (!status.isEmpty()) {
        QCOMPARE(label->text(), status);
    }
    QVERIFY(warnings->isEmpty());

    startService();
    widget<QTextEdit>("reportHeaderTextEdit")->setPlainText(validTitle);
    widget<QTextEdit>("reportBodyTextEdit")->setPlainText(validBody);
    pressSend();
    QCOMPARE(warnings->size(), 1);
    QCOMPARE(warnings->first().first().toString(), sent);
    QCOMPARE(service->waitForLines(1).size(), 1);
    const QList<StoredReport> reports = newReports();
    QCOMPARE(reports.size(), 1);
    QStringList storedNames;
    for (const QJsonValue& attachment : reports.first().json.value(QStringLiteral("attachments")).toArray()) {
        const QString name = attachment.toObject().value(QStringLiteral("name")).toString();
        QCOMPARE(readFile(reports.first().folder + QLatin1Char('/') + name), readFile(path(name)));
        storedNames.append(name);
    }
    QCOMPARE(storedNames, stored);
}

void TestBugReportPage::typedReportLandsInSpoolAndClearsPage()
{
    startService();
    auto* header = widget<QTextEdit>("reportHeaderTextEdit");
    auto* body = widget<QTextEdit>("reportBodyTextEdit");
    const QString title = QStringLiteral("Кнопка «Запуск» не отвечает");
    const QString description = QStringLiteral("После установки версии 2.0.1 нажимаю «Запуск», окно не появляется, "
                                               "в журнале ничего нового.");
    typeText(header, title);
    typeText(body, description);
    choose(paths({"a.png", "exact.png"}));

    pressSend();
    QCOMPARE(warnings->size(), 1);
    QCOMPARE(warnings->takeFirst().first().toString(), sent);
    QVERIFY(header->toPlainText().isEmpty());
    QVERIFY(body->toPlainText().isEmpty());
    QVERIFY(widget<QLabel>("reportStatusLabel")->isHidden());

    QCOMPARE(service->waitForLines(1).size(), 1);
    QList<StoredReport> reports = newReports();
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().json.value(QStringLiteral("title")).toString(), title);
    QCOMPARE(reports.first().json.value(QStringLiteral("description")).toString(), description);
    const QJsonArray attachments = reports.first().json.value(QStringLiteral("attachments")).toArray();
    QCOMPARE(attachments.size(), 2);
    for (const QString& name : {QStringLiteral("a.png"), QStringLiteral("exact.png")}) {
        QCOMPARE(readFile(reports.first().folder + QLatin1Char('/') + name), readFile(path(name)));
    }

    // The next report starts without the attachments of the last one.
    typeText(header, validTitle);
    typeText(body, validBody);
    pressSend();
    QCOMPARE(warnings->takeFirst().first().toString(), sent);
    QCOMPARE(service->waitForLines(2).size(), 2);
    reports = newReports();
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().json.value(QStringLiteral("title")).toString(), validTitle);
    QCOMPARE(reports.first().json.value(QStringLiteral("attachments")).toArray().size(), 0);
}

void TestBugReportPage::failedSendKeepsPage()
{
    auto* header = widget<QTextEdit>("reportHeaderTextEdit");
    auto* body = widget<QTextEdit>("reportBodyTextEdit");
    typeText(header, validTitle);
    typeText(body, validBody);
    choose(paths({"b.jpg", "c.bmp"}));

    pressSend();
    QCOMPARE(warnings->size(), 1);
    QCOMPARE(warnings->takeFirst().first().toString(), notSent);
    QCOMPARE(header->toPlainText(), validTitle);
    QCOMPARE(body->toPlainText(), validBody);
    QCOMPARE(widget<QLabel>("reportStatusLabel")->text(), attachedText(2));
    QVERIFY(!widget<QLabel>("reportStatusLabel")->isHidden());

    // Trying again once the service runs sends the same report with the same attachments.
    startService();
    pressSend();
    QCOMPARE(warnings->takeFirst().first().toString(), sent);
    QCOMPARE(service->waitForLines(1).size(), 1);
    const QList<StoredReport> reports = newReports();
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().json.value(QStringLiteral("title")).toString(), validTitle);
    const QJsonArray attachments = reports.first().json.value(QStringLiteral("attachments")).toArray();
    QCOMPARE(attachments.size(), 2);
    QCOMPARE(attachments.at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("b.jpg"));
    QCOMPARE(attachments.at(1).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("c.bmp"));
}

QTEST_MAIN(TestBugReportPage)
#include "tst_bugreportpage.moc"
