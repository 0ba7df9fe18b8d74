#pragma once

#include "features/search/Places.h"

#include <QAbstractTableModel>

#include <vector>

// The results list: one row per place found, with the columns "Адрес", "Широта" and
// "Долгота". It holds a copy of each place as data, so that replacing a long list costs
// no per-row objects to make or to destroy, and makes a row's texts when the row is
// asked for: a long list shows only a few of them.
class TResultsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    // Replaces every row at once, with one row per point of the list, in its order.
    void SetPoints(const TPointList &points);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<TMapPoint> FRows;
};
