#include "app/Main.h"

#include "app/Application.h"
#include "app/ClassicStyle.h"
#include "app/ClientArea.h"
#include "app/ElidedLabel.h"
#include "app/MapPicture.h"
#include "app/NumericSpinField.h"
#include "app/Scaling.h"
#include "app/StatusMessages.h"
#include "common/Numbers.h"
#include "features/map/StaticMap.h"
#include "features/reverse/XmlTree.h"
#include "features/reverse/XmlTreeModel.h"
#include "features/search/Places.h"
#include "features/search/ResultsModel.h"
#include "net/GeocoderRequests.h"
#include "ui_Main.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIcon>
#include <QImageReader>
#include <QLocale>
#include <QPixmap>
#include <QScopeGuard>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTreeView>

#include <algorithm>
#include <clocale>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Lays out no more of an item's text than can show: an answer's text may run to
// megabytes, which took seconds to draw.
class TVisibleTextDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (option->widget)
            option->text = VisiblePart(option->text, option->widget->width());
    }
};

// Draws the tree's items as unselected while the tree has no focus, so that the selection
// shows only where the keyboard is.
class TFocusedSelectionDelegate : public TVisibleTextDelegate
{
public:
    using TVisibleTextDelegate::TVisibleTextDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        TVisibleTextDelegate::initStyleOption(option, index);
        if (option->widget && !option->widget->hasFocus())
            option->state &= ~QStyle::State_Selected;
    }
};

// Widths of the results list's columns in the layout.
constexpr int AddressColumnWidth = 350;
constexpr int CoordinateColumnWidth = 100;
// One line of the status bar's font.
constexpr int StatusBarHeight = 19;
// What the left panel keeps free at its right edge: as much as its controls keep at the left.
constexpr int PanelMargin = 8;

// Read with its format named and no detection: detection asks every image plugin
// whether it reads the file, which loads them all during start-up.
QIcon ProgramIcon()
{
    QImageReader reader(u":/icons/ravelin-32.png"_s, "png");
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImageReader(&reader));
}

} // namespace

TfmMain::TfmMain(QWidget *parent)
    : QMainWindow(parent)
{
    Ui::TfmMain ui;
    ui.setupUi(this);
    Panel1 = ui.Panel1;
    btRefersh = ui.btRefersh;
    lbLatitude = ui.lbLatitude;
    lbLongitude = ui.lbLongitude;
    edLatitude = ui.edLatitude;
    edLongitude = ui.edLongitude;
    tbScale = ui.tbScale;
    PageControl = ui.PageControl;
    tsMap = ui.tsMap;
    tsReverseGeocoding = ui.tsReverseGeocoding;
    ScrollBox = ui.ScrollBox;
    Image = ui.Image;
    TreeView = ui.TreeView;
    StatusBar = ui.StatusBar;
    tsGeocoding = ui.tsGeocoding;
    paSearch = ui.paSearch;
    btSearch = ui.btSearch;
    lbSearch = ui.lbSearch;
    edSearch = ui.edSearch;
    ListView = ui.ListView;
    ScrollBoxGeocoding = ui.ScrollBoxGeocoding;
    ImageGeocoding = ui.ImageGeocoding;

    setWindowIcon(ProgramIcon());

    edLatitude->SetText(u"59.944265"_s);
    edLongitude->SetText(u"30.319948"_s);

    FResultsModel = new TResultsModel(this);
    ListView->setModel(FResultsModel);
    ListView->setItemDelegate(new TVisibleTextDelegate(ListView));
    FTreeModel = new TXmlTreeModel(this);
    TreeView->setModel(FTreeModel);
    TreeView->setItemDelegate(new TFocusedSelectionDelegate(TreeView));
    auto *classicStyle = new TClassicStyle;
    classicStyle->setParent(this);
    TreeView->setStyle(classicStyle);
    tbScale->setStyle(classicStyle);

    FStatusText = new TElidedLabel(StatusBar);
    StatusBar->addWidget(FStatusText, 1);

    ScaleToScreen(ui.ClientArea->LayoutScale());

    // The tab control hands its focus to its tab bar; both stand in the chain, so that
    // the pages' controls follow the bar and nothing inside the tab control comes after
    // the last of them.
    QWidget *const tabOrder[] = { edLatitude, edLongitude, tbScale, btRefersh, PageControl,
        PageControl->findChild<QTabBar *>(), btSearch, edSearch, ListView, TreeView };
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connect(btRefersh, &QPushButton::clicked, this,
        [this] { TRavelinApplication::RunHandler([this] { btRefershClick(btRefersh); }); });
    connect(btSearch, &QPushButton::clicked, this,
        [this] { TRavelinApplication::RunHandler([this] { btSearchClick(btSearch); }); });

    FMessages = new TStatusMessages(StatusBar);
    SetUpGestures();

    TRavelinApplication::RunHandler([this] { FormCreate(this); });
    FMessages->AfterStartUp(this);

    // Where the keyboard is when the window first becomes active.
    edLatitude->setFocus(Qt::OtherFocusReason);
    edLatitude->selectAll();
}

