/*
 * Turns settings into the live map and geocoder sources that the service answers from.
 * ReadGatewaySettings lays the file's values over the options it is given, CheckGatewayOptions
 * gives the reason when they must not be used, and the TGateway constructor builds the objects.
 * Neither the reader nor the constructor calls the check, so the caller has to run it between the
 * two. A source whose address is empty is not built, and its getter then returns null.
 */
#include "service/gateway/Gateway.h"

#include "common/IniFile.h"

#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(GatewayLog, "ravelin.mapd.gateway")

namespace {

// Lower case is what the comparisons in IsPublicServer need. An empty address gives an empty host,
// which matches none of them.
QString HostOf(const std::string &address)
{
    // The template's braces are no valid URL characters; the host comes before them.
    QString text = QString::fromStdString(address);
    text.replace(u'{', u'_').replace(u'}', u'_');
    return QUrl(text).host().toLower();
}

// The servers run by the OpenStreetMap project, whose usage policies name the rules the
// gateway keeps: tile.openstreetmap.org (and its a/b/c names) and its geocoder.
bool IsPublicServer(const QString &host)
{
    // The leading dot keeps out a host that merely ends in the same letters:
    // "a.tile.openstreetmap.org" matches, "myopenstreetmap.org" does not.
    return host == "openstreetmap.org"_L1 || host.endsWith(".openstreetmap.org"_L1)
        || host.endsWith(".openstreetmap.fr"_L1) || host == "nominatim.org"_L1
        || host.endsWith(".nominatim.org"_L1);
}

// A variable that is set but empty counts as unset. Without HOME as well the result is empty, and
// the callers pass that on instead of building a path at the file system's root.
QString XdgFolder(
    const QProcessEnvironment &environment, const char *variable, const char *fallback)
{
    QString base = environment.value(QString::fromLatin1(variable));
    if (base.isEmpty()) {
        const QString home = environment.value(u"HOME"_s);
        if (home.isEmpty())
            return QString();
        base = home + u'/' + QString::fromLatin1(fallback);
    }
    return base + "/ravelin"_L1;
}

} // namespace

QString GatewaySettingsPath(const QProcessEnvironment &environment)
{
    const QString folder = XdgFolder(environment, "XDG_CONFIG_HOME", ".config");
    return folder.isEmpty() ? QString() : folder + "/ravelin-mapd.conf"_L1;
}

QString DefaultTileCacheFolder(const QProcessEnvironment &environment)
{
    const QString folder = XdgFolder(environment, "XDG_CACHE_HOME", ".cache");
    return folder.isEmpty() ? QString() : folder + "/tiles"_L1;
}

std::optional<QString> ReadGatewaySettings(const QString &path, TGatewayOptions &options)
{
    // A key missing from the section leaves its option as the caller set it. When a reason is
    // returned, the keys read before the bad one have already been applied.
    const QHash<QString, QString> values = ReadIniSection(path, u"gateway"_s);
    if (values.contains(u"tiles"_s))
        options.TileTemplate = values[u"tiles"_s].toStdString();
    if (values.contains(u"geocoder"_s))
        options.GeocoderUrl = values[u"geocoder"_s].toStdString();
    if (values.contains(u"contact"_s))
        options.Contact = values[u"contact"_s];
    if (values.contains(u"credit"_s))
        options.TileCredit = values[u"credit"_s];
    if (values.contains(u"tileCache"_s))
        options.TileCacheFolder = values[u"tileCache"_s];
    if (values.contains(u"fallback"_s)) {
        const QString fallback = values[u"fallback"_s];
        if (fallback != "local"_L1 && fallback != "none"_L1)
            return u"fallback must be local or none, not "_s + fallback;
        options.FallbackLocal = fallback == "local"_L1;
    }
    if (values.contains(u"tileCacheMegabytes"_s)) {
        bool ok = false;
        const qlonglong megabytes = values[u"tileCacheMegabytes"_s].toLongLong(&ok);
        if (!ok || megabytes < 1 || megabytes > 1024 * 1024)
            return u"tileCacheMegabytes must be a number of megabytes from 1 up"_s;
        // The cast comes first so that the product is worked out in 64 bits: 512 megabytes give
        // 536870912 bytes, and the largest value let through gives 2^40.
        options.TileCacheBytes = std::int64_t(megabytes) * 1024 * 1024;
    }
    return std::nullopt;
}

std::optional<QString> CheckGatewayOptions(const TGatewayOptions &options)
{
    if (!options.TileTemplate.empty()) {
        if (auto reason = CheckTileTemplate(options.TileTemplate))
            return reason;
    }
    if (!options.GeocoderUrl.empty()) {
        const QUrl url(QString::fromStdString(options.GeocoderUrl), QUrl::StrictMode);
        // A query is refused because the geocoder appends its own, "/search?q=" or
        // "/reverse?lat=", to this address.
        if (!url.isValid() || (url.scheme() != "http"_L1 && url.scheme() != "https"_L1)
            || url.host().isEmpty() || url.hasQuery())
            return u"the geocoder address must be an http:// or https:// address without a query"_s;
    }
    // The contact becomes part of the User-Agent header, where a line break would end the field.
    for (const QChar c : options.Contact) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return u"the contact must be one line of text"_s;
    }
    // One public address of the two is enough to require a contact, and a contact made of blanks
    // counts as none.
    for (const std::string &address : { options.TileTemplate, options.GeocoderUrl }) {
        const QString host = HostOf(address);
        if (!address.empty() && IsPublicServer(host) && options.Contact.trimmed().isEmpty())
            return host
                + " asks every client to name a contact: give --contact with an e-mail or web "
                  "address"_L1;
    }
    return std::nullopt;
}

std::string GatewayUserAgent(const QString &contact)
{
    std::string agent = "ravelin-mapd/" RAVELIN_VERSION;
    if (!contact.trimmed().isEmpty())
        agent += " (+" + contact.trimmed().toStdString() + ')';
    return agent;
}

// The maps and the geocoder keep references to FUpstream, and the maps a plain pointer to FCache,
// so those two must exist first and go last. The declaration order in the class sees to that,
// since members are destroyed in reverse.
TGateway::TGateway(const TGatewayOptions &options)
    : FFallbackLocal(options.FallbackLocal)
    , FUpstream(std::make_unique<TUpstreamClient>(
          TUpstreamOptions { .UserAgent = GatewayUserAgent(options.Contact) }))
{
    if (!options.TileTemplate.empty()) {
        if (!options.TileCacheFolder.isEmpty())
            FCache = std::make_unique<TTileCache>(options.TileCacheFolder, options.TileCacheBytes);
        FMaps = std::make_unique<TTileMaps>(
            options.TileTemplate, options.TileCredit, *FUpstream, FCache.get());
    }
    if (!options.GeocoderUrl.empty()) {
        std::string base = options.GeocoderUrl;
        // The geocoder appends paths that begin with a slash, so one left here would give
        // "//search".
        while (base.ends_with('/'))
            base.pop_back();
        // The public geocoder's one request a second holds whatever the options say.
        const auto interval = IsPublicServer(HostOf(base))
            ? std::max(options.GeocoderInterval, std::chrono::milliseconds(1000))
            : options.GeocoderInterval;
        FGeocoder = std::make_unique<TNominatimGeocoder>(
            TNominatimOptions {
                .BaseUrl = base, .Interval = interval, .MaxWaiting = options.GeocoderQueue },
            *FUpstream);
    }
}
