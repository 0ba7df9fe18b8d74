// ravelin-mapd: the local map service. Answers the program's static-map and geocoder
// requests from one data file, on the loopback address unless told otherwise.

#include "mapdata/MapDataCheck.h"
#include "mapdata/MapDatabase.h"
#include "service/AccessLog.h"
#include "service/DataFileSearch.h"
#include "service/HttpFront.h"
#include "service/MapService.h"

#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

using namespace Qt::StringLiterals;

// One line per request, keys masked.
Q_LOGGING_CATEGORY(AccessLog, "ravelin.mapd.access")

namespace {

// Filled in two passes: the settings file writes Gateway only, then the command line writes over
// any member it names.
struct TOptions
{
    std::string Host = "127.0.0.1";
    int Port = 8765;
    QString DataFile; // empty: the first of DataFileCandidates that can be read
    std::set<QString> Keys;
    TGatewayOptions Gateway;
    // 0 means not given; ReadOptions refuses 0 as a value, so the two cannot be confused.
    unsigned Threads = 0;
    bool Check = false;
};

// The usage text is in two parts because PrintUsage puts the data file candidates of this run
// between them.
const char Usage[]
    = "usage: ravelin-mapd [--listen HOST:PORT] [--data FILE] [--keys FILE] "
      "[--key KEY]... [--threads N]\n"
      "       ravelin-mapd --check [--data FILE]\n"
      "  --listen   where to listen (default 127.0.0.1:8765; port 0: any free port)\n"
      "  --data     the data file built by ravelin-mapdata; without it the first\n"
      "             readable one of:\n";
const char UsageRest[]
    = "  --keys     a file of accepted keys, one a line; # starts a comment\n"
      "  --key      an accepted key; with no keys given any key is accepted\n"
      "  --threads  worker threads (default: one per core)\n"
      "  --check    check the data file whole, say whether it is good, and exit\n"
      "  --version  print the version and exit\n"
      "Online, as a gateway to live services (also in the [gateway] section\n"
      "of $XDG_CONFIG_HOME/ravelin/ravelin-mapd.conf):\n"
      "  --tiles TEMPLATE   maps from a tile server, e.g.\n"
      "                     https://tile.openstreetmap.org/{z}/{x}/{y}.png\n"
      "  --geocoder URL     places from a geocoder of the common search/reverse\n"
      "                     JSON interface, e.g. https://nominatim.openstreetmap.org\n"
      "  --contact TEXT     an e-mail or web address sent to the live services\n"
      "                     (required by the OpenStreetMap project's servers)\n"
      "  --tile-credit TEXT the credit on maps (default \"© OpenStreetMap "
      "contributors\")\n"
      "  --tile-cache DIR   where tiles are kept (default "
      "$XDG_CACHE_HOME/ravelin/tiles)\n"
      "  --fallback local   answer from the local data when a live service fails\n";

// Needs the application object, since applicationDirPath depends on it; main creates that before
// it reads any option.
QStringList DataFileCandidatesOfThisRun()
{
    return DataFileCandidates(
        QProcessEnvironment::systemEnvironment(), QCoreApplication::applicationDirPath());
}

void PrintUsage(std::ostream &stream)
{
    stream << Usage;
    for (const QString &candidate : DataFileCandidatesOfThisRun())
        stream << "               " << candidate.toStdString() << '\n';
    stream << UsageRest;
}

// "HOST:PORT" or "[IPV6]:PORT".
bool ReadListen(const QString &text, TOptions &options)
{
    // The last colon divides host from port, as an IPv6 host has colons of its own: "[::1]:8765"
    // splits at index 5 into "[::1]" and "8765", and the brackets are then taken off to give
    // "::1".
    const qsizetype colon = text.lastIndexOf(u':');
    // Covers both a text without a colon (-1) and one without a host, such as ":80" (0).
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const int port = text.mid(colon + 1).toInt(&ok);
    // A missing port fails in toInt. The host is tested here, after the brackets went, so that
    // "[]:80" is refused too. Port 0 passes and asks for any free port.
    if (!ok || port < 0 || port > 65535 || host.isEmpty())
        return false;
    // Written only after every test has passed, so a refused text leaves options as they were.
    options.Host = host.toStdString();
    options.Port = port;
    return true;
}

// Adds to the keys already there, so several --keys files and --key values add up, and a key given
// twice counts once.
bool ReadKeysFile(const QString &fileName, std::set<QString> &keys)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const QString key = line.trimmed();
        // The mark starts a comment only at the beginning of the trimmed line: "ab#1" is a key as
        // a whole.
        if (!key.isEmpty() && !key.startsWith(u'#'))
            keys.insert(key);
    }
    return true;
}

