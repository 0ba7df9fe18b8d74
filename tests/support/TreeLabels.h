/*
 * Collects the display text of a tree model's column 0, each item ahead of its children.
 */
#pragma once

#include <QAbstractItemModel>
#include <QStringList>

// The labels of a tree model's items in depth-first order.
inline QStringList TreeLabels(const QAbstractItemModel &model)
{
    QStringList labels;
    // Takes itself as an argument, since a lambda cannot name itself.
    const auto addBelow = [&](const auto &self, const QModelIndex &parent) -> void {
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex index = model.index(row, 0, parent);
            labels << index.data().toString();
            self(self, index);
        }
    };
    addBelow(addBelow, QModelIndex());
    return labels;
}
