#pragma once

#include "common/Mercator.h"

#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>
#include <optional>

class QImage;
class QLabel;
class QMenu;
class QScrollArea;

// What a map picture control offers beside showing its picture: the scroll box opens on
// the picture's centre, and a context menu gives the clicked point (through Web Mercator,
// from the view the picture shows) and the picture itself.
class TMapPicture : public QObject
{
    Q_OBJECT

public:
    TMapPicture(QScrollArea *scrollBox, QLabel *image);

    // Called with the latitude and longitude of "Что здесь?".
    std::function<void(double latitude, double longitude)> OnWhatIsHere;
    // Called with +1 or -1 for Ctrl and the mouse wheel over the picture; none: the wheel
    // scrolls as usual.
    std::function<void(int steps)> OnZoomStep;

    // Records what the picture in the control shows, names it for assistive technology,
    // and scrolls its centre to the middle of the view; it stays there, when the view
    // appears or changes its size, until the user scrolls.
    void PictureShown(const TMapView &view, const QString &accessibleName);

    // The point under a position of the control, or none without a picture.
    std::optional<TGeoPoint> PointAt(QPoint position) const;

    // The context menu's actions, for a click at position.
    void CopyCoordinatesAt(QPoint position) const;
    void WhatIsHereAt(QPoint position) const;
    // Asks for a file name; an error writing it is raised as ERavelinError.
    void SavePicture() const;
    void CopyPicture() const;

    // The context menu for a click at position; empty without a picture.
    QMenu *ContextMenu(QPoint position);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CentrePicture();

    QScrollArea *FScrollBox;
    QLabel *FImage;
    std::optional<TMapView> FView;
    bool FKeepCentre = false;
    bool FCentring = false;
};

// "59.944265, 30.319948": latitude first, six decimals, as the fields take them.
QString CoordinatesText(const TGeoPoint &point);
