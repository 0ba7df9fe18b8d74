#pragma once

#include "app/XPManifest.h"
#include "features/MapPoint.h"
#include "net/XMLDocument.h"

#include <QMainWindow>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QStatusBar;
class QTabWidget;
class QTreeView;
class TElidedLabel;
struct TLayoutScale;
class TMapPicture;
class TResultsModel;
class TStatusMessages;
class TXmlTreeModel;
class TNumericSpinField;

// The program's one window: the map for a point, the address search and the reverse
// geocoding of the point. Its layout lives in Main.ui; the controls are its fields, named
// as their objectNames. Creating the window fetches the first map and reverse-geocoding
// answer before it is first shown.
class TfmMain : public QMainWindow
{
    Q_OBJECT

public:
    explicit TfmMain(QWidget *parent = nullptr);
    ~TfmMain() override;

    QFrame *Panel1;
    QPushButton *btRefersh;
    TXPManifest XPManifest;
    QLabel *lbLatitude;
    QLabel *lbLongitude;
    TNumericSpinField *edLatitude;
    TNumericSpinField *edLongitude;
    QSlider *tbScale;
    QTabWidget *PageControl;
    QWidget *tsMap;
    QWidget *tsReverseGeocoding;
    QScrollArea *ScrollBox;
    QLabel *Image;
    QTreeView *TreeView;
    TXMLDocument XMLDocument;
    QStatusBar *StatusBar;
    QWidget *tsGeocoding;
    QFrame *paSearch;
    QPushButton *btSearch;
    QLabel *lbSearch;
    QLineEdit *edSearch;
    QTreeView *ListView;
    QScrollArea *ScrollBoxGeocoding;
    QLabel *ImageGeocoding;

    // Refresh: the map for the panel's point and zoom into Image, then the reverse
    // geocoding of the same point.
    void btRefershClick(QObject *sender);
    // Makes "." the decimal separator for the whole run, then clicks btRefersh.
    void FormCreate(QObject *sender);
    // Looks up the search text; the places found go into ListView, their map into
    // ImageGeocoding. A search that finds nothing changes nothing.
    void btSearchClick(QObject *sender);

    // The places of the address query's answer for the text, in answer order; none when
    // the download fails.
    TPointList Geocode(const QString &text);
    // Replaces the rows of ListView with one row per point.
    void ShowPoints(const TPointList &points);
    // Runs the coordinate query and shows its answer; a failed download changes nothing.
    void ReverseGeocode(double latitude, double longitude);
    // Rebuilds TreeView and the status text from the document in XMLDocument.
    void ShowXmlTree();

    // The status bar's one text.
    QString StatusText() const;

private:
    // The layout's places and sizes for the line height of the client area's font.
    void ScaleToScreen(const TLayoutScale &layout);
    void ShowPicture(QLabel *control, const QImage &picture);
    // What the user can do beside the controls' own behaviour: shortcuts, the pictures'
    // context menus, double-clicks, copying, tooltips and accessible texts.
    void SetUpGestures();
    // Puts the point into the fields and runs Refresh.
    void ShowPointOnMap(double latitude, double longitude);
    void ScaleChanged(int zoom);

    TElidedLabel *FStatusText;
    TXmlTreeModel *FTreeModel;
    TResultsModel *FResultsModel;
    TStatusMessages *FMessages;
    TMapPicture *FMapPicture;
    TMapPicture *FResultsPicture;
};