// Fills options from the command line; prints what is wrong and returns false otherwise.
bool ReadOptions(const QStringList &arguments, TOptions &options)
{
    // Starts at 1 because the first argument is the program's name. A later option replaces an
    // earlier one of the same name, except for keys, which are collected.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == u"--help"_s || argument == u"-h"_s) {
            PrintUsage(std::cout);
            std::exit(0);
        }
        if (argument == u"--version"_s) {
            std::cout << "ravelin-mapd " RAVELIN_VERSION "\n";
            std::exit(0);
        }
        if (argument == u"--check"_s) {
            options.Check = true;
            continue;
        }
        // The options that take a value. A new one needs an entry here and a branch of its own
        // below: without the entry it is unknown, and without the branch its value would be added
        // to the keys.
        const QStringList valued { u"--listen"_s, u"--data"_s, u"--keys"_s, u"--key"_s,
            u"--tiles"_s, u"--geocoder"_s, u"--contact"_s, u"--tile-credit"_s, u"--tile-cache"_s,
            u"--fallback"_s, u"--threads"_s };
        if (!valued.contains(argument)) {
            std::cerr << "ravelin-mapd: unknown option " << argument.toStdString() << '\n';
            PrintUsage(std::cerr);
            return false;
        }
        if (i + 1 >= arguments.size()) {
            std::cerr << "ravelin-mapd: " << argument.toStdString() << " needs a value\n";
            PrintUsage(std::cerr);
            return false;
        }
        // Moves past the value, so the loop does not read it as an option; it is taken as it
        // stands, even if it begins with dashes.
        const QString &value = arguments[++i];
        if (argument == u"--listen"_s) {
            if (!ReadListen(value, options)) {
                std::cerr << "ravelin-mapd: --listen wants HOST:PORT, not " << value.toStdString()
                          << '\n';
                return false;
            }
        } else if (argument == u"--threads"_s) {
            bool ok = false;
            const uint threads = value.toUInt(&ok);
            // toUInt already refuses text and negative numbers, leaving the range to be tested
            // here.
            if (!ok || threads < 1 || threads > 1024) {
                std::cerr << "ravelin-mapd: --threads wants a number from 1 to 1024, not "
                          << value.toStdString() << '\n';
                return false;
            }
            options.Threads = threads;
        } else if (argument == u"--data"_s) {
            options.DataFile = value;
        } else if (argument == u"--tiles"_s) {
            options.Gateway.TileTemplate = value.toStdString();
        } else if (argument == u"--geocoder"_s) {
            options.Gateway.GeocoderUrl = value.toStdString();
        } else if (argument == u"--contact"_s) {
            options.Gateway.Contact = value;
        } else if (argument == u"--tile-credit"_s) {
            options.Gateway.TileCredit = value;
        } else if (argument == u"--tile-cache"_s) {
            options.Gateway.TileCacheFolder = value;
        } else if (argument == u"--fallback"_s) {
            if (value != u"local"_s && value != u"none"_s) {
                std::cerr << "ravelin-mapd: --fallback wants local or none\n";
                return false;
            }
            // "none" is not a mere default: it turns off a fallback that the settings file had
            // turned on.
            options.Gateway.FallbackLocal = value == u"local"_s;
        } else if (argument == u"--keys"_s) {
            if (!ReadKeysFile(value, options.Keys)) {
                std::cerr << "ravelin-mapd: cannot read the keys file " << value.toStdString()
                          << '\n';
                return false;
            }
        } else {
            // Only --key is left here, as the list above let no other name through.
            options.Keys.insert(value);
        }
    }
    return true;
}

