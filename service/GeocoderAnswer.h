#pragma once

#include "mapdata/MapData.h"

#include <QString>

#include <string>
#include <vector>

// The status codes of the old HTTP geocoder that the service gives.
enum class TGeocoderStatus {
    Success = 200,
    MissingQuery = 601, // no query, or an empty one
    UnknownAddress = 602, // nothing matched
    BadKey = 610, // a key the service does not accept
    UpstreamFailed = 610, // a live geocoder behind the service failed or refused
};

const QString KmlNamespace = QStringLiteral("http://earth.google.com/kml/2.0");
const QString XalNamespace = QStringLiteral("urn:oasis:names:tc:ciq:xsdschema:xAL:2.0");

// The geocoder's answer: UTF-8 with its declaration, kml > Response > name, Status and
// one Placemark per place (places only with Success). Characters that XML cannot
// carry are left out of every text.
std::string WriteGeocoderAnswer(
    const QString &name, TGeocoderStatus status, const std::vector<TFoundPlace> &places);
