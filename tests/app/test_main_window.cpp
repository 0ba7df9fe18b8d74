// The window against the loopback server: start-up, Refresh, search, the error box,
// focus and keyboard. Runs offscreen under a comma-decimal locale.
#include "app/Application.h"
#include "app/Main.h"
#include "app/NumericSpinField.h"
#include "app/Scaling.h"
#include "net/Download.h"
#include "net/ServiceSettings.h"
#include "tests/support/ErrorBoxWatcher.h"
#include "tests/support/NumericLocale.h"
#include "tests/support/RefusingPort.h"
#include "tests/support/TestData.h"
#include "tests/support/TestPictures.h"
#include "tests/support/TestServer.h"
#include "tests/support/TreeLabels.h"
#include "tests/support/WindowTests.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QSlider>
#include <QStatusBar>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Follows one row number per level from the top, in column 0: { 0, 0, 1 } is the second child of
// the first child of the first item. A row that does not exist gives an invalid index, which the
// next step takes for the top level again, so a wrong path can end at a different item.
QModelIndex TreeItem(const QTreeView *tree, std::initializer_list<int> rows)
{
    QModelIndex index;
    for (const int row : rows)
        index = tree->model()->index(row, 0, index);
    return index;
}

// The results list's rows, each as "address|latitude|longitude".
QStringList Rows(const QTreeView *list)
{
    QStringList rows;
    const QAbstractItemModel *model = list->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        rows << model->index(row, 0).data().toString() + u'|'
                + model->index(row, 1).data().toString() + u'|'
                + model->index(row, 2).data().toString();
    }
    return rows;
}

// A label without a picture gives an empty size, as its pixmap is null.
QSize PictureSize(const QLabel *image)
{
    return image->pixmap().size();
}

QStringList Targets(const std::vector<TRecordedRequest> &requests)
{
    QStringList targets;
    for (const TRecordedRequest &request : requests)
        targets << QString::fromUtf8(request.Target);
    return targets;
}

// The control of the window that holds the focus: the focus widget or its nearest
// named ancestor among the window's controls (the tab control's bar, the spin field's
// editor).
QString FocusedControl(const TfmMain &window)
{
    // A control missing from this list is reported under its nearest listed ancestor: one on a
    // page of the tab control would come out as "PageControl". A new control that takes the focus
    // therefore has to be added here.
    static const QStringList controls { u"edLatitude"_s, u"edLongitude"_s, u"tbScale"_s,
        u"btRefersh"_s, u"PageControl"_s, u"btSearch"_s, u"edSearch"_s, u"ListView"_s,
        u"TreeView"_s };
    for (QWidget *widget = window.focusWidget(); widget; widget = widget->parentWidget())
        if (controls.contains(widget->objectName()))
            return widget->objectName();
    // Empty when nothing in the window has the focus or no listed control holds it.
    return QString();
}

// A reply that the download refuses to follow, so that it fails at once.
TTestReply Failing()
{
    // Unlike a refused connection, this failure still reaches the server and is recorded there, so
    // a test can count the request that failed.
    TTestReply reply;
    reply.RedirectTo = "file:///nonexistent/answer";
    return reply;
}

// Global because the replacement beep is a lambda without captures. The test that uses it sets it
// back to 0 first.
int BeepCount = 0;

// A layout length on the window's screen, by the scaling rule: the line height of the
// font scaled to the screen's resolution, in device pixels, then the device-pixel ratio.
int Scaled(const TfmMain &window, int layoutLength)
{
    // Takes only the family from the window and works out the size anew, so a window font of the
    // wrong size shows up as a wrong length.
    QFont font(window.centralWidget()->font().family());
    font.setPixelSize(
        ScaledFontPixelHeight(LayoutFontPixelHeight, ScreenPixelsPerInch(window.screen())));
    return TLayoutScale { QFontMetrics(font).height(), window.devicePixelRatioF() }.Length(
        layoutLength);
}

// The two requests a new window sends, map first. The centre and the marker are the same point,
// latitude before longitude, with the six decimals of the start-up fields. The keys have to agree
// with the settings the test service is started with.
const QString StartMapTarget = u"/staticmap?center=59.944265,30.319948&zoom=10&size=640x640"
                               "&markers=59.944265,30.319948,blues&maptype=mobile&key=static-key"_s;
const QString StartReverseTarget
    = u"/maps/geo?ll=59.944265,30.319948&output=xml&key=geo-key&gl=ru"_s;
const QString &ReverseAddress = TestReverseAddress;

} // namespace

// Each test makes its own window, and the constructor already sends requests and waits for their
// answers. Replies meant for start-up must therefore be set before the window is made and replies
// for a later click after it; a test that compares later requests calls ClearRequests in between.
class TMainWindowTest : public QObject
{
    Q_OBJECT

private:
    // Made anew by init and destroyed by cleanup around each data row too, so replies and recorded
    // requests do not carry over.
    std::unique_ptr<TTestServer> FServer;

    // A window after a search that found the three places of the fixture.
    void SearchThreePlaces(TfmMain &window)
    {
        FServer->SetReply("/maps/geo", Reply(ReadTestData(u"geocoder/three_places.xml"_s)));
        FServer->SetReply("/staticmap", Reply(PngPicture(64, 48)));
        window.btSearch->click();
        QCOMPARE(window.ListView->model()->rowCount(), 3);
        QCOMPARE(PictureSize(window.ImageGeocoding), QSize(64, 48));
    }

private slots:
    void init() { FServer = StartTestService(); }

