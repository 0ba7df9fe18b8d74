// The service's reading of query strings for both of its paths: every query gets a 400
// with a one-line reason or an answer that holds, never anything else. The first byte
// chooses the path; the rest is the raw query string.

#include "common/Mercator.h"
#include "common/RavelinError.h"
#include "features/search/Places.h"
#include "fuzz/FuzzRequire.h"
#include "net/ConvertStreamToUtf8.h"
#include "net/XMLDocument.h"
#include "service/MapService.h"
#include "service/QueryString.h"
#include "service/StaticMapRequest.h"

#include <cmath>
#include <cstdint>
#include <string_view>

namespace {

bool IsOneLine(const QString &reason)
{
    return !reason.isEmpty() && !reason.contains(u'\n') && !reason.contains(u'\r');
}

class TNoMapData : public TMapData
{
public:
    std::vector<TGeoShape> Shapes(TMapLayer, const TGeoBox &, int) const override { return {}; }
    std::vector<TMapLabel> Labels(const TGeoBox &, int) const override { return {}; }
};

// Finds one place for every query, named by the query itself, so that whatever text a
// request carries goes into the answer.
class TEchoPlaces : public TPlaceIndex
{
public:
    std::vector<TFoundPlace> FindPlaces(const QString &query, bool, int) const override
    {
        TFoundPlace place;
        place.Address = query;
        place.Locality = query;
        place.CountryCode = QStringLiteral("RU");
        place.Lat = 59.944265;
        place.Lon = 30.306461;
        return { place };
    }
    std::vector<TFoundPlace> PlacesAt(double lat, double lon) const override
    {
        TFoundPlace place;
        place.Address = QStringLiteral("Точка");
        place.Lat = lat;
        place.Lon = lon;
        return { place };
    }
};

void CheckStaticMapQuery(std::string_view query)
{
    TStaticMapRequest request;
    try {
        request = ReadStaticMapRequest(TQueryParameters::Parse(query));
    } catch (const EBadRequest &error) {
        FUZZ_REQUIRE(IsOneLine(error.Message()));
        return;
    }
    const TMapView &view = request.View;
    FUZZ_REQUIRE(view.Width >= 1 && view.Width <= MaxMapSide && view.Height >= 1
        && view.Height <= MaxMapSide);
    FUZZ_REQUIRE(view.Zoom >= MinZoom && view.Zoom <= MaxRequestZoom);
    FUZZ_REQUIRE(std::isfinite(view.CenterLat) && std::isfinite(view.CenterLon));
    FUZZ_REQUIRE(request.Markers.size() <= std::size_t(MaxMarkers));
    for (const TMarker &marker : request.Markers)
        FUZZ_REQUIRE(
            marker.Lat >= -90 && marker.Lat <= 90 && marker.Lon >= -180 && marker.Lon <= 180);
}

void CheckGeocoderQuery(std::string_view query)
{
    static const TNoMapData mapData;
    static const TEchoPlaces places;
    static const TMapService service(mapData, places, {});

    const TServiceReply reply = service.Geocode(query);
    if (reply.Status == 400) {
        const QString reason = QString::fromStdString(reply.Body);
        FUZZ_REQUIRE(reason.endsWith(u'\n') && IsOneLine(reason.chopped(1)));
        return;
    }
    FUZZ_REQUIRE(reply.Status == 200 && reply.ContentType.starts_with("text/xml"));
    // Whatever the query held, the program reads the answer, and every place in it.
    TMemoryStream stream;
    stream.Assign(QByteArray::fromStdString(reply.Body));
    ConvertStreamToUtf8(stream);
    TXMLDocument document;
    bool read = false;
    try {
        document.LoadFromStream(stream);
        read = ReadPlaces(document).size() <= std::size_t(MaxAnswerPlaces);
    } catch (const ERavelinError &) { }
    FUZZ_REQUIRE(read);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view query(reinterpret_cast<const char *>(data + 1), size - 1);
    const bool geocoder = data[0] & 1;

    // The access log's line for the request: printable ASCII whatever came in.
    const std::string target
        = std::string(geocoder ? "/maps/geo?" : "/staticmap?") + std::string(query);
    for (const char c : MaskedTarget(target))
        FUZZ_REQUIRE(c >= 0x20 && c < 0x7f);

    if (geocoder)
        CheckGeocoderQuery(query);
    else
        CheckStaticMapQuery(query);
    return 0;
}
