// What the window offers beside its fixed controls: pictures that open on their centre,
// their context menus, Ctrl and the wheel, F5, a double-clicked result, Ctrl+C, tooltips
// and the texts of assistive technology. Runs offscreen against the loopback server.
#include "app/Main.h"
#include "app/NumericSpinField.h"
#include "tests/support/RefusingPort.h"
#include "tests/support/TestServer.h"
#include "tests/support/WindowTests.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWheelEvent>

#include <cmath>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Drives a whole TfmMain much as a user would and checks what is left behind: field texts, scroll
// positions, the clipboard, accessible texts and the requests the server recorded. The helpers
// send context-menu and wheel events straight to a widget and return once its handlers have run,
// so a test can look at the result on the next line. A server reply has to be set before the step
// that fetches it, and tests that count requests first clear the recorded ones, since opening the
// window fetches too.
const QByteArray TwoPlaces = R"(<?xml version="1.0" encoding="UTF-8"?>
<kml><Response>
<Placemark><address>Санкт-Петербург</address><Point><coordinates>30.319948,59.944265,0</coordinates></Point></Placemark>
<Placemark><address>Москва</address><Point><coordinates>37.6173,55.755826,0</coordinates></Point></Placemark>
</Response></kml>)";

// The menu that a right click at position on the control opens; null when none opens.
QMenu *OpenContextMenu(QWidget *control, QPoint position)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, position, control->mapToGlobal(position));
    // Delivered synchronously: the menu must be shown without a loop of its own, as popup() does,
    // or this call would not return until it closed.
    QCoreApplication::sendEvent(control, &event);
    for (QMenu *menu : control->findChildren<QMenu *>()) {
        // Only a descendant of the control is found, and a menu left over from an earlier click
        // may still be among them, hidden.
        if (menu->isVisible())
            return menu;
    }
    return nullptr;
}

// An action without text, such as a separator, gives an empty string, so the list also shows where
// the groups part.
QStringList ActionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << action->text();
    return texts;
}

// Triggers the action of that text and lets the menu close.
void Choose(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text) {
            // Closed first, because the action may run a modal dialog inside trigger(), and an
            // open popup would still hold the mouse and keyboard.
            menu->close();
            action->trigger();
            return;
        }
    }
    // QFAIL returns from this helper only; the calling test is marked as failed but runs on.
    QFAIL(qPrintable(u"no menu action "_s + text));
}

// The path and query of the newest request, or a null string when none is recorded, so that a
// comparison fails instead of reading the back of an empty list.
QString LastTarget(const TTestServer &server)
{
    const auto requests = server.Requests();
    return requests.empty() ? QString() : QString::fromUtf8(requests.back().Target);
}

// The delta is Qt's angle delta in eighths of a degree, so 120 is the usual 15-degree notch; a
// positive value turns the wheel up, away from the user.
void SendWheel(QWidget *target, int delta, Qt::KeyboardModifiers modifiers)
{
    const QPointF position(10, 10);
    QWheelEvent event(position, target->mapToGlobal(position), QPoint(), QPoint(0, delta),
        Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &event);
}

// Qt's accessibility cache owns the interface returned, so callers must not delete it.
QAccessibleInterface *Accessible(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

} // namespace

class TWindowGesturesTest : public QObject
{
    Q_OBJECT

private:
    // Started anew for each test and each data row. A test's window is a local, so it is gone
    // before cleanup() drops the server it talks to.
    std::unique_ptr<TTestServer> FServer;

private slots:
    void init()
    {
        FServer = StartTestService();
        // The clipboard outlives a test; text copied by an earlier one could otherwise satisfy a
        // later comparison.
        QGuiApplication::clipboard()->clear();
    }

    void cleanup() { FServer.reset(); }

