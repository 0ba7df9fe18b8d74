/*
 * Serves a flat, depth-first item list to Qt views as a tree. SetItems derives the lookup tables
 * from the parent numbers, and index, parent and rowCount then answer from them without searching.
 * Each model index carries its item's position in FItems as the internal id, which ties the Qt
 * calls to the tables and holds until the next SetItems.
 */
#include "features/reverse/XmlTreeModel.h"

void TXmlTreeModel::SetItems(std::vector<TXmlTreeItem> items)
{
    // The tables disagree with each other until the last loop ends, so the whole rebuild stays
    // between the begin and end of the reset.
    beginResetModel();
    FItems = std::move(items);
    const size_t count = FItems.size();
    // Children grouped by parent with one counting pass and one placing pass; the
    // depth-first order keeps each group in document order.
    FChildStart.assign(count + 2, 0);
    // Counts go in one slot past the group's own, so the running sum turns them into group starts.
    // Parents {-1, 0, 1, 0} count as {0, 1, 2, 1, 0, 0} and sum to {0, 1, 3, 4, 4, 4}: item 0 has
    // its children at places 1 and 2. Parent is used as an index unchecked, so it must lie between
    // -1 and count - 1.
    for (const TXmlTreeItem &item : FItems)
        ++FChildStart[static_cast<size_t>(item.Parent + 2)];
    for (size_t i = 1; i < FChildStart.size(); ++i)
        FChildStart[i] += FChildStart[i - 1];
    FChildren.resize(count);
    FRow.resize(count);
    // The next free place of each group; FChildStart itself must stay unmoved, as the row is the
    // distance from it. The parents above give FChildren {0, 1, 3, 2} and FRow {0, 0, 0, 1}.
    std::vector<qsizetype> next(FChildStart.begin(), FChildStart.end() - 1);
    for (size_t i = 0; i < count; ++i) {
        const size_t group = static_cast<size_t>(FItems[i].Parent + 1);
        FRow[i] = next[group] - FChildStart[group];
        FChildren[static_cast<size_t>(next[group]++)] = static_cast<qsizetype>(i);
    }
    endResetModel();
}

std::span<const qsizetype> TXmlTreeModel::ChildrenOf(qsizetype item) const
{
    // Before the first SetItems there is not even a group for the virtual item -1; after Clear
    // there is one, and it is empty.
    if (FChildStart.empty())
        return {};
    const size_t group = static_cast<size_t>(item + 1);
    const auto begin = FChildren.begin() + FChildStart[group];
    return { begin, static_cast<size_t>(FChildStart[group + 1] - FChildStart[group]) };
}

QModelIndex TXmlTreeModel::IndexOfItem(qsizetype item) const
{
    if (item < 0 || item >= ItemCount())
        return {};
    return createIndex(
        static_cast<int>(FRow[static_cast<size_t>(item)]), 0, static_cast<quintptr>(item));
}

QModelIndex TXmlTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    const std::span<const qsizetype> children
        = ChildrenOf(parent.isValid() ? static_cast<qsizetype>(parent.internalId()) : -1);
    if (column != 0 || row < 0 || static_cast<size_t>(row) >= children.size())
        return {};
    return createIndex(row, 0, static_cast<quintptr>(children[static_cast<size_t>(row)]));
}

QModelIndex TXmlTreeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    // For the root, Parent is -1 and IndexOfItem gives an invalid index, which is how Qt marks a
    // top-level item.
    return IndexOfItem(FItems[child.internalId()].Parent);
}

int TXmlTreeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return static_cast<int>(
        ChildrenOf(parent.isValid() ? static_cast<qsizetype>(parent.internalId()) : -1).size());
}

int TXmlTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant TXmlTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return FItems[index.internalId()].Label;
}

bool TXmlTreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    FItems[index.internalId()].Label = value.toString();
    // Both roles are named because data returns the same label for either.
    emit dataChanged(index, index, { Qt::DisplayRole, Qt::EditRole });
    return true;
}

Qt::ItemFlags TXmlTreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}