// Every connection is a descriptor: the soft limit (often 1024) is raised to the hard one.
void RaiseDescriptorLimit()
{
    rlimit limit {};
    // A process may raise its soft limit up to the hard one without privileges: a soft 1024 under
    // a hard 4096 becomes 4096. If either call fails, the service goes on with the limit it had.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

// Builds everything in order of dependence: settings, gateway, data file, database, service,
// front. Each is declared before what refers to it, and so is destroyed after it. Returns 2 for
// wrong settings or options, 1 when the data file, the listening address or the serving fails, and
// 0 after a good check or an ordinary stop.
int main(int argc, char *argv[])
{
    // Signals are taken by one thread of our own, so that stopping is an ordinary call;
    // blocked before any thread starts, since every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Pictures are drawn with fonts but never shown: no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Reads QT_QPA_PLATFORM while it is constructed, so the variable has to be set by now; a
    // platform chosen by the caller is kept.
    QGuiApplication application(argc, argv);

    TOptions options;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Read before the command line, so that options given there win over the file.
    if (const auto wrong = ReadGatewaySettings(GatewaySettingsPath(environment), options.Gateway)) {
        std::cerr << "ravelin-mapd: " << GatewaySettingsPath(environment).toStdString() << ": "
                  << wrong->toStdString() << '\n';
        return 2;
    }
    if (!ReadOptions(QGuiApplication::arguments(), options))
        return 2;
    // Checked only after both sources are merged, since either may supply a part of the gateway's
    // options.
    if (const auto wrong = CheckGatewayOptions(options.Gateway)) {
        std::cerr << "ravelin-mapd: " << wrong->toStdString() << '\n';
        return 2;
    }
    // The default comes in only when neither the file nor the command line named a folder.
    if (options.Gateway.TileCacheFolder.isEmpty())
        options.Gateway.TileCacheFolder = DefaultTileCacheFolder(environment);
    // Stays null when no live service is set up; the service then receives a null gateway.
    std::unique_ptr<TGateway> gateway;
    if (options.Gateway.Enabled())
        gateway = std::make_unique<TGateway>(options.Gateway);

    // A data file is required even when the gateway is enabled.
    if (options.DataFile.isEmpty()) {
        const QStringList candidates = DataFileCandidatesOfThisRun();
        options.DataFile = FirstReadableFile(candidates);
        if (options.DataFile.isEmpty()) {
            std::cerr << "ravelin-mapd: no readable data file; tried "
                      << candidates.join(u", "_s).toStdString()
                      << " (build one with tools/mapdata/build-data.sh, or name it with --data)\n";
            return 1;
        }
    }

    const QString dataFile = options.DataFile;
    // The second argument asks for the check of the whole file, which is left to --check. An
    // ordinary start runs the same call without it, before the database is opened.
    if (const auto problem = CheckMapDataFile(dataFile, options.Check)) {
        std::cerr << "ravelin-mapd: " << problem->toStdString() << '\n';
        return 1;
    }
    if (options.Check) {
        std::cout << "The map data file " << dataFile.toStdString() << " is good.\n";
        return 0;
    }

    // Held by pointer so that it can be constructed inside the try and still outlive it, as the
    // service refers to it.
    std::unique_ptr<TMapDatabase> database;
    try {
        database = std::make_unique<TMapDatabase>(dataFile);
    } catch (const ERavelinError &error) {
        std::cerr << "ravelin-mapd: " << error.what() << '\n';
        return 1;
    }
    const TMapService service(
        *database, *database, options.Keys, gateway.get(), TDataDigest::OfFile(dataFile));
    // Raised before the front starts to take connections.
    RaiseDescriptorLimit();
    THttpFrontLimits limits;
    limits.Threads = options.Threads;
    // Declared before the front, so that it outlives every answer that logs to it.
    TAccessLog accessLog(
        [](const std::string &line) { qCInfo(AccessLog).noquote() << QString::fromUtf8(line); });
    // Stays empty unless the category is enabled, and is handed to the front in that state.
    THttpFront::TLogSink logSink;
    // The logging rules are read once, at start: with the category off no line is made.
    if (AccessLog().isInfoEnabled())
        logSink = [&accessLog](const std::string &line) { accessLog.Add(line); };
    THttpFront front(service, logSink, limits);

    // Returns the port really bound, which differs from the one asked for when that was 0; a
    // negative number means failure.
    const int port = front.Bind(options.Host, options.Port);
    if (port < 0) {
        std::cerr << "ravelin-mapd: cannot listen on " << options.Host << ':' << options.Port
                  << ": " << front.BindError() << '\n';
        return 1;
    }
    // The flush matters: a program reading this through a pipe gets the port at once, not when the
    // buffer fills.
    std::cout << "listening on " << options.Host << ':' << port << std::endl;

    // sigwait relies on the signals being blocked in every thread, as arranged at the start of
    // main. One that arrived earlier is still pending and is taken at once.
    std::thread stopper([&front, &stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        front.Stop();
    });
    // Blocks this thread until the front stops, either through the stopper or for a reason of its
    // own.
    const bool served = front.Serve();
    // Wakes the stopper when serving ended for another reason than a signal.
    pthread_kill(stopper.native_handle(), SIGTERM);
    // Must come before front and stopSignals are destroyed, since the thread uses both. If it had
    // already ended on a signal, its handle was still valid for pthread_kill, because it had not
    // been joined.
    stopper.join();
    return served ? 0 : 1;
}
