#pragma once

#include "features/MapPoint.h"
#include "net/ServiceSettings.h"

#include <QImage>
#include <QString>

#include <optional>

// Static map pictures from the service: one centred on a point with a marker on it, or
// one with a marker on each point of a list. Addresses are built from the settings given,
// or from ServiceSettings() by the forms that take none, with the static-map key appended
// unchanged; numbers always use ".".

// ".../staticmap?center=LAT,LON&zoom=Z&size=640x640&markers=LAT,LON,blues&maptype=mobile&key=KEY"
QString StaticMapUrl(const TServiceSettings &settings, int zoom, double latitude, double longitude);
QString StaticMapUrl(int zoom, double latitude, double longitude);

// ".../staticmap?size=640x640&markers=LAT,LON|LAT,LON|&maptype=mobile&key=KEY", one
// "LAT,LON|" per point in list order; empty slots are passed over.
QString StaticMapUrlForPoints(const TServiceSettings &settings, const TPointList &points);
QString StaticMapUrlForPoints(const TPointList &points);

// The decoded map, or none when the download fails. A body that does not decode raises
// ERavelinError (see DecodePicture).
std::optional<QImage> GetStaticMap(int zoom, double latitude, double longitude);

// As GetStaticMap; a list without items gives none at once, without a request.
std::optional<QImage> GetStaticMapForPoints(const TPointList &points);
