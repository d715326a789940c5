#include "openfilelimit.h"
#include "parentconsole.h"
#include "reportserver.h"
#include "reportstore.h"
#include "terminationsignals.h"

#include "korvaneversion.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <limits>
#include <optional>

namespace {

constexpr int exitUsage = 64;
constexpr int exitFailure = 1;

struct Options
{
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = 52800;
    QString spool = QStringLiteral("reports");
    ServiceLimits limits;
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

struct LimitOptions
{
    QCommandLineOption idle{QStringLiteral("idle-timeout"),
                            QStringLiteral("Seconds of silence after which a connection is closed (default 30)."),
                            QStringLiteral("SECONDS"), QStringLiteral("30")};
    QCommandLineOption length{QStringLiteral("length-timeout"),
                              QStringLiteral("Seconds a connection has to send its length field (default 5)."),
                              QStringLiteral("SECONDS"), QStringLiteral("5")};
    QCommandLineOption minTime{QStringLiteral("min-time"),
                               QStringLiteral("Seconds every packet may take, however small (default 30)."),
                               QStringLiteral("SECONDS"), QStringLiteral("30")};
    QCommandLineOption minRate{QStringLiteral("min-rate"),
                               QStringLiteral("Bytes per second below which a longer packet is cut off (default "
                                              "65536)."),
                               QStringLiteral("BYTES"), QStringLiteral("65536")};
    QCommandLineOption connections{QStringLiteral("max-connections"),
                                   QStringLiteral("Connections open at once (default 64)."), QStringLiteral("COUNT"),
                                   QStringLiteral("64")};
    QCommandLineOption room{QStringLiteral("incoming-room"),
                            QStringLiteral("Bytes the reports being received may take in the spool together "
                                           "(default 268435456)."),
                            QStringLiteral("BYTES"), QStringLiteral("268435456")};

    QList<QCommandLineOption> all() const { return {idle, length, minTime, minRate, connections, room}; }
};

bool readSeconds(const QCommandLineParser& parser, const QCommandLineOption& option, std::chrono::milliseconds* value)
{
    bool ok = false;
    const double seconds = parser.value(option).toDouble(&ok);
    if (!ok || seconds <= 0 || seconds > 86400) {
        printError(QStringLiteral("--%1 wants a number of seconds, not %2")
                       .arg(option.names().constFirst(), parser.value(option)));
        return false;
    }
    *value = std::chrono::milliseconds(static_cast<qint64>(seconds * 1000));
    return true;
}

template<class Number> bool readCount(const QCommandLineParser& parser, const QCommandLineOption& option, Number* value)
{
    bool ok = false;
    const qlonglong count = parser.value(option).toLongLong(&ok);
    if (!ok || count < 1 || count > std::numeric_limits<Number>::max()) {
        printError(QStringLiteral("--%1 wants a positive whole number, not %2")
                       .arg(option.names().constFirst(), parser.value(option)));
        return false;
    }
    *value = static_cast<Number>(count);
    return true;
}

bool readLimits(const QCommandLineParser& parser, const LimitOptions& options, ServiceLimits& limits)
{
    return readSeconds(parser, options.idle, &limits.idleTimeout)
        && readSeconds(parser, options.length, &limits.lengthTimeout)
        && readSeconds(parser, options.minTime, &limits.minimumTime)
        && readCount(parser, options.minRate, &limits.minimumRate)
        && readCount(parser, options.connections, &limits.maxConnections)
        && readCount(parser, options.room, &limits.incomingRoom);
}

std::optional<Options> parseOptions(const QCoreApplication& app, QCommandLineParser& parser)
{
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address and port to listen on (default 127.0.0.1:52800)."),
                                    QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.1:52800"));
    const QCommandLineOption spool(QStringLiteral("spool"),
                                   QStringLiteral("Folder that receives the reports (default: reports)."),
                                   QStringLiteral("DIR"), QStringLiteral("reports"));
    const LimitOptions limitOptions;
    parser.setApplicationDescription(QStringLiteral("Receives the launcher's bug reports and keeps them in a spool."));
    parser.addHelpOption();
    parser.addOptions(QList<QCommandLineOption>{listen, spool} + limitOptions.all());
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
    if (!readLimits(parser, limitOptions, options.limits)) {
        return std::nullopt;
    }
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
    useParentConsole();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kv-report-service"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(korvane::projectVersion));
    QCommandLineParser parser;
    parser.addVersionOption();
    const std::optional<Options> options = parseOptions(app, parser);
    if (!options) {
        std::fputs(parser.helpText().toUtf8().constData(), stderr);
        return exitUsage;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::fputs(
            QStringLiteral("kv-report-service %1\n").arg(QCoreApplication::applicationVersion()).toUtf8().constData(),
            stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        return 0;
    }
    raiseOpenFileLimit();

    ReportStore store(options->spool);
    if (const ReportStatus prepared = store.prepare(); !prepared) {
        printError(prepared.message());
        return exitFailure;
    }
    ReportServer server(store, options->limits);
    if (const ReportStatus listening = server.listen(options->address, options->port); !listening) {
        printError(QStringLiteral("cannot listen on %1:%2: %3")
                       .arg(options->address.toString())
                       .arg(options->port)
                       .arg(listening.message()));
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
