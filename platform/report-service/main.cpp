#include "reportserver.h"
#include "reportstore.h"
#include "terminationsignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <optional>

namespace {

constexpr int exitUsage = 64;
constexpr int exitFailure = 1;

struct Options
{
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = 52800;
    QString spool = QStringLiteral("reports");
    std::chrono::milliseconds idleTimeout{30000};
};

void printError(const QString& text)
{
    std::fputs(QStringLiteral("kv-report-service: %1\n").arg(text).toUtf8().constData(), stderr);
}

// HOST:PORT, with an IPv6 host in brackets.
bool parseListen(const QString& text, Options& options)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) {
        return false;
    }
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
    }
    bool portOk = false;
    const uint port = text.mid(colon + 1).toUInt(&portOk);
    const QHostAddress address(host);
    if (!portOk || port > 65535 || address.isNull()) {
        return false;
    }
    options.address = address;
    options.port = static_cast<quint16>(port);
    return true;
}

std::optional<Options> parseOptions(const QCoreApplication& app, QCommandLineParser& parser)
{
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address and port to listen on (default 127.0.0.1:52800)."),
                                    QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.1:52800"));
    const QCommandLineOption spool(QStringLiteral("spool"),
                                   QStringLiteral("Folder that receives the reports (default: reports)."),
                                   QStringLiteral("DIR"), QStringLiteral("reports"));
    const QCommandLineOption idle(QStringLiteral("idle-timeout"),
                                  QStringLiteral("Seconds of silence after which a connection is closed (default 30)."),
                                  QStringLiteral("SECONDS"), QStringLiteral("30"));
    parser.setApplicationDescription(QStringLiteral("Receives the launcher's bug reports and keeps them in a spool."));
    parser.addHelpOption();
    parser.addOptions({listen, spool, idle});
    if (!parser.parse(app.arguments())) {
        printError(parser.errorText());
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        printError(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().constFirst()));
        return std::nullopt;
    }
    Options options;
    if (!parseListen(parser.value(listen), options)) {
        printError(QStringLiteral("--listen wants HOST:PORT, not %1").arg(parser.value(listen)));
        return std::nullopt;
    }
    bool idleOk = false;
    const double seconds = parser.value(idle).toDouble(&idleOk);
    if (!idleOk || seconds <= 0 || seconds > 86400) {
        printError(QStringLiteral("--idle-timeout wants a number of seconds, not %1").arg(parser.value(idle)));
        return std::nullopt;
    }
    options.idleTimeout = std::chrono::milliseconds(static_cast<qint64>(seconds * 1000));
    options.spool = parser.value(spool);
    if (options.spool.isEmpty()) {
        printError(QStringLiteral("--spool wants a folder"));
        return std::nullopt;
    }
    return options;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kv-report-service"));
    QCommandLineParser parser;
    const std::optional<Options> options = parseOptions(app, parser);
    if (!options) {
        std::fputs(parser.helpText().toUtf8().constData(), stderr);
        return exitUsage;
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        return 0;
    }

    ReportStore store(options->spool);
    QString error;
    if (!store.prepare(&error)) {
        printError(error);
        return exitFailure;
    }
    ReportServer server(store, options->idleTimeout);
    if (!server.listen(options->address, options->port, &error)) {
        printError(QStringLiteral("cannot listen on %1:%2: %3")
                       .arg(options->address.toString())
                       .arg(options->port)
                       .arg(error));
        return exitFailure;
    }
    // Only now: a second service on the same port and spool ends above without touching the first one's folders.
    if (const int removed = store.removeUnfinished(); removed > 0) {
        printError(QStringLiteral("removed %1 unfinished report folder(s) left by an earlier run").arg(removed));
    }
    endOnTerminationRequests([](const QString&) { QCoreApplication::quit(); });
    std::fputs(QStringLiteral("listening on %1, reports go to %2\n")
                   .arg(server.address(), store.spoolPath())
                   .toUtf8()
                   .constData(),
               stdout);
    std::fflush(stdout);
    return app.exec();
}