    void NewPictureOpensOnItsCentre_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::newRow("map, its page in front") << u"map"_s;
        QTest::newRow("map, its page brought forward later") << u"map later"_s;
        QTest::newRow("results map") << u"results"_s;
    }

    // The picture's centre (the map's marker, the middle of the results) lies in the
    // middle of its scroll box.
    void NewPictureOpensOnItsCentre()
    {
        QFETCH(QString, picture);
        TfmMain window;
        ShowAndActivate(window);
        // Set once the window is up, so that the large picture arrives with the click below.
        FServer->SetReply("/staticmap", Reply(PngPicture(1600, 1200)));
        QScrollArea *box = window.ScrollBox;
        if (picture == u"map") {
            window.PageControl->setCurrentWidget(window.tsMap);
            window.btRefersh->click();
        } else if (picture == u"map later") {
            // Here the picture arrives while its page is still behind another, and the centring
            // must hold once the page is in front and its viewport has its real size.
            window.btRefersh->click();
            window.PageControl->setCurrentWidget(window.tsMap);
        } else {
            FServer->SetReply("/maps/geo", Reply(TwoPlaces));
            window.btSearch->click();
            box = window.ScrollBoxGeocoding;
        }
        QCOMPARE(box->widget()->size(), QSize(1600, 1200));
        const QSize view = box->viewport()->size();
        // With a viewport as large as the picture there would be nothing to scroll, and the
        // centring below would prove nothing.
        QVERIFY(view.width() < 1600 && view.height() < 1200);
        // A viewport 600 pixels wide, for example, should start at 800 - 300 = 500, the middle of
        // the scroll range from 0 to 1000.
        QCOMPARE(box->horizontalScrollBar()->value(), 800 - view.width() / 2);
        QCOMPARE(box->verticalScrollBar()->value(), 600 - view.height() / 2);
    }

    // The clicked point comes from the picture's centre, zoom and size: at zoom 10 a
    // pixel is 360 / 2^18 degrees of longitude.
    void MapContextMenu()
    {
        // Set before the window is built, since opening it already fetches the map that the menu
        // below needs.
        FServer->SetReply("/staticmap", Reply(PngPicture(640, 640)));
        TfmMain window;
        ShowAndActivate(window);
        window.PageControl->setCurrentWidget(window.tsMap);
        QLabel *image = window.Image;

        QMenu *menu = OpenContextMenu(image, QPoint(320, 320));
        QVERIFY(menu);
        // The empty third text is the gap between the two actions on the point and the two on the
        // picture.
        QCOMPARE(ActionTexts(menu),
            QStringList({ u"Копировать координаты"_s, u"Что здесь?"_s, QString(),
                u"Сохранить как PNG…"_s, u"Копировать изображение"_s }));
        Choose(menu, u"Копировать координаты"_s);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"59.944265, 30.319948"_s);

        // One pixel to the right of the centre adds 360 / 262144 = 0.001373 degrees: 30.319948
        // becomes 30.321321.
        Choose(OpenContextMenu(image, QPoint(321, 320)), u"Копировать координаты"_s);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"59.944265, 30.321321"_s);

        Choose(OpenContextMenu(image, QPoint(320, 320)), u"Копировать изображение"_s);
        QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(640, 640));

        // One pixel up is a little north; the point goes to the fields and is refreshed.
        Choose(OpenContextMenu(image, QPoint(321, 319)), u"Что здесь?"_s);
        QCOMPARE(window.edLongitude->Text(), u"30.321321"_s);
        const double latitude = window.edLatitude->Value();
        // In Mercator a pixel of latitude is a pixel of longitude times the cosine of the
        // latitude, here about half of 0.001373, so one longitude pixel is a sufficient upper
        // bound.
        QVERIFY2(latitude > 59.944265 && latitude < 59.944265 + 360.0 / 262144,
            qPrintable(window.edLatitude->Text()));
        QCOMPARE(LastTarget(*FServer),
            u"/maps/geo?ll=%1,30.321321&output=xml&key=geo-key&gl=ru"_s.arg(
                window.edLatitude->Text()));
        // A refresh asks for the map first and the address second, so the map's request is the
        // last but one.
        const QByteArray mapTarget = FServer->Requests().at(FServer->Requests().size() - 2).Target;
        const QByteArray mapStart
            = "/staticmap?center=" + window.edLatitude->Text().toUtf8() + ",30.321321&zoom=10&";
        QVERIFY2(mapTarget.startsWith(mapStart), mapTarget.constData());
    }

    void SaveAsPng()
    {
        FServer->SetReply("/staticmap", Reply(PngPicture(640, 480)));
        TfmMain window;
        ShowAndActivate(window);
        window.PageControl->setCurrentWidget(window.tsMap);
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        QString dialogTitle;
        // Queued before the menu opens, because Choose() does not return while the modal dialog
        // runs; the timer fires inside the dialog's own event loop.
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            // The title then stays empty and the comparison below fails.
            if (!dialog)
                return;
            dialogTitle = dialog->windowTitle();
            // The name is given without a suffix; the file is expected as карта.png, so the suffix
            // has to be added on saving.
            dialog->selectFile(directory.filePath(u"карта"_s));
            // accept() is protected in QFileDialog, but as a slot it can be invoked by name.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        Choose(OpenContextMenu(window.Image, QPoint(5, 5)), u"Сохранить как PNG…"_s);

        QCOMPARE(dialogTitle, u"Сохранить карту"_s);
        const QImage saved(directory.filePath(u"карта.png"_s), "PNG");
        // A missing or unreadable file loads as a null image of size 0 x 0, so the size also
        // proves that the file was written.
        QCOMPARE(saved.size(), QSize(640, 480));
    }

    // Without a picture there is nothing to point at: no menu opens.
    void NoPictureNoMenu()
    {
        const TRefusingPort refusing;
        // Replaces the address set by init(), and must come before the window is built, as opening
        // it fetches the map.
        UseTestService(refusing.BaseUrl());
        TfmMain window;
        ShowAndActivate(window);
        window.PageControl->setCurrentWidget(window.tsMap);
        QVERIFY(!OpenContextMenu(window.Image, QPoint(5, 5)));
    }

    // The results map names no centre: it is the view the service fits to the places, so
    // its middle lies between St Petersburg and Moscow.
    void ResultsMapWhatIsHere()
    {
        TfmMain window;
        ShowAndActivate(window);
        FServer->SetReply("/maps/geo", Reply(TwoPlaces));
        FServer->SetReply("/staticmap", Reply(PngPicture(640, 640)));
        window.btSearch->click();
        QCOMPARE(window.ImageGeocoding->accessibleName(), u"Карта найденных мест: 2"_s);

        // The exact middle of the picture, so the zoom of the fitted view has no part in the
        // result.
        Choose(OpenContextMenu(window.ImageGeocoding, QPoint(320, 320)), u"Что здесь?"_s);
        // The fitted view of the two places (the service's own case): longitude midway,
        // latitude midway in Mercator's y.
        QCOMPARE(window.edLongitude->Text(), u"33.968624"_s);
        const double latitude = window.edLatitude->Value();
        // The plain mean of the two latitudes is 57.850046, below the lower bound; only a midpoint
        // taken in Mercator's y, about 57.91, passes.
        QVERIFY2(latitude > 57.9 && latitude < 58.0, qPrintable(window.edLatitude->Text()));
        QVERIFY(LastTarget(*FServer).startsWith(u"/maps/geo?ll="_s + window.edLatitude->Text()));
    }

    void CtrlWheelOverTheMap_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("delta");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("zoom");

        // The explicit QFlags type is needed: a bare Qt::ControlModifier is the enumerator's type,
        // which does not match the column.
        QTest::newRow("Ctrl, wheel up")
            << 10 << 120 << Qt::KeyboardModifiers(Qt::ControlModifier) << 11;
        QTest::newRow("Ctrl, wheel down")
            << 10 << -120 << Qt::KeyboardModifiers(Qt::ControlModifier) << 9;
        // An eighth of a notch still moves a whole step: the direction counts, not the size of the
        // delta.
        QTest::newRow("Ctrl, a small step up")
            << 3 << 15 << Qt::KeyboardModifiers(Qt::ControlModifier) << 4;
        QTest::newRow("wheel alone scrolls") << 10 << 120 << Qt::KeyboardModifiers() << 10;
        QTest::newRow("Ctrl and Shift")
            << 10 << 120 << (Qt::ControlModifier | Qt::ShiftModifier) << 10;
        QTest::newRow("Ctrl, up at the top")
            << 17 << 120 << Qt::KeyboardModifiers(Qt::ControlModifier) << 17;
        QTest::newRow("Ctrl, down at the bottom")
            << 0 << -120 << Qt::KeyboardModifiers(Qt::ControlModifier) << 0;
    }

    // Ctrl and the wheel move the track bar by one and Refresh; where the bar cannot move,
    // or without Ctrl alone, nothing is fetched.
    void CtrlWheelOverTheMap()
    {
        QFETCH(int, from);
        QFETCH(int, delta);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, zoom);
        TfmMain window;
        ShowAndActivate(window);
        window.PageControl->setCurrentWidget(window.tsMap);
        window.tbScale->setValue(from);
        // Drops the requests of opening the window and whatever setting the bar caused, so only
        // the wheel's own are counted.
        FServer->ClearRequests();

        SendWheel(window.ScrollBox->viewport(), delta, modifiers);

        QCOMPARE(window.tbScale->value(), zoom);
        if (zoom == from) {
            QCOMPARE(FServer->Requests().size(), size_t(0));
        } else {
            // One refresh makes two requests, the map and then the address.
            QCOMPARE(FServer->Requests().size(), size_t(2));
            // The ampersands on both sides make the whole parameter match, so 1 would not be found
            // in 11.
            const QByteArray zoomParameter = "&zoom=" + QByteArray::number(zoom) + "&";
            QVERIFY(FServer->Requests().front().Target.contains(zoomParameter));
        }
    }

    // F5 refreshes wherever the focus is; a double-clicked result goes to the fields and
    // is refreshed; Ctrl+C copies the current row's texts or the tree item's label.
    void KeysAndDoubleClick()
    {
        TfmMain window;
        ShowAndActivate(window);
        FServer->ClearRequests();
        QTest::keyClick(window.edSearch, Qt::Key_F5);
        QCOMPARE(FServer->Requests().size(), size_t(2));
        QVERIFY(LastTarget(*FServer).startsWith(u"/maps/geo?ll=59.944265,30.319948"_s));

        FServer->SetReply("/maps/geo", Reply(TwoPlaces));
        window.btSearch->click();
        QTreeView *list = window.ListView;
        list->setFocus();
        // The current cell is the latitude, yet the copy below holds the whole row, its columns
        // parted by tabs.
        list->setCurrentIndex(list->model()->index(0, 1));
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"Санкт-Петербург\t59.944265\t30.319948"_s);

        // visualRect() is in viewport coordinates, which is why the mouse events go to the
        // viewport and not to the view.
        const QRect moscow = list->visualRect(list->model()->index(1, 0));
        // What a double click delivers: a click, then the double click and its release.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, moscow.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, moscow.center());
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, moscow.center());
        QCOMPARE(window.edLatitude->Text(), u"55.755826"_s);
        // The reply's 37.6173 is padded to six decimals, in the field as in the request.
        QCOMPARE(window.edLongitude->Text(), u"37.617300"_s);
        QVERIFY(LastTarget(*FServer).startsWith(u"/maps/geo?ll=55.755826,37.617300"_s));
        // The refresh fills the other pages without bringing them forward; the user stays with the
        // results.
        QCOMPARE(window.PageControl->currentWidget(), window.tsGeocoding);

        ServeStartUp(*FServer);
        window.btRefersh->click();
        window.PageControl->setCurrentWidget(window.tsReverseGeocoding);
        window.TreeView->setFocus();
        QTest::keyClick(window.TreeView, Qt::Key_C, Qt::ControlModifier);
        // No item is picked here: after a refresh, the copy gives the label of the root.
        QCOMPARE(QGuiApplication::clipboard()->text(), u"kml"_s);
    }

    void TooltipsAndAccessibleTexts()
    {
        // The window is never shown here, so the texts checked first must be in place once it is
        // constructed.
        TfmMain window;
        QSlider *scale = window.tbScale;
        QCOMPARE(scale->toolTip(), u"Масштаб: 10"_s);
        scale->setValue(12);
        QCOMPARE(scale->toolTip(), u"Масштаб: 12"_s);
        QAccessibleInterface *scaleText = Accessible(scale);
        QCOMPARE(scaleText->text(QAccessible::Name), u"Масштаб"_s);
        QCOMPARE(scaleText->text(QAccessible::Description), u"Масштаб: 12"_s);
        QCOMPARE(scaleText->valueInterface()->currentValue().toInt(), 12);

        // Still zoom 10, although the bar now stands at 12: moving the bar alone does not rename
        // the picture.
        QCOMPARE(Accessible(window.Image)->text(QAccessible::Name),
            u"Карта: 59.944265, 30.319948, масштаб 10"_s);
        QVERIFY(!Accessible(window.Image)->text(QAccessible::Description).isEmpty());
        QCOMPARE(Accessible(window.ImageGeocoding)->text(QAccessible::Name), u"Карта"_s);
        QCOMPARE(Accessible(window.ListView)->text(QAccessible::Name), u"Найденные места"_s);
        QVERIFY(!Accessible(window.ListView)->text(QAccessible::Description).isEmpty());
        QCOMPARE(Accessible(window.TreeView)->text(QAccessible::Name),
            u"Ответ обратного геокодирования"_s);
        QVERIFY(!Accessible(window.TreeView)->text(QAccessible::Description).isEmpty());

        QAccessibleValueInterface *latitude = Accessible(window.edLatitude)->valueInterface();
        QVERIFY(latitude);
        QCOMPARE(latitude->currentValue().toDouble(), 59.944265);
        // The field reports no limits of its own, so the range is that of a double.
        QCOMPARE(latitude->minimumValue().toDouble(), std::numeric_limits<double>::lowest());
        QCOMPARE(latitude->maximumValue().toDouble(), std::numeric_limits<double>::max());
        window.edLatitude->SetText(u"abc"_s);
        // The interface fetched earlier reads the field live, and text that is no number counts as
        // 0.
        QCOMPARE(latitude->currentValue().toDouble(), 0.0);

        FServer->SetReply("/maps/geo", Reply(TwoPlaces));
        window.btSearch->click();
        const QModelIndex row = window.ListView->model()->index(1, 2);
        // The cell is in the longitude column, but its tooltip is the address of the row.
        QCOMPARE(row.data(Qt::ToolTipRole).toString(), u"Москва"_s);
    }
};

QTEST_MAIN(TWindowGesturesTest)
#include "test_window_gestures.moc"
