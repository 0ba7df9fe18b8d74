/*
 * Shows found places as a read-only table with a row for each place and three columns. SetPoints
 * copies the places, so the caller's list may go away afterwards; data formats a row through
 * ResultRowOf on request.
 */
#include "features/search/ResultsModel.h"

using namespace Qt::StringLiterals;

namespace {

// The order is the order on screen, and ColumnCount must stay last to equal the number of columns.
enum TColumn { AddressColumn, LatitudeColumn, LongitudeColumn, ColumnCount };

} // namespace

void TResultsModel::SetPoints(const TPointList &points)
{
    // Copied before the reset begins, so an allocation that throws leaves the old rows in place
    // and no reset half done.
    std::vector<TMapPoint> rows;
    rows.reserve(points.size());
    // Empty slots get no row, so later rows move up: in {A, empty, B}, B is row 1.
    for (const std::unique_ptr<TMapPoint> &point : points) {
        if (point)
            rows.push_back(*point);
    }
    beginResetModel();
    FRows = std::move(rows);
    endResetModel();
}

int TResultsModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TResultsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TResultsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const TMapPoint &point = FRows[static_cast<size_t>(index.row())];
    // The whole address, which its column may cut short, over any cell of the row.
    if (role == Qt::ToolTipRole)
        return point.Address;
    if (role != Qt::DisplayRole)
        return {};
    const TResultRow row = ResultRowOf(point);
    switch (index.column()) {
    case AddressColumn:
        return row.Caption;
    case LatitudeColumn:
        return row.Latitude;
    case LongitudeColumn:
        return row.Longitude;
    default:
        return {};
    }
}

QVariant TResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case AddressColumn:
        return u"Адрес"_s;
    case LatitudeColumn:
        return u"Широта"_s;
    case LongitudeColumn:
        return u"Долгота"_s;
    default:
        return {};
    }
}
