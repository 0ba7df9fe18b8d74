// The floor under the program's start-up: the same libraries and the same start-up work
// (both requests, the map decoded, the answer loaded) shown in one label instead of the
// window, ended as soon as the label has painted for the first time. Built with
// RAVELIN_BENCH_WORK_TEXT, it also shows the answer's first address in a line of text,
// so that it pays the font set-up that the window's texts need and a picture does not.
#include "app/Settings.h"
#include "bench/FirstPaint.h"
#include "features/map/StaticMap.h"
#include "features/reverse/XmlTree.h"
#include "net/Download.h"
#include "net/GeocoderRequests.h"
#include "net/XMLDocument.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>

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

#ifdef RAVELIN_BENCH_WORK_TEXT
    QWidget shown;
    auto *layout = new QVBoxLayout(&shown);
    auto *map = new QLabel(&shown);
    map->setPixmap(QPixmap::fromImage(*picture));
    layout->addWidget(map);
    layout->addWidget(new QLabel(BuildXmlTree(answer).StatusText, &shown));
#else
    QLabel shown;
    shown.setPixmap(QPixmap::fromImage(*picture));
#endif
    const TQuitAfterFirstPaint quit(&shown);
    shown.show();
    return QApplication::exec();
}