    void cleanup() { FServer.reset(); }

    void StartUpFetchesTheMapAndTheTreeBeforeTheWindowShows()
    {
        // Made before the window, because an error box can come up while the constructor still
        // runs.
        const TErrorBoxWatcher boxes;
        TfmMain window;
        QVERIFY(!window.isVisible());
        // Both requests are recorded as soon as the constructor returns, without an event loop run
        // by the test: start-up waits for its downloads, and the order of the two is fixed.
        QCOMPARE(Targets(FServer->Requests()), QStringList({ StartMapTarget, StartReverseTarget }));

        QCOMPARE(window.edLatitude->Text(), u"59.944265"_s);
        QCOMPARE(window.edLongitude->Text(), u"30.319948"_s);
        QCOMPARE(window.tbScale->value(), 10);
        QCOMPARE(window.edSearch->text(), u"улица Ленина"_s);
        QCOMPARE(window.PageControl->currentWidget(), window.tsGeocoding);
        QCOMPARE(window.windowIcon().availableSizes(), QList<QSize>({ QSize(32, 32) }));

        QCOMPARE(PictureSize(window.Image), QSize(40, 30));
        QCOMPARE(window.Image->size(), QSize(40, 30));
        QVERIFY(window.ImageGeocoding->pixmap().isNull());
        QCOMPARE(window.ListView->model()->rowCount(), 0);
        QVERIFY(!window.ListView->isHeaderHidden());
        QStringList headers;
        for (int column = 0; column < window.ListView->model()->columnCount(); ++column)
            headers << window.ListView->model()->headerData(column, Qt::Horizontal).toString();
        QCOMPARE(headers, QStringList({ u"Адрес"_s, u"Широта"_s, u"Долгота"_s }));

        // The labels come in document order, a parent before its children. Response holds name and
        // Placemark, and Placemark holds address and Point, so { 0, 0, 0 } is the name, { 0, 0, 1
        // } the Placemark and { 0, 0, 1, 0 } the address in the paths used by these tests.
        QCOMPARE(TreeLabels(*window.TreeView->model()),
            QStringList({ u"kml"_s, u"Response"_s, u"name=59.944265,30.319948"_s, u"#text"_s,
                u"Placemark"_s, u"address="_s + ReverseAddress, u"#text"_s, u"Point"_s,
                u"coordinates=30.319948,59.944265,0"_s, u"#text"_s }));
        const QModelIndex root = TreeItem(window.TreeView, { 0 });
        // Only the two upper levels are opened: kml and Response are expanded, Placemark is not.
        QVERIFY(window.TreeView->isExpanded(root));
        QVERIFY(window.TreeView->isExpanded(TreeItem(window.TreeView, { 0, 0 })));
        QVERIFY(!window.TreeView->isExpanded(TreeItem(window.TreeView, { 0, 0, 1 })));
        QCOMPARE(window.TreeView->currentIndex(), root);
        QVERIFY(window.TreeView->selectionModel()->isSelected(root));
        QCOMPARE(window.StatusText(), ReverseAddress);
        QVERIFY(boxes.Seen().empty());
    }

    void FailedDownloadsShowNothingAndNoBox()
    {
        const TRefusingPort refusing;
        // Has to come before the window, which reads the service's address for its first
        // downloads. The server made by init still runs but is no longer asked.
        UseTestService(refusing.BaseUrl());
        const TErrorBoxWatcher boxes;
        TfmMain window;
        ShowAndActivate(window);
        QVERIFY(window.Image->pixmap().isNull());
        QCOMPARE(window.TreeView->model()->rowCount(), 0);
        QCOMPARE(window.StatusText(), QString());
        QVERIFY(boxes.Seen().empty());
    }

    void UndecodableMapShowsTheBoxBeforeTheWindow()
    {
        // The download itself succeeds here; it is the decoding of the picture that fails. That is
        // why a box appears, where a failed download shows none.
        FServer->SetReply("/staticmap", Reply("<html>Service unavailable</html>"));
        const TErrorBoxWatcher boxes;
        TfmMain window;
        QCOMPARE(boxes.Seen().size(), size_t(1));
        const TErrorBoxWatcher::TSeenBox &box = boxes.Seen().front();
        QCOMPARE(box.Text, u"OLE error 80004005."_s);
        QCOMPARE(box.Caption, u"test_main_window"_s);
        QCOMPARE(box.Icon, QMessageBox::Critical);
        QCOMPARE(box.ButtonCount, 1);
        QVERIFY(box.ApplicationModal);
        // Recorded while the box was open, when the constructor had not yet returned.
        QVERIFY(!box.WindowVisible);

        // The reverse geocoding of that Refresh does not run; the window opens as usual.
        QCOMPARE(Targets(FServer->Requests()), QStringList({ StartMapTarget }));
        ShowAndActivate(window);
        QVERIFY(window.isVisible());
        QVERIFY(window.Image->pixmap().isNull());
        QCOMPARE(window.TreeView->model()->rowCount(), 0);
        QCOMPARE(FocusedControl(window), u"edLatitude"_s);
    }

