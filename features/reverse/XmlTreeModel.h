#pragma once

#include "features/reverse/XmlTree.h"

#include <QAbstractItemModel>

#include <span>
#include <vector>

// The items of a reverse-geocoding tree as an item model with one column. It holds the
// items as data, so that replacing a tree of a million nodes costs no per-item objects
// to make or to destroy. Labels can be edited in place; the edits live in the model
// only, and nothing reads them.
class TXmlTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    using QAbstractItemModel::QAbstractItemModel;

    // Replaces every item at once; each item's parent must come before it.
    void SetItems(std::vector<TXmlTreeItem> items);
    void Clear() { SetItems({}); }
    qsizetype ItemCount() const noexcept { return static_cast<qsizetype>(FItems.size()); }
    // The index of the item at that place in depth-first order.
    QModelIndex IndexOfItem(qsizetype item) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    // The children of item i are FChildren[FChildStart[i + 1] .. FChildStart[i + 2]);
    // the top-level items those of the virtual item -1, at FChildStart[0] .. [1].
    std::span<const qsizetype> ChildrenOf(qsizetype item) const;

    std::vector<TXmlTreeItem> FItems;
    std::vector<qsizetype> FRow; // each item's row under its parent
    std::vector<qsizetype> FChildStart; // size: item count + 2
    std::vector<qsizetype> FChildren; // items grouped by parent, in order
};
