/*
 * Links a label in a scroll area to the map view its picture shows, so that a clicked position can
 * be turned into a latitude and longitude. PictureShown records the view; PointAt combines it with
 * the label's pixmap, and the menu's coordinate actions go through PointAt. The event filter set
 * up in the constructor opens the menu, recentres the picture and turns Ctrl with the wheel into
 * zoom steps. The label must already have its new size when PictureShown runs, because centring is
 * computed from it.
 */
#include "app/MapPicture.h"

#include "app/Application.h"
#include "common/Numbers.h"
#include "common/RavelinError.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Longitude brought into -180..180, for a picture that shows more than one world.
double WrappedLongitude(double lon)
{
    // std::remainder subtracts the nearest multiple of 360, so 190 gives -170. An exact tie can
    // land on either end: 180 stays 180 while 540 gives -180, which the next line folds into 180
    // so that this meridian has one value.
    const double wrapped = std::remainder(lon, 360.0);
    return wrapped == -180.0 ? 180.0 : wrapped;
}

} // namespace

QString CoordinatesText(const TGeoPoint &point)
{
    return FormatDegrees(point.Lat) + u", "_s + FormatDegrees(point.Lon);
}

TMapPicture::TMapPicture(QScrollArea *scrollBox, QLabel *image)
    : QObject(image)
    , FScrollBox(scrollBox)
    , FImage(image)
{
    FImage->setContextMenuPolicy(Qt::DefaultContextMenu);
    FImage->installEventFilter(this);
    // The scroll box is watched for Show, its viewport for Resize and Wheel, since these events go
    // to different objects.
    FScrollBox->installEventFilter(this);
    FScrollBox->viewport()->installEventFilter(this);
    // Scrolling by hand ends the keeping of the centre.
    for (const QScrollBar *bar :
        { FScrollBox->horizontalScrollBar(), FScrollBox->verticalScrollBar() }) {
        connect(bar, &QScrollBar::valueChanged, this, [this] {
            if (!FCentring)
                FKeepCentre = false;
        });
    }
}

void TMapPicture::PictureShown(const TMapView &view, const QString &accessibleName)
{
    FView = view;
    FImage->setAccessibleName(accessibleName);
    // Set before centring: when the box is still hidden CentrePicture returns early, and the later
    // Show event centres only if this flag is up.
    FKeepCentre = true;
    CentrePicture();
}

void TMapPicture::CentrePicture()
{
    // A hidden scroll box has not laid out its bars yet; it centres when it shows.
    if (!FScrollBox->isVisible())
        return;
    // setValue emits valueChanged before it returns. Without this flag the handler from the
    // constructor would take the scrolling for the user's and clear FKeepCentre.
    FCentring = true;
    const QSize viewport = FScrollBox->viewport()->size();
    // A label 650 wide in a viewport 400 wide scrolls to 325 - 200 = 125. A picture smaller than
    // the viewport gives a negative value, which the bar limits to its minimum.
    FScrollBox->horizontalScrollBar()->setValue(FImage->width() / 2 - viewport.width() / 2);
    FScrollBox->verticalScrollBar()->setValue(FImage->height() / 2 - viewport.height() / 2);
    FCentring = false;
}

std::optional<TGeoPoint> TMapPicture::PointAt(QPoint position) const
{
    if (!FView || FImage->pixmap().isNull())
        return std::nullopt;
    // The label keeps its picture centred; it has the picture's size, so that is flush.
    const QSize picture = FImage->pixmap().deviceIndependentSize().toSize();
    const QPoint offset(
        (FImage->width() - picture.width()) / 2, (FImage->height() - picture.height()) / 2);
    // Half a pixel is added so that the middle of the clicked pixel is projected, not its corner:
    // 10 becomes 10.5.
    const QPointF pixel = QPointF(position - offset) + QPointF(0.5, 0.5);
    TGeoPoint point = TViewProjection(*FView).ToPoint(pixel);
    point.Lon = WrappedLongitude(point.Lon);
    return point;
}

void TMapPicture::CopyCoordinatesAt(QPoint position) const
{
    if (const std::optional<TGeoPoint> point = PointAt(position))
        QGuiApplication::clipboard()->setText(CoordinatesText(*point));
}

void TMapPicture::WhatIsHereAt(QPoint position) const
{
    const std::optional<TGeoPoint> point = PointAt(position);
    if (point && OnWhatIsHere)
        OnWhatIsHere(point->Lat, point->Lon);
}

void TMapPicture::SavePicture() const
{
    if (FImage->pixmap().isNull())
        return;
    QString fileName = QFileDialog::getSaveFileName(
        FImage->window(), u"Сохранить карту"_s, u"map.png"_s, u"Изображения PNG (*.png)"_s);
    // A cancelled dialog returns an empty name and ends the action without an error.
    if (fileName.isEmpty())
        return;
    if (!fileName.endsWith(u".png"_s, Qt::CaseInsensitive))
        fileName += u".png"_s;
    if (!FImage->pixmap().save(fileName, "PNG"))
        throw ERavelinError(u"Не удалось сохранить карту в файл "_s + fileName);
}

void TMapPicture::CopyPicture() const
{
    if (!FImage->pixmap().isNull())
        QGuiApplication::clipboard()->setPixmap(FImage->pixmap());
}

QMenu *TMapPicture::ContextMenu(QPoint position)
{
    if (!PointAt(position))
        return nullptr;
    auto *menu = new QMenu(FImage);
    // popup returns at once, so the menu has to delete itself when it closes; otherwise each click
    // would leave one more child on the label.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Actions are passed to RunHandler instead of being connected directly, so an exception from
    // SavePicture reaches it before Qt's signal code.
    const auto run
        = [](auto action) { return [action] { TRavelinApplication::RunHandler(action); }; };
    // The position is captured, not the point: the coordinates are computed when the item is
    // chosen, from the view recorded by then.
    menu->addAction(
        u"Копировать координаты"_s, this, run([this, position] { CopyCoordinatesAt(position); }));
    menu->addAction(u"Что здесь?"_s, this, run([this, position] { WhatIsHereAt(position); }));
    menu->addSeparator();
    menu->addAction(u"Сохранить как PNG…"_s, this, run([this] { SavePicture(); }));
    menu->addAction(u"Копировать изображение"_s, this, run([this] { CopyPicture(); }));
    return menu;
}

bool TMapPicture::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == FImage && event->type() == QEvent::ContextMenu) {
        const auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        if (QMenu *menu = ContextMenu(menuEvent->pos()))
            menu->popup(menuEvent->globalPos());
        // Handled even when there is no picture and so no menu, which keeps the label's own
        // context menu handling from running.
        return true;
    }
    // The view changes its size when the bars appear, and when the window does.
    const bool viewChanged = (watched == FScrollBox && event->type() == QEvent::Show)
        || (watched == FScrollBox->viewport() && event->type() == QEvent::Resize);
    if (viewChanged && FKeepCentre)
        CentrePicture();
    if (watched == FScrollBox->viewport() && event->type() == QEvent::Wheel && OnZoomStep) {
        const auto *wheel = static_cast<QWheelEvent *>(event);
        const int delta = wheel->angleDelta().y();
        // The modifiers must be exactly Ctrl; Ctrl with Shift scrolls as usual. One event is one
        // step however large its delta, and a purely horizontal turn is swallowed without a step.
        if (wheel->modifiers() == Qt::ControlModifier) {
            if (delta != 0)
                OnZoomStep(delta > 0 ? 1 : -1);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