    void RefreshReadsTheFieldsAndTheSlider_data()
    {
        QTest::addColumn<QString>("latitude");
        QTest::addColumn<QString>("longitude");
        QTest::addColumn<int>("zoom");
        QTest::addColumn<QString>("point");
        // The process's locale put back to a comma-decimal one after FormCreate set "C",
        // as a library or a plugin might do: neither the fields nor the addresses follow.
        QTest::addColumn<bool>("commaDecimal");
        // Six decimals are sent, rounded and not cut off: -33.12345678 becomes -33.123457, and
        // 151.2 is filled up to 151.200000.
        QTest::newRow("negative, more than six decimals")
            << u"-33.12345678"_s << u"151.2"_s << 3 << u"-33.123457,151.200000"_s << false;
        // A text that does not read as a whole counts as 0: "12,5" gives 0.000000, not the 12
        // before the comma.
        QTest::newRow("texts that do not read, lowest zoom")
            << u"12,5"_s << u"abc"_s << 0 << u"0.000000,0.000000"_s << false;
        // Blanks around a number are accepted, and so is an exponent: " 1e1 " is 10.
        QTest::newRow("blanks and exponent, highest zoom")
            << u" 1e1 "_s << u"-0.5"_s << 17 << u"10.000000,-0.500000"_s << false;
        QTest::newRow("comma-decimal locale")
            << u"-33.12345678"_s << u"151.2"_s << 3 << u"-33.123457,151.200000"_s << true;
        // The comma is refused even where the locale would take it, while 30.25 with its point
        // still reads.
        QTest::newRow("comma-decimal locale, comma text")
            << u"12,5"_s << u"30.25"_s << 10 << u"0.000000,30.250000"_s << true;
    }

    void RefreshReadsTheFieldsAndTheSlider()
    {
        QFETCH(QString, latitude);
        QFETCH(QString, longitude);
        QFETCH(int, zoom);
        QFETCH(QString, point);
        QFETCH(bool, commaDecimal);
        TfmMain window;
        ShowAndActivate(window);
        // Set only after the window exists, since the window's start-up puts the numeric locale to
        // "C" and would undo it. The scope and the guard are declared after the window, so both
        // locales are restored before it is destroyed, also when a comparison returns early.
        std::optional<TNumericLocaleScope> numericLocale;
        const auto resetDefaultLocale = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
        if (commaDecimal) {
            numericLocale.emplace(CommaDecimalLocale);
            // Where the system lacks such a locale, the row would pass without having tested
            // anything, so it fails with a message instead.
            if (!CLibraryUsesDecimalComma())
                QFAIL(MissingCommaDecimalLocale);
            QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        }
        FServer->ClearRequests();
        FServer->SetReply("/staticmap", Reply(PngPicture(50, 20)));
        FServer->SetReply("/maps/geo", Reply(ReadTestData(u"app/reverse_other.xml"_s)));

        window.edLatitude->SetText(latitude);
        window.edLongitude->SetText(longitude);
        window.tbScale->setValue(zoom);
        QTest::mouseClick(window.btRefersh, Qt::LeftButton);

        // arg() fills both places of %1, so the centre and the marker of the map must be the same
        // point. The list holds the two requests of this click alone, as those of start-up were
        // cleared above.
        QCOMPARE(Targets(FServer->Requests()),
            QStringList({ u"/staticmap?center=%1&zoom=%2&size=640x640&markers=%1,blues"
                          "&maptype=mobile&key=static-key"_s.arg(point)
                              .arg(zoom),
                u"/maps/geo?ll=%1&output=xml&key=geo-key&gl=ru"_s.arg(point) }));
        QCOMPARE(PictureSize(window.Image), QSize(50, 20));
        QCOMPARE(window.StatusText(), u"Россия, Москва"_s);
        // The field keeps the text as typed; the rounded number goes only into the addresses.
        QCOMPARE(window.edLatitude->Text(), latitude);
        QCOMPARE(window.PageControl->currentWidget(), window.tsGeocoding);
    }

