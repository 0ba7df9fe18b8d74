#include "service/MapService.h"

#include "common/Numbers.h"
#include "service/GeocoderAnswer.h"
#include "service/QueryString.h"
#include "service/StaticMapRequest.h"

using namespace Qt::StringLiterals;

namespace {

const std::string PlainText = "text/plain; charset=utf-8";

TServiceReply BadRequest(const EBadRequest &error)
{
    return { 400, PlainText, error.Message().toStdString() + '\n' };
}

TServiceReply XmlReply(
    const QString &name, TGeocoderStatus status, const std::vector<TFoundPlace> &places = {})
{
    const QByteArray xml = WriteGeocoderAnswer(name, status, places);
    return { 200, "text/xml; charset=utf-8", xml.toStdString() };
}

TGeoPoint ReadLl(const QString &text)
{
    const auto parts = QStringView(text).split(u',');
    if (parts.size() != 2)
        throw EBadRequest(u"malformed ll: expected lat,lon"_s);
    const auto lat = ReadNumber(parts[0]);
    const auto lon = ReadNumber(parts[1]);
    if (!lat || !lon)
        throw EBadRequest(u"malformed ll: expected lat,lon"_s);
    if (*lat < -90 || *lat > 90 || *lon < -180 || *lon > 180)
        throw EBadRequest(u"ll is out of range"_s);
    return TGeoPoint { .Lon = *lon, .Lat = *lat };
}

} // namespace

TMapService::TMapService(const TMapData &mapData, const TPlaceIndex &places,
    std::set<QString> acceptedKeys, TGateway *gateway)
    : FPlaces(places)
    , FRenderer(mapData)
    , FAcceptedKeys(std::move(acceptedKeys))
    , FGateway(gateway)
{ }

std::optional<TGeocoderResult> TMapService::AskLiveGeocoder(
    const std::optional<TGeoPoint> &point, const QString &text) const
{
    TNominatimGeocoder *geocoder = FGateway ? FGateway->Geocoder() : nullptr;
    if (!geocoder)
        return std::nullopt;
    TGeocoderResult result
        = point ? geocoder->Reverse(point->Lat, point->Lon) : geocoder->Search(text);
    if (result.Status == TGeocoderStatus::UpstreamFailed || result.Busy) {
        qCWarning(GatewayLog).noquote() << result.Reason;
        if (FGateway->FallbackLocal())
            return std::nullopt;
    }
    return result;
}

QImage TMapService::Render(const TStaticMapRequest &request) const
{
    TTileMaps *tiles = FGateway ? FGateway->Maps() : nullptr;
    if (!tiles)
        return FRenderer.Render(request.View, request.Markers);
    TStitchedMap map = tiles->Render(request.View, request.Markers);
    if (map.TilesShown == 0 && map.TilesMissing > 0 && FGateway->FallbackLocal())
        return FRenderer.Render(request.View, request.Markers);
    return std::move(map.Image);
}

bool TMapService::Accepts(const std::optional<QString> &key) const
{
    return FAcceptedKeys.empty() || (key && FAcceptedKeys.contains(*key));
}

TServiceReply TMapService::StaticMap(std::string_view rawQuery) const
{
    try {
        const auto parameters = TQueryParameters::Parse(rawQuery);
        if (!Accepts(parameters.Value("key")))
            return { 403, PlainText, "key not accepted\n" };
        const TStaticMapRequest request = ReadStaticMapRequest(parameters);
        const QByteArray png = EncodePng(Render(request));
        return { 200, "image/png", png.toStdString() };
    } catch (const EBadRequest &error) {
        return BadRequest(error);
    }
}

TServiceReply TMapService::Geocode(std::string_view rawQuery) const
{
    try {
        const auto parameters = TQueryParameters::Parse(rawQuery);
        const auto output = parameters.Value("output");
        if (output && output->compare(u"xml"_s, Qt::CaseInsensitive) != 0)
            throw EBadRequest(u"unsupported output: only xml is answered"_s);

        const auto query = parameters.Value("q");
        const auto ll = parameters.Value("ll");
        if (query && ll)
            throw EBadRequest(u"q and ll exclude each other"_s);
        const QString name = query ? *query : ll.value_or(QString());
        if (!Accepts(parameters.Value("key")))
            return XmlReply(name, TGeocoderStatus::BadKey);

        std::optional<TGeoPoint> point;
        if (ll)
            point = ReadLl(*ll);
        const QString text = query.value_or(QString()).trimmed();
        if (!ll && text.isEmpty())
            return XmlReply(name, TGeocoderStatus::MissingQuery);

        std::vector<TFoundPlace> places;
        const std::optional<TGeocoderResult> live = AskLiveGeocoder(point, text);
        if (live && live->Busy)
            return { 503, PlainText, "too many geocoder requests are waiting; try again\n" };
        if (live && live->Status == TGeocoderStatus::UpstreamFailed)
            return XmlReply(name, TGeocoderStatus::UpstreamFailed);
        if (live) {
            places = live->Places;
        } else if (point) {
            places = FPlaces.PlacesAt(point->Lat, point->Lon);
        } else {
            const bool preferRussia
                = parameters.Value("gl").value_or(QString()).compare(u"ru"_s, Qt::CaseInsensitive)
                == 0;
            places = FPlaces.FindPlaces(text, preferRussia, MaxAnswerPlaces);
        }
        if (places.size() > MaxAnswerPlaces)
            places.resize(MaxAnswerPlaces);
        if (places.empty())
            return XmlReply(name, TGeocoderStatus::UnknownAddress);
        return XmlReply(name, TGeocoderStatus::Success, places);
    } catch (const EBadRequest &error) {
        return BadRequest(error);
    }
}
