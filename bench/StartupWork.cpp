// The floor under the program's start-up: the same libraries and the same start-up work
// (both requests, the map decoded, the answer loaded) shown in one label instead of the
// window, ended as soon as the label has painted for the first time.
#include "app/Settings.h"
#include "bench/FirstPaint.h"
#include "features/map/StaticMap.h"
#include "net/Download.h"
#include "net/GeocoderRequests.h"
#include "net/XMLDocument.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>

#include <cstdlib>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const TDownloadLibrary downloadLibrary;
    UseSettingsOfThisRun();

    // The window's first point and zoom.
    const double latitude = 59.944265;
    const double longitude = 30.319948;
    const int zoom = 10;
    const std::optional<QImage> picture = GetStaticMap(zoom, latitude, longitude);
    TXMLDocument answer;
    if (!picture || !LoadGeocoderAnswer(GeocoderCoordinateQuery(latitude, longitude), answer))
        return EXIT_FAILURE;

    QLabel label;
    label.setPixmap(QPixmap::fromImage(*picture));
    const TQuitAfterFirstPaint quit(&label);
    label.show();
    return QApplication::exec();
}