    void ReverseErrorsReachTheBoxAndKeepTheNewMap_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("textStart");
        QTest::addColumn<bool>("treeKept");
        // An answer that cannot be parsed fails before the tree is touched, so the old tree stays.
        // In the next row the answer parses and the error comes while the new tree is being
        // filled. The empty expected text matches whatever the parser says.
        QTest::newRow("answer that does not parse") << u"app/truncated.xml"_s << QString() << true;
        QTest::newRow("address holding an element")
            << u"app/address_with_element.xml"_s
            << u"Element does not contain a single text node."_s << false;
    }

    void ReverseErrorsReachTheBoxAndKeepTheNewMap()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, textStart);
        QFETCH(bool, treeKept);
        TfmMain window;
        ShowAndActivate(window);
        const QStringList oldTree = TreeLabels(*window.TreeView->model());
        // The start-up picture is 40 by 30, so a size of 70 by 10 proves that the new map was put
        // in before the reverse answer failed.
        FServer->SetReply("/staticmap", Reply(PngPicture(70, 10)));
        FServer->SetReply("/maps/geo", Reply(ReadTestData(fixture)));

        const TErrorBoxWatcher boxes;
        window.btRefersh->click();
        QCOMPARE(boxes.Seen().size(), size_t(1));
        QVERIFY2(
            boxes.Seen().front().Text.startsWith(textStart), qPrintable(boxes.Seen().front().Text));
        QCOMPARE(PictureSize(window.Image), QSize(70, 10));
        // Checked because an error that leaves the filling of the tree halfway could leave its
        // repainting switched off.
        QVERIFY(window.TreeView->updatesEnabled());
        if (treeKept) {
            QCOMPARE(TreeLabels(*window.TreeView->model()), oldTree);
            QCOMPARE(window.StatusText(), ReverseAddress);
        } else {
            // The items made before the error stay, unexpanded and unselected.
            const QStringList labels = TreeLabels(*window.TreeView->model());
            QVERIFY(labels.startsWith(u"kml"_s));
            QVERIFY(labels.contains(u"address"_s));
            QVERIFY(!labels.contains(u"Point"_s));
            QVERIFY(!window.TreeView->isExpanded(TreeItem(window.TreeView, { 0 })));
            QVERIFY(!window.TreeView->currentIndex().isValid());
            QCOMPARE(window.StatusText(), QString());
        }
        // The focus comes back to where it was.
        QCOMPARE(FocusedControl(window), u"edLatitude"_s);
    }

    // A Refresh whose map or reverse answer does not arrive keeps what that part showed,
    // and the other part goes on as usual.
    void RefreshWithAFailedDownload_data()
    {
        QTest::addColumn<bool>("mapFails");
        QTest::addColumn<bool>("reverseFails");
        QTest::newRow("reverse answer fails after a good tree") << false << true;
        QTest::newRow("map fails, the reverse query still runs") << true << false;
        QTest::newRow("both fail") << true << true;
    }

    void RefreshWithAFailedDownload()
    {
        QFETCH(bool, mapFails);
        QFETCH(bool, reverseFails);
        TfmMain window;
        ShowAndActivate(window);
        const QStringList oldTree = TreeLabels(*window.TreeView->model());
        // The key changes when the label gets another pixmap, so an equal key shows that the
        // picture was not replaced, even by one of the same size.
        const qint64 oldPicture = window.Image->pixmap().cacheKey();
        const QByteArray picture = PngPicture(70, 10);
        const QByteArray answer = ReadTestData(u"app/reverse_other.xml"_s);
        FServer->SetReply("/staticmap", mapFails ? Failing() : Reply(picture));
        FServer->SetReply("/maps/geo", reverseFails ? Failing() : Reply(answer));
        FServer->ClearRequests();

        const TErrorBoxWatcher boxes;
        window.btRefersh->click();
        QVERIFY(boxes.Seen().empty());
        const QStringList targets = Targets(FServer->Requests());
        // Two requests even when the map fails: its failure must not keep the reverse query from
        // being sent.
        QCOMPARE(targets.size(), 2);
        QVERIFY(targets[1].startsWith(u"/maps/geo?ll="_s));
        if (mapFails)
            QCOMPARE(window.Image->pixmap().cacheKey(), oldPicture);
        else
            QCOMPARE(PictureSize(window.Image), QSize(70, 10));
        if (reverseFails) {
            QCOMPARE(TreeLabels(*window.TreeView->model()), oldTree);
            QCOMPARE(window.StatusText(), ReverseAddress);
        } else {
            QVERIFY(TreeLabels(*window.TreeView->model()) != oldTree);
            QCOMPARE(window.StatusText(), u"Россия, Москва"_s);
        }
    }

    // F2 opens the label of the current item for editing; the edited label stays in the
    // tree, and nothing is sent for it.
    void TreeLabelsEditInPlace()
    {
        TfmMain window;
        window.PageControl->setCurrentWidget(window.tsReverseGeocoding);
        ShowAndActivate(window);
        FServer->ClearRequests();
        const QModelIndex item = TreeItem(window.TreeView, { 0, 0, 0 });
        window.TreeView->setFocus(Qt::TabFocusReason);
        // The label edited is the one of name. The index stays usable to the end of the test,
        // because editing does not rebuild the tree.
        window.TreeView->setCurrentIndex(item);
        QTest::keyClick(window.TreeView, Qt::Key_F2);
        // The view creates the editor as a child of its viewport only when editing starts, so it
        // can be looked up only after F2.
        auto *editor = window.TreeView->viewport()->findChild<QLineEdit *>();
        QVERIFY(editor && editor->isVisible());
        QCOMPARE(editor->text(), item.data().toString());
        editor->selectAll();
        QTest::keyClicks(editor, u"edited"_s);
        QTest::keyClick(editor, Qt::Key_Return);
        // The editor hands its text over once the key's event is done.
        QTRY_COMPARE(item.data().toString(), u"edited"_s);
        QCOMPARE(window.StatusText(), ReverseAddress);
        QVERIFY(FServer->Requests().empty());
    }

    void RefusedCharacterBeeps()
    {
        TfmMain window;
        ShowAndActivate(window);
        BeepCount = 0;
        // SetBeep hands back the beep that was in use. The guard puts it back even if a comparison
        // returns early, so later tests do not go on counting.
        const TBeep systemBeep = SetBeep([] { ++BeepCount; });
        const auto restoreBeep = qScopeGuard([systemBeep] { SetBeep(systemBeep); });
        window.edLatitude->setFocus(Qt::TabFocusReason);
        // End drops the selection, so the characters typed next are added to the text instead of
        // replacing it.
        QTest::keyClick(window.edLatitude, Qt::Key_End);
        // The comma is refused with one beep and the 7 is taken, which turns 59.944265 into
        // 59.9442657.
        QTest::keyClicks(window.edLatitude, u",7"_s);
        QCOMPARE(BeepCount, 1);
        QCOMPARE(window.edLatitude->Text(), u"59.9442657"_s);
    }

    // An address of megabytes, with line breaks: the status text stays one line of the
    // bar's height, and the tree lays out only what of it can show (it took 22 s to draw).
    void LongStatusTextStaysOneLine()
    {
        TfmMain window;
        ShowAndActivate(window);
        const int barHeight = window.StatusBar->height();
        // The bar is 19 layout units high, or as high as a line of its own font where that is
        // more.
        QCOMPARE(barHeight,
            std::max(Scaled(window, 19), QFontMetrics(window.StatusBar->font()).height()));
        // 9.5 MB of UTF-8, within the parser's limit for one text.
        QString address = u"Россия, "_s;
        // size() counts UTF-16 units. The repeated piece is plain ASCII, one byte each in UTF-8,
        // so the count is nearly the number of bytes sent; the loop overshoots by less than one
        // piece of 39 characters.
        while (address.size() < 9'500'000)
            address += u"Sankt-Peterburg,\nDvortsovaya ploshchad "_s;
        QByteArray answer = ReadTestData(u"app/reverse.xml"_s);
        answer.replace(ReverseAddress.toUtf8(), address.toUtf8());
        FServer->SetReply("/maps/geo", Reply(answer));
        const TErrorBoxWatcher boxes;
        window.btRefersh->click();
        QVERIFY(boxes.Seen().empty());

        // StatusText keeps the whole address. Only the label inside the bar gets the shortened
        // line, which ends in an ellipsis, has no line break and fits the label's width.
        QCOMPARE(window.StatusText().size(), address.size());
        QCOMPARE(window.StatusBar->height(), barHeight);
        const QLabel *shown = window.StatusBar->findChild<QLabel *>();
        QVERIFY(shown);
        QVERIFY(!shown->text().contains(u'\n'));
        QVERIFY(shown->text().endsWith(u'…'));
        QVERIFY(shown->fontMetrics().horizontalAdvance(shown->text()) <= shown->width());
        // The long text must not take room from the rest of the window either.
        QVERIFY(window.centralWidget()->height() >= window.height() - barHeight);

        // The tree holds the whole label, and draws what of it can show.
        window.PageControl->setCurrentWidget(window.tsReverseGeocoding);
        window.TreeView->expandAll();
        const QModelIndex item = TreeItem(window.TreeView, { 0, 0, 1, 0 });
        QCOMPARE(item.data().toString(), u"address="_s + address);
        // grab() paints at once, so the long label really goes through the drawing code here.
        QVERIFY(!window.TreeView->viewport()->grab().isNull());
    }

    // A place whose address runs to megabytes is listed, and the list draws what of it
    // can show (drawing the whole took seconds).
    void LongAddressInTheResults()
    {
        TfmMain window;
        ShowAndActivate(window);
        // Two bytes a letter in UTF-8 make 8 MB, which is below the length used for the status
        // text.
        const QString address = QString(4'000'000, u'д');
        QByteArray answer = ReadTestData(u"geocoder/three_places.xml"_s);
        answer.replace("Россия, Москва, улица Ленина", address.toUtf8());
        FServer->SetReply("/maps/geo", Reply(answer));
        FServer->SetReply("/staticmap", Reply(PngPicture(64, 48)));
        window.btSearch->click();
        // The text replaced is the address of the second place in the fixture, hence row 1.
        QCOMPARE(window.ListView->model()->index(1, 0).data().toString(), address);
        QVERIFY(!window.ListView->viewport()->grab().isNull());
    }

    // A report-style list: the columns keep their layout widths however wide the list
    // is, and the space after the last stays empty.
    void ResultsColumnsKeepTheirWidths()
    {
        TfmMain window;
        // Wide enough to leave room to the right of the columns, which take 350 + 100 + 100 = 550
        // layout units. Columns that stretched with the list would fail both checks below.
        window.resize(1000, window.height());
        ShowAndActivate(window);
        SearchThreePlaces(window);
        const QHeaderView *header = window.ListView->header();
        const int widths[] = { 350, 100, 100 };
        int used = 0;
        for (int column = 0; column < 3; ++column) {
            QCOMPARE(header->sectionSize(column), Scaled(window, widths[column]));
            used += header->sectionSize(column);
        }
        QVERIFY(used < window.ListView->viewport()->width());
    }

    // The selected item's expand box is drawn as any other while the tree has no focus,
    // like its label.
    void SelectedExpandBoxUnselectedWithoutFocus()
    {
        TfmMain window;
        window.PageControl->setCurrentWidget(window.tsReverseGeocoding);
        ShowAndActivate(window);
        // Takes the focus from the tree, which is on the visible page and could hold it, while its
        // root item stays selected.
        window.edLatitude->setFocus(Qt::TabFocusReason);
        const QModelIndex root = TreeItem(window.TreeView, { 0 });
        QVERIFY(window.TreeView->selectionModel()->isSelected(root));
        const QRect row = window.TreeView->visualRect(root);
        const QImage picture = window.TreeView->viewport()->grab().toImage();
        const QRgb highlight = window.TreeView->palette().color(QPalette::Highlight).rgb();
        const QRgb inactiveHighlight
            = window.TreeView->palette().color(QPalette::Inactive, QPalette::Highlight).rgb();
        int highlighted = 0;
        const qreal ratio = picture.devicePixelRatio();
        for (int y = row.top(); y <= row.bottom(); ++y) {
            // Starts at 0 and not at the left edge of the row's rectangle, because visualRect
            // leaves out the indentation in which the expand box is drawn.
            for (int x = 0; x < row.right(); ++x) {
                // The loops count in logical pixels and the grabbed image in device pixels; at a
                // ratio of 2, point 10 is image column 20. Both the active and the inactive
                // highlight colour count as highlighted.
                const QRgb pixel = picture.pixel(int(x * ratio), int(y * ratio));
                highlighted += pixel == highlight || pixel == inactiveHighlight;
            }
        }
        QCOMPARE(highlighted, 0);
    }

    // The thumb points up at the ticks, and the channel has no filled side.
    void TrackBarThumbPointsAtTheTicks()
    {
        TfmMain window;
        ShowAndActivate(window);
        QSlider *slider = window.tbScale;
        // QSlider keeps its own filling of this option protected, so it is repeated here. The
        // rectangles fit the grabbed picture only if range, position and ticks are the slider's
        // own.
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        option.tickPosition = slider->tickPosition();
        option.tickInterval = slider->tickInterval();
        option.subControls = QStyle::SC_All;
        const QRect handle = slider->style()->subControlRect(
            QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
        const QRect groove = slider->style()->subControlRect(
            QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
        const QImage picture = slider->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The corner of the slider lies outside thumb and channel and serves as the background
        // colour to compare with.
        const QRgb background = picture.pixel(0, 0);
        const qreal ratio = picture.devicePixelRatio();
        const auto at = [&](int x, int y) { return picture.pixel(int(x * ratio), int(y * ratio)); };
        // Pointed: the top corners of the thumb's box are background, its tip is not.
        QCOMPARE(at(handle.left(), handle.top()), background);
        QCOMPARE(at(handle.right(), handle.top()), background);
        QVERIFY(at(handle.center().x(), handle.top()) != background);
        // The channel looks the same on both sides of the thumb.
        const int y = groove.center().y();
        // The points lie 3 pixels inside the two ends of the channel, away from its edges. At the
        // start value 10 of 0 to 17 the thumb stands between them, so a channel filled up to the
        // thumb would show two colours.
        QCOMPARE(at(groove.left() + 3, y), at(groove.right() - 3, y));
    }

    void FocusAndSelectionAtFirstActivation()
    {
        TfmMain window;
        ShowAndActivate(window);
        QCOMPARE(FocusedControl(window), u"edLatitude"_s);
        // The whole text is selected, so a first key typed replaces the latitude.
        QCOMPARE(window.edLatitude->findChild<QLineEdit *>()->selectedText(), u"59.944265"_s);
    }

    void TabCyclesThroughTheControls_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QStringList>("cycle");
        // The panel's controls and the tab control come first on all three pages; what follows
        // depends on the page. The map page adds nothing, so Tab goes from the tab control back to
        // the latitude.
        const QStringList panel { u"edLatitude"_s, u"edLongitude"_s, u"tbScale"_s, u"btRefersh"_s,
            u"PageControl"_s };
        QTest::newRow("geocoding page")
            << 1 << panel + QStringList { u"btSearch"_s, u"edSearch"_s, u"ListView"_s };
        QTest::newRow("map page") << 0 << panel;
        QTest::newRow("reverse geocoding page") << 2 << panel + QStringList { u"TreeView"_s };
    }

    void TabCyclesThroughTheControls()
    {
        QFETCH(int, page);
        QFETCH(QStringList, cycle);
        TfmMain window;
        // The page is chosen before the window is shown, so the first focus is still the latitude
        // and the cycle starts there.
        window.PageControl->setCurrentIndex(page);
        ShowAndActivate(window);
        QStringList visited { FocusedControl(window) };
        // One Tab for each control of the cycle gives one entry more than the cycle has, and the
        // last must be the first control again. For the map page that is 5 keys and 6 entries.
        for (qsizetype i = 0; i < cycle.size(); ++i) {
            // Sent to the widget that has the focus at that moment, which is a different one in
            // each step.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << FocusedControl(window);
        }
        QCOMPARE(visited, cycle + QStringList { cycle.front() });
    }

    void TrackBarKeysStayWithinItsRange()
    {
        TfmMain window;
        ShowAndActivate(window);
        FServer->ClearRequests();
        window.tbScale->setFocus(Qt::TabFocusReason);
        const struct
        {
            Qt::Key Key;
            // The positions build on one another, starting from 10: Right gives 11, Page Up adds 2
            // for 13, End goes to 17. The keys pressed at 17 and at 0 show that the value stops at
            // both ends. Reordering the steps changes the expected numbers.
            int Position;
        } steps[] = { { Qt::Key_Right, 11 }, { Qt::Key_PageUp, 13 }, { Qt::Key_End, 17 },
            { Qt::Key_Right, 17 }, { Qt::Key_PageUp, 17 }, { Qt::Key_Home, 0 }, { Qt::Key_Left, 0 },
            { Qt::Key_PageDown, 0 }, { Qt::Key_Up, 1 }, { Qt::Key_Down, 0 } };
        for (const auto &step : steps) {
            QTest::keyClick(window.tbScale, step.Key);
            QCOMPARE(window.tbScale->value(), step.Position);
        }
        // Moving it fetches nothing until the next Refresh.
        QVERIFY(FServer->Requests().empty());
    }

    // Every control of the pages and the panel draws in the window font, the hidden pages'
    // too; the status bar and its text keep the system's status-bar font.
    void WindowFontReachesEveryControlButTheStatusBar()
    {
        TfmMain window;
        ShowAndActivate(window);
        const QFont windowFont = window.centralWidget()->font();
        QVERIFY(windowFont.family() == u"Tahoma"_s
            || windowFont.family() == u"DejaVu Sans Condensed"_s);
        const QList<QWidget *> controls = window.centralWidget()->findChildren<QWidget *>();
        // These two make sure that the list really reaches the inner widgets, so that the loop
        // below does not pass just because they were left out.
        QVERIFY(controls.contains(window.TreeView->viewport()));
        QVERIFY(controls.contains(window.PageControl->findChild<QTabBar *>()));
        for (const QWidget *control : controls) {
            QVERIFY2(control->font() == windowFont, qPrintable(control->objectName()));
            // The font asked for can be equal while the system puts another in its place; fontInfo
            // tells which family is really used.
            QCOMPARE(control->fontInfo().family(), QFontInfo(windowFont).family());
        }
        const QFont systemFont = QApplication::font(window.StatusBar);
        // If the two fonts were equal, the comparisons after this could not tell which of them the
        // status bar uses.
        QVERIFY(systemFont != windowFont);
        QCOMPARE(window.StatusBar->font(), systemFont);
        const QLabel *status = window.StatusBar->findChild<QLabel *>();
        QVERIFY(status);
        QCOMPARE(status->font(), systemFont);
    }

    void LabelsNameTheirFields()
    {
        TfmMain window;
        // The buddy is what a label's shortcut gives the focus to and what ties the label's text
        // to the field for a screen reader.
        QCOMPARE(window.lbLatitude->buddy(), window.edLatitude);
        QCOMPARE(window.lbLongitude->buddy(), window.edLongitude);
        QCOMPARE(window.lbSearch->buddy(), window.edSearch);
    }

    // The tree joins its items with lines, where the desktop's style draws only arrows:
    // a branch between two siblings is a line through the middle of the indentation.
    void TreeDrawsConnectingLines()
    {
        TfmMain window;
        const int indentation = window.TreeView->indentation();
        // The branch is drawn alone on a small white picture, so pixels of labels, the selection
        // or other rows cannot be counted by mistake.
        QImage branch(indentation, 16, QImage::Format_RGB32);
        branch.fill(Qt::white);
        QStyleOption option;
        option.initFrom(window.TreeView);
        option.rect = branch.rect();
        // The sibling flag says that another item follows below, so the line must run on
        // downwards. The flag for children is left out, so no expand box is asked for.
        option.state = QStyle::State_Sibling | QStyle::State_Item;
        QPainter painter(&branch);
        window.TreeView->style()->drawPrimitive(
            QStyle::PE_IndicatorBranch, &option, &painter, window.TreeView);
        painter.end();

        int drawnInMiddleColumn = 0;
        for (int y = 0; y < branch.height(); ++y)
            drawnInMiddleColumn += branch.pixel(indentation / 2, y) != QColor(Qt::white).rgb();
        // A third of 16 rows is 5 in whole numbers. A dotted line with every second pixel drawn
        // gives about 8 and passes; a single horizontal line gives 1 and fails.
        QVERIFY2(drawnInMiddleColumn >= branch.height() / 3,
            qPrintable(QString::number(drawnInMiddleColumn)));
    }

    void EnterAndEscapeStartNothing()
    {
        TfmMain window;
        ShowAndActivate(window);
        FServer->ClearRequests();
        const TErrorBoxWatcher boxes;
        for (QWidget *control :
            { static_cast<QWidget *>(window.edLatitude), static_cast<QWidget *>(window.edSearch),
                static_cast<QWidget *>(window.tbScale) }) {
            control->setFocus(Qt::TabFocusReason);
            // Return and the Enter key of the number pad are different keys in Qt, so both are
            // tried.
            for (const Qt::Key key : { Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape })
                QTest::keyClick(control, key);
        }
        QVERIFY(FServer->Requests().empty());
        QVERIFY(boxes.Seen().empty());
        QCOMPARE(window.edLatitude->Text(), u"59.944265"_s);
        // A default button would be pressed by Enter from another control. Both flags are checked,
        // as an auto-default button can become the default one when the focus moves.
        QVERIFY(!window.btRefersh->autoDefault() && !window.btRefersh->isDefault());
        QVERIFY(!window.btSearch->autoDefault() && !window.btSearch->isDefault());
    }

    void SearchSendsTheTrimmedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        // The text goes out as percent-encoded UTF-8 with a plus for a blank: the first letter,
        // U+0443, becomes %D1%83.
        QTest::newRow("initial text")
            << u"улица Ленина"_s
            << u"%D1%83%D0%BB%D0%B8%D1%86%D0%B0+%D0%9B%D0%B5%D0%BD%D0%B8%D0%BD%D0%B0"_s;
        // Trimming takes tabs and control characters off the ends as well as blanks. The blank
        // inside stays and becomes a plus, and the comma becomes %2C, so "Москва, 1" ends in
        // %2C+1.
        QTest::newRow("blanks and controls at both ends")
            << u" \t Москва, 1 \x01 "_s << u"%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0%2C+1"_s;
        // A blank text is still sent, as a query with an empty q.
        QTest::newRow("blank text") << u"   "_s << QString();
    }

    void SearchSendsTheTrimmedText()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        TfmMain window;
        FServer->ClearRequests();
        // An answer without places asks for no map, so the geocoder request stays the only one in
        // the list.
        FServer->SetReply("/maps/geo", Reply(ReadTestData(u"app/empty_response.xml"_s)));
        window.edSearch->setText(text);
        QTest::mouseClick(window.btSearch, Qt::LeftButton);
        QCOMPARE(Targets(FServer->Requests()),
            QStringList({ u"/maps/geo?q=%1&output=xml&key=geo-key&gl=ru"_s.arg(query) }));
    }

    void SearchListsThePlacesAndMapsThemAll()
    {
        TfmMain window;
        FServer->ClearRequests();
        SearchThreePlaces(window);
        // Coordinates are listed with six decimals, latitude first, so 37.6173 would read
        // 37.617300. The ampersand in the third address has to come through as plain text.
        QCOMPARE(Rows(window.ListView),
            QStringList({ u"Россия, Санкт-Петербург, улица Ленина|59.964452|30.309871"_s,
                u"Россия, Москва, улица Ленина|55.755826|37.617300"_s,
                u"Россия, Екатеринбург, проспект Ленина & Co|56.838011|60.605514"_s }));
        const QStringList targets = Targets(FServer->Requests());
        QCOMPARE(targets.size(), 2);
        // The address has neither centre nor zoom, unlike that of the start-up map. A bar follows
        // each point, the last one too.
        QCOMPARE(targets[1],
            u"/staticmap?size=640x640&markers=59.964452,30.309871|55.755826,37.617300|"
            "56.838011,60.605514|&maptype=mobile&key=static-key"_s);
        // Filling the list must leave its repainting switched on.
        QVERIFY(window.ListView->updatesEnabled());
        // The tree and the status bar belong to the reverse geocoding.
        QCOMPARE(window.StatusText(), ReverseAddress);
    }

    void SearchesThatFindNothingChangeNothing_data()
    {
        QTest::addColumn<QString>("fixture"); // empty: the download fails
        // Empty means that no box may appear, "*" that one box appears with whatever text, and
        // anything else is the exact text of that box.
        QTest::addColumn<QString>("boxText");
        QTest::newRow("no Response") << u"app/no_response.xml"_s << QString();
        QTest::newRow("empty Response") << u"app/empty_response.xml"_s << QString();
        QTest::newRow("failed download") << QString() << QString();
        QTest::newRow("address holding an element")
            << u"app/address_with_element.xml"_s
            << u"Element does not contain a single text node."_s;
        QTest::newRow("answer that does not parse") << u"app/truncated.xml"_s << u"*"_s;
    }

    void SearchesThatFindNothingChangeNothing()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, boxText);
        TfmMain window;
        // A successful search comes first, so that there are rows and a picture which the second
        // search could wrongly clear.
        SearchThreePlaces(window);
        const QStringList rows = Rows(window.ListView);
        const qint64 picture = window.ImageGeocoding->pixmap().cacheKey();

        // Lives to the end of the test, so its port goes on refusing while the search runs; only
        // the row without a fixture uses it.
        const TRefusingPort refusing;
        if (fixture.isEmpty())
            UseTestService(refusing.BaseUrl());
        else
            FServer->SetReply("/maps/geo", Reply(ReadTestData(fixture)));
        // Drops the requests of start-up and of the first search, whose map request would
        // otherwise fail the last check.
        FServer->ClearRequests();
        const TErrorBoxWatcher boxes;
        window.btSearch->click();

        QCOMPARE(Rows(window.ListView), rows);
        QCOMPARE(window.ImageGeocoding->pixmap().cacheKey(), picture);
        if (boxText.isEmpty()) {
            QVERIFY(boxes.Seen().empty());
        } else {
            QCOMPARE(boxes.Seen().size(), size_t(1));
            if (boxText != u"*"_s)
                QCOMPARE(boxes.Seen().front().Text, boxText);
        }
        // No map is asked for.
        for (const QString &target : Targets(FServer->Requests()))
            QVERIFY2(!target.startsWith(u"/staticmap"_s), qPrintable(target));
    }

    // The rows are filled in before the map is fetched and decoded, so an error in the picture
    // comes too late to keep the old rows but in time to keep the old picture.
    void UndecodableSearchMapKeepsTheNewRowsAndTheOldPicture()
    {
        TfmMain window;
        SearchThreePlaces(window);
        const qint64 picture = window.ImageGeocoding->pixmap().cacheKey();
        FServer->SetReply("/maps/geo", Reply(ReadTestData(u"app/one_place.xml"_s)));
        FServer->SetReply("/staticmap", Reply("not a picture"));
        const TErrorBoxWatcher boxes;
        window.btSearch->click();
        QCOMPARE(boxes.Seen().size(), size_t(1));
        QCOMPARE(Rows(window.ListView), QStringList({ u"Россия, Москва|2.000000|1.000000"_s }));
        QCOMPARE(window.ImageGeocoding->pixmap().cacheKey(), picture);
    }
};

int main(int argc, char **argv)
{
    // Written out instead of using a Qt Test macro, because the tests run under the program's own
    // application class. The application is made first and destroyed last, and the download
    // library outlives the test object, whose windows download as soon as they are made.
    TRavelinApplication application(argc, argv);
    const TDownloadLibrary downloadLibrary;
    TMainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_main_window.moc"