TfmMain::~TfmMain() = default;

void TfmMain::ScaleToScreen(const TLayoutScale &layout)
{
    const auto scale = [&layout](int length) { return layout.Length(length); };

    for (QWidget *control : std::initializer_list<QWidget *> { edLatitude, edLongitude, tbScale,
             btRefersh, btSearch, edSearch, Image, ImageGeocoding })
        control->setGeometry(layout.Rect(control->geometry()));
    // The layout's places were drawn for Tahoma. Where the system's font or style is
    // wider, a coordinate field grows up to the panel's edge rather than hide the first
    // digits of its value.
    for (TNumericSpinField *field : { edLatitude, edLongitude }) {
        const int room = scale(Panel1->minimumWidth()) - field->x() - scale(PanelMargin);
        const int wanted = field->WidthToShow(u"-000.000000"_s);
        field->resize(
            std::clamp(wanted, field->width(), std::max(field->width(), room)), field->height());
    }
    // Labels size themselves to their text.
    for (QLabel *label : { lbLatitude, lbLongitude, lbSearch }) {
        label->move(scale(label->x()), scale(label->y()));
        label->adjustSize();
    }
    Panel1->setFixedWidth(scale(Panel1->minimumWidth()));
    paSearch->setFixedHeight(scale(paSearch->minimumHeight()));
    ListView->setFixedHeight(scale(ListView->minimumHeight()));
    // A report-style list: the columns keep their widths and the space after the last
    // stays empty.
    ListView->header()->setStretchLastSection(false);
    ListView->setColumnWidth(0, scale(AddressColumnWidth));
    ListView->setColumnWidth(1, scale(CoordinateColumnWidth));
    ListView->setColumnWidth(2, scale(CoordinateColumnWidth));
    TreeView->setIndentation(scale(TreeView->indentation()));
    // The layout's height, or a line of the bar's own font where the system's is taller.
    StatusBar->setFixedHeight(
        std::max(scale(StatusBarHeight), QFontMetrics(StatusBar->font()).height()));
    resize(scale(width()), scale(height()));
}

void TfmMain::ShowPicture(QLabel *control, const QImage &picture)
{
    control->setPixmap(QPixmap::fromImage(picture));
    if (picture.width() > 0 && picture.height() > 0)
        control->adjustSize();
}

QString TfmMain::StatusText() const
{
    return FStatusText->Text();
}

void TfmMain::FormCreate(QObject *)
{
    // Number texts are written and read by locale-independent code; this keeps any
    // locale-aware formatting in Qt and the C library on "." as well.
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_NUMERIC, "C");
    btRefersh->click();
}

void TfmMain::btRefershClick(QObject *)
{
    FMessages->NewAction();
    const double latitude = edLatitude->Value();
    const double longitude = edLongitude->Value();
    const int zoom = tbScale->value();
    std::optional<QImage> picture;
    {
        TFetchMessage fetch(*FMessages, u"Загрузка карты…"_s);
        picture = GetStaticMap(zoom, latitude, longitude);
        fetch.End();
    }
    if (picture) {
        ShowPicture(Image, *picture);
        FMapPicture->PictureShown(
            TMapView { latitude, longitude, zoom, picture->width(), picture->height() },
            u"Карта: %1, %2, масштаб %3"_s.arg(
                FormatDegrees(latitude), FormatDegrees(longitude), QString::number(zoom)));
    }
    ReverseGeocode(latitude, longitude);
}

void TfmMain::ReverseGeocode(double latitude, double longitude)
{
    bool loaded = false;
    {
        TFetchMessage fetch(*FMessages, u"Обратное геокодирование…"_s);
        loaded = LoadGeocoderAnswer(GeocoderCoordinateQuery(latitude, longitude), XMLDocument);
        fetch.End();
    }
    if (!loaded)
        return;
    ShowXmlTree();
    if (StatusText().isEmpty())
        FMessages->Failed(u"Адрес не найден"_s);
}

void TfmMain::ShowXmlTree()
{
    FStatusText->SetText(QString());
    TreeView->setUpdatesEnabled(false);
    const auto resumeRepainting = qScopeGuard([this] { TreeView->setUpdatesEnabled(true); });
    // A rebuild starts from an empty tree, and the old items are freed before the new
    // ones are made.
    FTreeModel->Clear();

    // The model takes the finished items in one step: a large answer costs no widget
    // item per node, neither to make nor, at the next rebuild, to destroy.
    TXmlTree tree = BuildXmlTree(XMLDocument);
    FTreeModel->SetItems(std::move(tree.Items));
    if (tree.Error)
        throw *tree.Error;
    for (const qsizetype item : tree.Expanded)
        TreeView->expand(FTreeModel->IndexOfItem(item));
    if (tree.Selected >= 0)
        TreeView->setCurrentIndex(FTreeModel->IndexOfItem(tree.Selected));
    FStatusText->SetText(tree.StatusText);
}

