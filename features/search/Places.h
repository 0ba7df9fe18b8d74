#pragma once

#include "features/MapPoint.h"
#include "net/XMLDocument.h"

#include <QString>
#include <QStringList>
#include <QStringView>

// Reading the geocoder's answer into places. The answer's shape as read here:
// root element > "Response" > "Placemark" (each) > "address" and "Point" > "coordinates",
// where coordinates are "longitude,latitude[,more...]".

// The first child of element whose node name or local name is name, case counting.
// Where element has a namespace URI, only children whose URI is the same (ASCII
// letters compared without case) are considered. A null node when none matches.
TXmlNode ChildNamed(const TXmlNode &element, QStringView name);

// The pieces of a coordinates text: cut at ",", CR and LF, empty pieces dropped,
// spaces kept.
QStringList CutCoordinates(QStringView text);

// A coordinate piece read by ReadNumber, or -1 where it does not read.
double ReadCoordinate(QStringView piece);

// The places of the loaded answer, in answer order, duplicates kept. A place is
// passed over when it lacks "address", "Point" or "coordinates", when its coordinates
// give fewer than two pieces, or when either number is exactly -1 (which is also what
// a piece that does not read gives). Raises ERavelinError where an "address" or
// "coordinates" text cannot be read; the points read so far are released.
TPointList ReadPlaces(const TXMLDocument &document);

// The texts of one row of the results list.
struct TResultRow
{
    QString Caption; // the address
    QString Latitude; // "%.6f"
    QString Longitude; // "%.6f"
};
TResultRow ResultRowOf(const TMapPoint &point);
