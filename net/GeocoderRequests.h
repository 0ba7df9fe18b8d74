#pragma once

#include "net/ServiceSettings.h"
#include "net/XMLDocument.h"

#include <QString>

// The geocoder's two request forms and the load of their answers. Addresses are built
// from the settings given, or from ServiceSettings() by the forms that take none; the
// geocoder key goes into them unchanged.

// The search text as the value of "q": UTF-8 bytes, with A-Z a-z 0-9 - . _ ~ as
// themselves, a space as "+" and every other byte as "%" and two upper-case hex digits.
QString EncodeSearchText(const QString &text);

// base + "/maps/geo?q=" + encoded text + "&output=xml&key=" + key + "&gl=ru"
QString GeocoderAddressQuery(const TServiceSettings &settings, const QString &text);
QString GeocoderAddressQuery(const QString &text);

// base + "/maps/geo?ll=" + latitude + "," + longitude + "&output=xml&key=" + key + "&gl=ru",
// each coordinate with six decimals and "." whatever the locale.
QString GeocoderCoordinateQuery(
    const TServiceSettings &settings, double latitude, double longitude);
QString GeocoderCoordinateQuery(double latitude, double longitude);

// Downloads the answer, re-encodes it (ConvertStreamToUtf8) and loads it into the
// document. Returns false when the download failed; the document then keeps what it
// held. An answer that does not parse leaves the document empty and raises ERavelinError.
bool LoadGeocoderAnswer(const QString &url, TXMLDocument &document);