namespace {

// The text without the characters of code 32 and below at either end.
QString TrimBlanksAndControls(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= u' ')
        ++begin;
    while (end > begin && text[end - 1].unicode() <= u' ')
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

void TfmMain::btSearchClick(QObject *)
{
    FMessages->NewAction();
    const TPointList points = Geocode(TrimBlanksAndControls(edSearch->text()));
    if (points.empty()) {
        if (LastDownloadReport().Opened)
            FMessages->Failed(u"Ничего не найдено"_s);
        return;
    }
    ShowPoints(points);
    std::optional<QImage> picture;
    {
        TFetchMessage fetch(*FMessages, u"Загрузка карты…"_s);
        picture = GetStaticMapForPoints(points);
        fetch.End();
    }
    if (picture) {
        ShowPicture(ImageGeocoding, *picture);
        // The request names no centre or zoom: the service fits the view to the points.
        std::vector<TGeoPoint> places;
        for (const std::unique_ptr<TMapPoint> &point : points) {
            if (point)
                places.push_back(TGeoPoint { .Lon = point->Longitude, .Lat = point->Latitude });
        }
        FResultsPicture->PictureShown(FitView(places, picture->width(), picture->height()),
            u"Карта найденных мест: %1"_s.arg(places.size()));
    }
}

TPointList TfmMain::Geocode(const QString &text)
{
    bool loaded = false;
    {
        TFetchMessage fetch(*FMessages, u"Поиск…"_s);
        loaded = LoadGeocoderAnswer(GeocoderAddressQuery(text), XMLDocument);
        fetch.End();
    }
    if (!loaded)
        return {};
    return ReadPlaces(XMLDocument);
}

void TfmMain::ShowPoints(const TPointList &points)
{
    ListView->setUpdatesEnabled(false);
    const auto resumeRepainting = qScopeGuard([this] { ListView->setUpdatesEnabled(true); });
    FResultsModel->SetPoints(points);
}

void TfmMain::SetUpGestures()
{
    FMapPicture = new TMapPicture(ScrollBox, Image);
    FResultsPicture = new TMapPicture(ScrollBoxGeocoding, ImageGeocoding);
    for (TMapPicture *picture : { FMapPicture, FResultsPicture }) {
        picture->OnWhatIsHere
            = [this](double latitude, double longitude) { ShowPointOnMap(latitude, longitude); };
    }
    FMapPicture->OnZoomStep = [this](int steps) {
        const int zoom = tbScale->value();
        tbScale->setValue(zoom + steps);
        if (tbScale->value() != zoom)
            btRefersh->click();
    };
    for (QLabel *image : { Image, ImageGeocoding }) {
        image->setAccessibleName(u"Карта"_s);
        image->setAccessibleDescription(
            u"Карта; контекстное меню: координаты точки, «Что здесь?», сохранение и копирование"_s);
    }

    connect(new QShortcut(QKeySequence(Qt::Key_F5), this), &QShortcut::activated, btRefersh,
        &QPushButton::click);

    connect(ListView, &QTreeView::doubleClicked, this, [this](const QModelIndex &index) {
        const auto column = [&](int number) {
            return FResultsModel->index(index.row(), number).data().toString();
        };
        edLatitude->SetText(column(1));
        edLongitude->SetText(column(2));
        btRefersh->click();
    });
    // A row copies as its three texts, tab-separated; a tree item as its label.
    const auto copyCurrent = [](QTreeView *view) {
        const QModelIndex current = view->currentIndex();
        if (!current.isValid())
            return;
        QStringList texts;
        const QAbstractItemModel *model = view->model();
        for (int column = 0; column < model->columnCount(current.parent()); ++column)
            texts << model->index(current.row(), column, current.parent()).data().toString();
        QGuiApplication::clipboard()->setText(texts.join(u'\t'));
    };
    for (QTreeView *view : { ListView, TreeView }) {
        auto *copy = new QShortcut(QKeySequence::Copy, view, nullptr, nullptr, Qt::WidgetShortcut);
        connect(copy, &QShortcut::activated, view, [view, copyCurrent] { copyCurrent(view); });
    }

    ListView->setAccessibleName(u"Найденные места"_s);
    ListView->setAccessibleDescription(u"Адрес, широта и долгота каждого найденного места; "
                                       "двойной щелчок показывает место на карте"_s);
    TreeView->setAccessibleName(u"Ответ обратного геокодирования"_s);
    TreeView->setAccessibleDescription(u"Ответ геокодера о текущей точке, узел за узлом"_s);
    tbScale->setAccessibleName(u"Масштаб"_s);
    connect(tbScale, &QSlider::valueChanged, this, &TfmMain::ScaleChanged);
    ScaleChanged(tbScale->value());
}

void TfmMain::ScaleChanged(int zoom)
{
    const QString text = u"Масштаб: "_s + QString::number(zoom);
    tbScale->setToolTip(text);
    tbScale->setAccessibleDescription(text);
}

void TfmMain::ShowPointOnMap(double latitude, double longitude)
{
    edLatitude->SetText(FormatDegrees(latitude));
    edLongitude->SetText(FormatDegrees(longitude));
    btRefersh->click();
}
